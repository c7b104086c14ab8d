// Stands in for the uninstaller in the Windows tests. What it does, and the
// variables that steer it, are in stand_in_interface.h, which the native
// stand-in shares.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

#include "../stand_in_interface.h"

static DWORD EnvironmentNumber(LPCSTR name) {
  const char *value = getenv(name);
  return value ? strtoul(value, nullptr, 10) : 0;
}

// Appends the line to the file that the variable names, if it names one;
// FALSE when that file cannot be written.
static BOOL AppendLine(LPCSTR variable, const std::string &line) {
  const char *path = getenv(variable);
  if (!path) return TRUE;
  FILE *log = fopen(path, "ab");
  if (!log) return FALSE;
  fprintf(log, "%s\n", line.c_str());
  fclose(log);
  return TRUE;
}

static void LogTry(LPCSTR what, BOOL done) {
  std::string outcome = done ? " done" : " refused " + std::to_string(GetLastError());
  AppendLine(STAND_IN_TRIES_LOG, what + outcome);
}

// Writes the bytes to the file, opened with that access and disposition.
static BOOL WriteToFile(LPCSTR path, const std::string &bytes, DWORD access, DWORD disposition) {
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  BOOL done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return done;
}

static BOOL AppendToFile(LPCSTR path, const std::string &bytes) {
  return WriteToFile(path, bytes, FILE_APPEND_DATA, OPEN_ALWAYS);
}

static BOOL PutNewFileInPlace(LPCSTR path) {
  std::string fresh = std::string(path) + ".new";
  if (!WriteToFile(fresh.c_str(), "new.log\r\n", GENERIC_WRITE, CREATE_ALWAYS)) return FALSE;
  if (MoveFileExA(fresh.c_str(), path, MOVEFILE_REPLACE_EXISTING)) return TRUE;
  DWORD error = GetLastError();
  DeleteFileA(fresh.c_str());
  SetLastError(error);
  return FALSE;
}

static BOOL CopyBytes(LPCSTR from, LPCSTR to) {
  FILE *in = fopen(from, "rb");
  if (!in) return FALSE;
  std::string bytes;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, got);
  BOOL done = !ferror(in);
  fclose(in);
  return done && AppendToFile(to, bytes);
}

static void MeddleWithTheList() {
  if (const char *path = getenv(STAND_IN_APPEND))
    LogTry("append", AppendToFile(path, "added.log\r\n"));
  if (const char *path = getenv(STAND_IN_REPLACE)) LogTry("replace", PutNewFileInPlace(path));
  const char *from = getenv(STAND_IN_COPY_FROM);
  const char *to = getenv(STAND_IN_COPY_TO);
  if (from && to) LogTry("copy", CopyBytes(from, to));
  if (const char *path = getenv(STAND_IN_DELETE)) LogTry("delete", DeleteFileA(path));
  if (const char *path = getenv(STAND_IN_READ_ONLY))
    LogTry("read-only", SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY));
}

// Written whole as the run starts, over what an earlier run wrote.
static void WriteProcessId() {
  const char *path = getenv(STAND_IN_PID_FILE);
  FILE *file = path ? fopen(path, "wb") : nullptr;
  if (!file) return;
  fputs(ProcessIdLine(GetCurrentProcessId()).c_str(), file);
  fclose(file);
}

// Starts a copy of this program that does the run's work for that long,
// and leaves it running.
static int HandOff(const char *milliseconds) {
  SetEnvironmentVariableA(STAND_IN_SLEEP_MS, milliseconds);
  SetEnvironmentVariableA(STAND_IN_HAND_OFF_MS, nullptr);
  CHAR self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string commandLine = GetCommandLineA();
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION copy = {};
  if (!CreateProcessA(self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &copy))
    return 100;
  CloseHandle(copy.hThread);
  CloseHandle(copy.hProcess);
  return 0;
}

int main(int argc, char **argv) {
  if (const char *handOff = getenv(STAND_IN_HAND_OFF_MS)) return HandOff(handOff);
  LONGLONG start = StandInClock();
  // Where STAND_IN_GATE_ENTRY names an entry, the other runs neither wait,
  // hang nor write the process id: a test holds the one run it means.
  bool gatedRun = IsRunFor(argc, argv, getenv(STAND_IN_GATE_ENTRY));
  if (gatedRun) WriteProcessId();
  if (const char *gate = getenv(STAND_IN_GATE); gate && gatedRun)
    while (GetFileAttributesA(gate) == INVALID_FILE_ATTRIBUTES) Sleep(2);
  if (getenv(STAND_IN_HANG) && gatedRun) Sleep(INFINITE);
  Sleep(EnvironmentNumber(STAND_IN_SLEEP_MS));
  MeddleWithTheList();
  if (getenv(STAND_IN_MOVE_SELF)) {
    CHAR self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    LogTry("move-self", MoveFileA(self, (std::string(self) + ".moved").c_str()));
  }
  if (!AppendLine(STAND_IN_COMMAND_LINE_LOG, GetCommandLineA()) ||
      !AppendLine(STAND_IN_LOG, StandInRecord(start, StandInClock(), argc, argv)))
    return 100;
  // The whole 32-bit code, 0xC0000005 as much as 3010: ExitProcess takes it
  // as Windows passes it on, where main's int would have to be negative.
  ExitProcess(static_cast<DWORD>(ExitCodeFor(argc, argv)));
}
