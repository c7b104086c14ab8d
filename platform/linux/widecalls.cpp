// Wide calls onto narrow ones: names in UTF-16 over the file system's UTF-8
// names (the layer's own narrow forms in files.h, and GetFileAttributesA),
// the program's own name from /proc/self/exe, the command line from
// /proc/self/cmdline, and a console that is never there.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commandline.h"
#include "faults.h"
#include "files.h"
#include "shellapi.h"

namespace {

// The UTF-8 name for a wide one; false, with ERROR_INVALID_NAME, for a name
// that holds a lone surrogate, which no UTF-8 name can spell. No character
// is ever substituted.
bool ToUtf8Name(LPCWSTR wide, std::string *name) {
  for (LPCWSTR next = wide; *next; ++next) {
    bool high = *next >= 0xD800 && *next <= 0xDBFF;
    bool low = *next >= 0xDC00 && *next <= 0xDFFF;
    if (high && next[1] >= 0xDC00 && next[1] <= 0xDFFF) {
      ++next;
    } else if (high || low) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  name->resize(static_cast<size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &(*name)[0], size, nullptr, nullptr);
  name->resize(static_cast<size_t>(size - 1));
  return true;
}

// The wide form of bytes that may not be UTF-8: each byte that is not part
// of a character becomes a lone surrogate, U+DC00 plus the byte, which no
// valid name holds, so that such a name reaches the tool without a
// character made up for it and is refused when the tool names a file by it.
std::basic_string<WCHAR> ToWideName(const std::string &bytes) {
  std::basic_string<WCHAR> wide;
  for (size_t at = 0; at < bytes.size();) {
    WCHAR units[2];
    int taken = 0, made = 0;
    for (int length = 1; length <= 4 && at + length <= bytes.size() && made == 0; ++length) {
      made =
          MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + at, length, units, 2);
      taken = length;
    }
    if (made == 0) {
      wide += static_cast<WCHAR>(0xDC00 + static_cast<unsigned char>(bytes[at]));
      ++at;
    } else {
      wide.append(units, static_cast<size_t>(made));
      at += static_cast<size_t>(taken);
    }
  }
  return wide;
}

// One argument quoted so that the Microsoft C runtime's rules give it back.
std::string QuoteArgument(const std::string &argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  return quoted.append(2 * backslashes, '\\') + "\"";
}

// The process's command line as Windows would have it: its arguments, from
// /proc/self/cmdline, each quoted as needed.
std::basic_string<WCHAR> ReadCommandLine() {
  std::string bytes;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  char chunk[4096];
  for (ssize_t got; fd >= 0 && (got = read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<size_t>(got));
  if (fd >= 0) close(fd);
  std::string commandLine;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    commandLine += (start ? " " : "") + QuoteArgument(bytes.substr(start, end - start));
    start = end + 1;
  }
  return ToWideName(commandLine);
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                          HANDLE templateFile) {
  LayerCall call("CreateFileW");
  if (call.Fails()) return INVALID_HANDLE_VALUE;
  std::string name;
  if (!ToUtf8Name(path, &name)) return INVALID_HANDLE_VALUE;
  return OpenFileNamed(name.c_str(), access, shareMode, security, disposition, flags, templateFile);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path) {
  LayerCall call("GetFileAttributesW");
  if (call.Fails()) return INVALID_FILE_ATTRIBUTES;
  std::string name;
  if (!ToUtf8Name(path, &name)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesA(name.c_str());
}

BOOL WINAPI DeleteFileW(LPCWSTR path) {
  LayerCall call("DeleteFileW");
  if (call.Fails()) return FALSE;
  std::string name;
  return ToUtf8Name(path, &name) && DeleteFileNamed(name.c_str());
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
  LayerCall call("GetFinalPathNameByHandleW");
  if (call.Fails()) return 0;
  std::string name(PATH_MAX, '\0');
  DWORD length = FinalPathOfHandle(file, &name[0], PATH_MAX, flags);
  if (length == 0 || length >= PATH_MAX) return 0;
  name.resize(length);
  std::basic_string<WCHAR> wide = ToWideName(name);
  // Too small a buffer: the size needed, zero included, as on Windows.
  if (wide.size() >= size) return static_cast<DWORD>(wide.size() + 1);
  memcpy(path, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size());
}

DWORD WINAPI GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR full, LPWSTR *namePart) {
  LayerCall call("GetFullPathNameW");
  if (call.Fails()) return 0;
  // Where the name starts within the full path is not modelled.
  if (namePart) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  std::string name;
  if (!ToUtf8Name(path, &name)) return 0;
  for (char &c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] != '/') {
    char folder[PATH_MAX];
    if (!getcwd(folder, sizeof folder)) {
      SetLastError(static_cast<DWORD>(errno));
      return 0;
    }
    name = std::string(folder) + "/" + name;
  }
  std::basic_string<WCHAR> wide = ToWideName(name);
  // Too small a buffer: the size needed, zero included, as on Windows.
  if (wide.size() >= size) return static_cast<DWORD>(wide.size() + 1);
  memcpy(full, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size());
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  LayerCall call("GetModuleFileNameW");
  if (call.Fails()) return 0;
  // Other modules than the program are not modelled.
  if (module) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  std::string name(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", &name[0], name.size());
  if (length < 0) {
    SetLastError(static_cast<DWORD>(errno));
    return 0;
  }
  name.resize(static_cast<size_t>(length));
  std::basic_string<WCHAR> wide = ToWideName(name);
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Too small a buffer: the name cut short to fill it, zero included.
  DWORD copied = wide.size() < size ? static_cast<DWORD>(wide.size()) : size - 1;
  memcpy(path, wide.c_str(), copied * sizeof(WCHAR));
  path[copied] = 0;
  if (copied < wide.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return copied;
}

LPWSTR WINAPI GetCommandLineW(void) {
  // The conversions made on the way are the layer's own.
  LayerScope scope;
  static std::basic_string<WCHAR> commandLine = ReadCommandLine();
  return &commandLine[0];
}

LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR commandLine, int *count) {
  LayerCall call("CommandLineToArgvW");
  if (call.Fails()) return nullptr;
  if (!commandLine || !count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::basic_string<WCHAR>> arguments = SplitCommandLine(commandLine);
  // One block that LocalFree releases: the pointers, then the texts.
  size_t pointers = (arguments.size() + 1) * sizeof(LPWSTR);
  size_t size = pointers;
  for (const auto &argument : arguments) size += (argument.size() + 1) * sizeof(WCHAR);
  LPWSTR *argv = static_cast<LPWSTR *>(malloc(size));
  if (!argv) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  LPWSTR text = reinterpret_cast<LPWSTR>(reinterpret_cast<char *>(argv) + pointers);
  for (size_t i = 0; i < arguments.size(); ++i) {
    argv[i] = text;
    memcpy(text, arguments[i].c_str(), (arguments[i].size() + 1) * sizeof(WCHAR));
    text += arguments[i].size() + 1;
  }
  argv[arguments.size()] = nullptr;
  *count = static_cast<int>(arguments.size());
  return argv;
}

BOOL WINAPI GetConsoleMode(HANDLE, LPDWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL WINAPI WriteConsoleW(HANDLE, const void *, DWORD, LPDWORD, LPVOID) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

UINT WINAPI GetConsoleOutputCP(void) { return CP_UTF8; }
