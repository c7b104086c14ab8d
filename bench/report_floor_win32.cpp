// The floor for writing report lines on Windows (or under Wine): writes each
// line of a file, as it stands (its CR LF included), to standard error with
// one WriteFile a line.
#include <windows.h>

#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  std::ifstream lines(argv[1], std::ios::binary);
  for (std::string line; std::getline(lines, line);) {
    line += '\n';
    DWORD written;
    if (!WriteFile(standardError, line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
      return 1;
  }
  return 0;
}
