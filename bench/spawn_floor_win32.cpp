// The floor for running a program once per line of a list on Windows (or
// under Wine): for each line, CreateProcessA PROGRAM -y -f"<line>" and wait
// for its end. Nothing else: no list kept open, no messages dispatched.
#include <windows.h>

#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  std::ifstream list(argv[2], std::ios::binary);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string commandLine = std::string(argv[1]) + " -y -f\"" + line + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[1], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
      return 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  return 0;
}
