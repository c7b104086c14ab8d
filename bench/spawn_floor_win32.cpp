// The floor for running a program once per line of a list on Windows (or
// under Wine): for each line, CreateProcessA PROGRAM -y -f"<line>" and wait
// for its end. Nothing else: no list kept open, no messages dispatched.
// Given a RECORD file too, it is the floor of a durable record as well: a
// line written and flushed (FlushFileBuffers) before each start and after
// each end, as a batch's progress record takes them.
#include <windows.h>

#include <fstream>
#include <string>

// Writes the text and makes it durable; false when it could not.
static bool WriteDurably(HANDLE record, const std::string &text) {
  DWORD written = 0;
  return record == INVALID_HANDLE_VALUE ||
         (WriteFile(record, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
          written == text.size() && FlushFileBuffers(record));
}

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) return 2;
  HANDLE record = argc == 4 ? CreateFileA(argv[3], GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                            : INVALID_HANDLE_VALUE;
  if (argc == 4 && record == INVALID_HANDLE_VALUE) return 1;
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
    if (!WriteDurably(record, "start " + std::to_string(process.dwProcessId) + "\n")) return 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!WriteDurably(record, "end " + std::to_string(exitCode) + "\n")) return 1;
  }
  if (record != INVALID_HANDLE_VALUE) CloseHandle(record);
  return 0;
}
