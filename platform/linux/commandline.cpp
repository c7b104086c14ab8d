// Command-line splitting onto plain string code: the Microsoft C runtime's
// rules for quotes and backslashes, for the processes that the layer starts.
#include "commandline.h"

namespace {

template <typename Char>
bool IsBlank(Char c) {
  return c == ' ' || c == '\t';
}

// The program token runs to the first blank outside quotes; quotes only
// toggle quoting and backslashes are plain characters.
template <typename Char>
std::basic_string<Char> ReadProgramToken(const Char **cursor) {
  const Char *next = *cursor;
  std::basic_string<Char> program;
  bool inQuotes = false;
  for (; *next && (inQuotes || !IsBlank(*next)); ++next) {
    if (*next == '"')
      inQuotes = !inQuotes;
    else
      program += *next;
  }
  *cursor = next;
  return program;
}

// One argument. 2n backslashes before a quote give n backslashes and the
// quote toggles quoting; 2n+1 give n backslashes and a literal quote. Inside
// quotes, "" is a literal quote and quoting stays open.
template <typename Char>
std::basic_string<Char> ReadArgument(const Char **cursor) {
  const Char *next = *cursor;
  std::basic_string<Char> argument;
  bool inQuotes = false;
  for (;;) {
    size_t backslashes = 0;
    while (*next == '\\') {
      ++backslashes;
      ++next;
    }
    bool literal = true;
    if (*next == '"') {
      if (backslashes % 2 == 0) {
        if (inQuotes && next[1] == '"') {
          ++next;
        } else {
          literal = false;
          inQuotes = !inQuotes;
        }
      }
      backslashes /= 2;
    }
    argument.append(backslashes, '\\');
    if (!*next || (!inQuotes && IsBlank(*next))) break;
    if (literal) argument += *next;
    ++next;
  }
  *cursor = next;
  return argument;
}

// The same rules for narrow and wide command lines.
template <typename Char>
std::vector<std::basic_string<Char>> Split(const Char *commandLine) {
  std::vector<std::basic_string<Char>> arguments{ReadProgramToken(&commandLine)};
  for (;;) {
    while (IsBlank(*commandLine)) ++commandLine;
    if (!*commandLine) return arguments;
    arguments.push_back(ReadArgument(&commandLine));
  }
}

}  // namespace

std::vector<std::string> SplitCommandLine(LPCSTR commandLine) { return Split(commandLine); }

std::vector<std::basic_string<WCHAR>> SplitCommandLine(LPCWSTR commandLine) {
  return Split(commandLine);
}
