// Times one run of a command under Wine (or on Windows) with its standard
// error on NUL, a character device as a console is, or on a pipe that this
// program drains: prints the seconds from its start to its end, so that the
// Wine server's own start costs nothing.
//
//   report_timer_win32.exe nul|pipe PROGRAM [ARGUMENT...]
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  BOOL toPipe = strcmp(argv[1], "pipe") == 0;
  std::string commandLine;
  for (int i = 2; i < argc; ++i) commandLine += std::string(i > 2 ? " \"" : "\"") + argv[i] + "\"";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE reader = nullptr, standardError = nullptr;
  if (toPipe) {
    if (!CreatePipe(&reader, &standardError, &inherit, 0)) return 1;
    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  } else {
    standardError = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = standardError;
  PROCESS_INFORMATION process = {};
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(argv[2], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return 1;
  CloseHandle(standardError);
  if (toPipe) {
    char chunk[65536];
    DWORD got;
    while (ReadFile(reader, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  printf("%.6f\n", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
  return 0;
}
