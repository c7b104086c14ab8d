// Stands in for the uninstaller in the Windows tests. Each run appends its
// command line, exactly as the system hands it over, as one line to the file
// that STAND_IN_LOG names, and its arguments as the C runtime split them,
// each as x<hex>, as one line to the file that STAND_IN_ARGV_LOG names.
// STAND_IN_TIMES_LOG names a file that it appends its start and end to, in
// performance-counter ticks. STAND_IN_SLEEP_MS makes the run last that long,
// STAND_IN_EXIT_CODE sets its exit code and STAND_IN_STARTED names a file that
// it writes its process id to as it starts; STAND_IN_GATE names a file that
// it then waits for before it goes on, which the test creates when ready.
// Meddling with the list while it runs: STAND_IN_APPEND names a file that it
// appends the line "added.log" to, STAND_IN_REPLACE one that it puts a new
// file in place of, STAND_IN_COPY_FROM one whose bytes it appends to the file
// that STAND_IN_COPY_TO names, STAND_IN_DELETE one that it deletes and
// STAND_IN_READ_ONLY one that it makes read-only, in that order. Each try appends a line
// "<what> done" or "<what> refused <error code>" to the file that STAND_IN_TRIES_LOG
// names. STAND_IN_MOVE_SELF, set, has it move its own program file away, so
// that the next start fails.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

static DWORD EnvironmentNumber(LPCSTR name) {
  const char *value = getenv(name);
  return value ? strtoul(value, nullptr, 10) : 0;
}

static LONGLONG Now() {
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return ticks.QuadPart;
}

static std::string HexArguments(int argc, char **argv) {
  std::string line;
  char digits[3];
  for (int i = 0; i < argc; ++i) {
    line += i ? " x" : "x";
    for (const char *c = argv[i]; *c; ++c) {
      snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(*c));
      line += digits;
    }
  }
  return line;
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
  AppendLine("STAND_IN_TRIES_LOG", what + outcome);
}

static BOOL AppendToFile(LPCSTR path, const std::string &bytes) {
  HANDLE file =
      CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  BOOL done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return done;
}

static BOOL PutNewFileInPlace(LPCSTR path) {
  std::string fresh = std::string(path) + ".new";
  HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(file);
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
  if (const char *path = getenv("STAND_IN_APPEND"))
    LogTry("append", AppendToFile(path, "added.log\r\n"));
  if (const char *path = getenv("STAND_IN_REPLACE")) LogTry("replace", PutNewFileInPlace(path));
  const char *from = getenv("STAND_IN_COPY_FROM");
  const char *to = getenv("STAND_IN_COPY_TO");
  if (from && to) LogTry("copy", CopyBytes(from, to));
  if (const char *path = getenv("STAND_IN_DELETE")) LogTry("delete", DeleteFileA(path));
  if (const char *path = getenv("STAND_IN_READ_ONLY"))
    LogTry("read-only", SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY));
}

int main(int argc, char **argv) {
  LONGLONG start = Now();
  AppendLine("STAND_IN_STARTED", std::to_string(GetCurrentProcessId()));
  if (const char *gate = getenv("STAND_IN_GATE"))
    while (GetFileAttributesA(gate) == INVALID_FILE_ATTRIBUTES) Sleep(2);
  Sleep(EnvironmentNumber("STAND_IN_SLEEP_MS"));
  MeddleWithTheList();
  if (getenv("STAND_IN_MOVE_SELF")) {
    CHAR self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    LogTry("move-self", MoveFileA(self, (std::string(self) + ".moved").c_str()));
  }
  std::string times = std::to_string(start) + " " + std::to_string(Now());
  if (!AppendLine("STAND_IN_LOG", GetCommandLineA()) ||
      !AppendLine("STAND_IN_ARGV_LOG", HexArguments(argc, argv)) ||
      !AppendLine("STAND_IN_TIMES_LOG", times))
    return 100;
  return static_cast<int>(EnvironmentNumber("STAND_IN_EXIT_CODE"));
}
