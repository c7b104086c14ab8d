// Uninstaller launch and wait: starts one run and sleeps until its end.
#include "batchuninst.h"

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
