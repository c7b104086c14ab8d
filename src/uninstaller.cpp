// The uninstaller: where it is, the command line of one run, and the run
// started and waited for to its end.
#include <string.h>

#include "batchuninst.h"

static const char UNINSTALLER_FILE_NAME[] = "Dolm0411.exe";
// A command: <directory>\Dolm0411.exe -y -f"<entry>".
static const char OPTIONS_BEFORE_ENTRY[] = " -y -f\"";
// What the command adds to the directory and the entry.
static const size_t COMMAND_FIXED_LENGTH =
    1 + sizeof UNINSTALLER_FILE_NAME - 1 + sizeof OPTIONS_BEFORE_ENTRY - 1 + 1;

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

// Put together from its parts, not formatted: a dry run composes one for
// every line of the list.
LPSTR ComposeCommandLine(LPSTR commandLine, LPCSTR windowsDirectory, LPCSTR entry) {
  size_t directoryLength = strlen(windowsDirectory);
  size_t entryLength = strlen(entry);
  if (directoryLength + entryLength + COMMAND_FIXED_LENGTH >= COMMAND_LINE_SIZE) return nullptr;
  LPSTR next = commandLine;
  memcpy(next, windowsDirectory, directoryLength);
  next += directoryLength;
  *next++ = '\\';
  memcpy(next, UNINSTALLER_FILE_NAME, sizeof UNINSTALLER_FILE_NAME - 1);
  next += sizeof UNINSTALLER_FILE_NAME - 1;
  memcpy(next, OPTIONS_BEFORE_ENTRY, sizeof OPTIONS_BEFORE_ENTRY - 1);
  next += sizeof OPTIONS_BEFORE_ENTRY - 1;
  memcpy(next, entry, entryLength);
  next += entryLength;
  next[0] = '"';
  next[1] = '\0';
  return commandLine;
}

HANDLE LaunchUninstaller(LPCSTR programPath, LPSTR commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The full program path keeps the system from searching for the program
  // or splitting a directory name that holds a space. A 16-bit uninstaller
  // gets a virtual DOS machine of its own (CREATE_SEPARATE_WOW_VDM), so that
  // one that hangs holds up no other 16-bit program; Windows ignores the
  // flag for 32- and 64-bit programs. Handle inheritance is on, as the
  // uninstaller has always been started; the list's handle, opened without
  // security attributes, is not inheritable and never reaches it.
  if (!CreateProcessA(programPath, commandLine, nullptr, nullptr, TRUE,
                      CREATE_SEPARATE_WOW_VDM | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &process))
    return nullptr;
  if (process.hThread) CloseHandle(process.hThread);
  return process.hProcess;
}

// Takes every message waiting for this thread, so that windows the thread
// owns keep answering while it waits.
static void DispatchWaitingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

BOOL WaitForUninstaller(HANDLE process, LPDWORD exitCode) {
  if (!process) return TRUE;
  // Sleeps until the process ends or a message arrives; the process's own
  // end is the signal, whatever exit code it leaves.
  DWORD woken;
  for (;;) {
    woken = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
    DispatchWaitingMessages();
  }
  BOOL ended = woken == WAIT_OBJECT_0 && GetExitCodeProcess(process, exitCode);
  DWORD error = GetLastError();
  CloseHandle(process);
  SetLastError(error);
  return ended;
}
