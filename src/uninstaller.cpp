// The uninstaller: where it is, the command line of one run, and the run
// started and waited for to its end.
#include "batchuninst.h"

static const char UNINSTALLER_FILE_NAME[] = "Dolm0411.exe";
static const char COMMAND_FORMAT[] = "%s\\%s -y -f\"%s\"";
// What the command format adds to the directory and the entry.
static const int COMMAND_FIXED_LENGTH =
    sizeof(UNINSTALLER_FILE_NAME) - 1 + sizeof("\\ -y -f\"\"") - 1;

LPSTR QueryWindowsDirectory(LPSTR directory, LPCSTR listPath, const Reports *reports) {
  UINT length = GetWindowsDirectoryA(directory, MAX_PATH);
  if (length == 0) {
    ReportSystemError(reports, GetLastError(),
                      "The Windows directory, where the uninstaller is, could not be found; "
                      "nothing is run and the uninstall list %s is kept:",
                      listPath);
    return nullptr;
  }
  if (length >= MAX_PATH) {
    ReportToolError(
        reports,
        "The Windows directory is longer than %d characters; nothing is run and the uninstall "
        "list %s is kept.",
        MAX_PATH - 1, listPath);
    return nullptr;
  }
  // The command supplies its own backslash: C:\ becomes C:.
  if (directory[length - 1] == '\\') directory[length - 1] = '\0';
  return directory;
}

LPSTR ComposeProgramPath(LPSTR programPath, LPCSTR windowsDirectory) {
  wsprintfA(programPath, "%s\\%s", windowsDirectory, UNINSTALLER_FILE_NAME);
  return programPath;
}

LPSTR ComposeCommandLine(LPSTR commandLine, LPCSTR windowsDirectory, LPCSTR entry) {
  int length = lstrlenA(windowsDirectory) + lstrlenA(entry) + COMMAND_FIXED_LENGTH;
  if (length >= COMMAND_LINE_SIZE) return nullptr;
  wsprintfA(commandLine, COMMAND_FORMAT, windowsDirectory, UNINSTALLER_FILE_NAME, entry);
  return commandLine;
}

BOOL LaunchUninstaller(LPCSTR programPath, LPSTR commandLine, UninstallerRun *run) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  *run = {};
  if (!CreateProcessA(programPath, commandLine, nullptr, nullptr, TRUE,
                      CREATE_SEPARATE_WOW_VDM | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &process))
    return FALSE;
  if (process.hThread) CloseHandle(process.hThread);
  run->process = process.hProcess;
  run->processId = process.dwProcessId;
  return TRUE;
}

BOOL ResumeUninstaller(UninstallerRun *) { return TRUE; }

void CancelUninstaller(UninstallerRun *run) { CloseHandle(run->process); }

// Takes every message waiting for this thread, so that windows the thread
// owns keep answering while it waits.
static void DispatchWaitingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

RunEnd WaitForUninstaller(UninstallerRun *run, DWORD) {
  HANDLE process = run->process;
  DWORD woken;
  for (;;) {
    woken = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
    DispatchWaitingMessages();
  }
  BOOL ended = woken == WAIT_OBJECT_0 && GetExitCodeProcess(process, &run->exitCode);
  DWORD error = GetLastError();
  CloseHandle(process);
  SetLastError(error);
  return ended ? RUN_ENDED : RUN_WAIT_FAILED;
}

HANDLE OpenEarlierRun(DWORD, const FILETIME *) { return nullptr; }

RunEnd WaitForEarlierRun(HANDLE, DWORD, LPDWORD) { return RUN_ENDED; }
