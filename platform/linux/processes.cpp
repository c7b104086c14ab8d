// Processes, waits and time onto posix_spawn, waitpid and the clocks:
// CreateProcessA, the wait for a run's end, the thread's (empty) message
// queue, Sleep, tick counts and the local time.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "commandline.h"
#include "faults.h"
#include "handles.h"

extern char **environ;

namespace {

// The signals that the layer ignores for the tool's own sake but that the
// tool was not started with ignored: set back to their default in every
// process the tool starts.
sigset_t signalsRestoredInChildren;

// Signals as a Windows program meets them. A write to a pipe that nobody
// reads fails there instead of ending the program. And an ignored SIGCHLD,
// inherited from the parent, would have the system reap each child before
// the wait could see it end; the children then get SIGCHLD at its default,
// which POSIX allows for an ignored SIGCHLD across exec anyway.
__attribute__((constructor)) void SetSignalsAsOnWindows() {
  sigemptyset(&signalsRestoredInChildren);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction given = {};
  if (sigaction(SIGPIPE, &ignore, &given) == 0 && given.sa_handler != SIG_IGN)
    sigaddset(&signalsRestoredInChildren, SIGPIPE);
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &byDefault, nullptr);
}

// Starts the program with the signal dispositions that the tool was given.
int SpawnProcess(pid_t *pid, LPCSTR program, char *const *argv) {
  posix_spawnattr_t attributes;
  int error = posix_spawnattr_init(&attributes);
  if (error != 0) return error;
  error = posix_spawnattr_setsigdefault(&attributes, &signalsRestoredInChildren);
  if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // posix_spawn neither searches PATH nor copies the caller's memory.
  if (error == 0) error = posix_spawn(pid, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return error;
}

// A process killed by a signal ends with the shell's code for it.
DWORD ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  return 128u + static_cast<DWORD>(WTERMSIG(status));
}

// Reaps the process, blocking until it has ended unless told not to wait.
BOOL ReapProcess(StandInObject *process, int options) {
  while (!process->ended) {
    int status = 0;
    pid_t reaped = waitpid(process->pid, &status, options);
    if (reaped == process->pid) {
      process->ended = TRUE;
      process->exitCode = ExitCodeFromStatus(status);
    } else if (reaped == 0) {
      return TRUE;  // still running, and asked not to wait
    } else if (errno != EINTR) {
      SetLastError(errno);
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

// What the layer models of a start: a named program, the caller's
// environment, folder and standard streams, inherited handles, the default
// window, and the creation flags that the tool uses. Without inheritance a
// Windows child would not get standard streams that are files or pipes,
// which every child here gets.
static bool IsModelledStart(LPCSTR applicationName, LPSTR commandLine,
                            LPSECURITY_ATTRIBUTES processSecurity,
                            LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles,
                            DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                            const STARTUPINFOA *startup) {
  const DWORD modelledFlags = CREATE_SEPARATE_WOW_VDM | NORMAL_PRIORITY_CLASS;
  return applicationName && commandLine && !processSecurity && !threadSecurity && inheritHandles &&
         (creationFlags & ~modelledFlags) == 0 && !environment && !currentDirectory && startup &&
         !startup->lpReserved && !startup->lpDesktop && !startup->lpTitle &&
         startup->dwFlags == 0 && startup->cbReserved2 == 0 && !startup->lpReserved2;
}

BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES processSecurity,
                           LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startup, LPPROCESS_INFORMATION processInformation) {
  LayerCall call("CreateProcessA");
  if (call.Fails()) return FALSE;
  if (!startup || startup->cb != sizeof(STARTUPINFOA) || !processInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsModelledStart(applicationName, commandLine, processSecurity, threadSecurity,
                       inheritHandles, creationFlags, environment, currentDirectory, startup)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  std::string program = applicationName;
  std::replace(program.begin(), program.end(), '\\', '/');

  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int error = SpawnProcess(&pid, program.c_str(), argv.data());
  if (error != 0) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  processInformation->hProcess =
      MakeHandle(new StandInObject{STAND_IN_PROCESS, -1, pid, FALSE, STILL_ACTIVE});
  processInformation->hThread = nullptr;
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = 0;
  return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  LayerCall call("GetExitCodeProcess");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(process, STAND_IN_PROCESS);
  if (!object || !ReapProcess(object, WNOHANG)) return FALSE;
  *exitCode = object->exitCode;
  return TRUE;
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                                       DWORD milliseconds, DWORD wakeMask) {
  LayerCall call("MsgWaitForMultipleObjects");
  if (call.Fails()) return WAIT_FAILED;
  if (!handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // One process waited for without end, woken by no message: there is no
  // queue, so whatever input the mask names never comes. Waiting for the
  // process and input together (waitAll) is not modelled, nor are the input
  // kinds that QS_ALLINPUT leaves out.
  if (count != 1 || milliseconds != INFINITE || waitAll || (wakeMask & ~QS_ALLINPUT)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  StandInObject *object = ToStandInObject(handles[0], STAND_IN_PROCESS);
  if (!object || !ReapProcess(object, 0)) return WAIT_FAILED;
  return WAIT_OBJECT_0;
}

BOOL WINAPI PeekMessageA(LPMSG, HWND, UINT, UINT, UINT) { return FALSE; }

BOOL WINAPI TranslateMessage(const MSG *) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG *) { return 0; }

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

void WINAPI Sleep(DWORD milliseconds) {
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

DWORD WINAPI GetTickCount(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                            static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
  time_t now = ::time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = 0;
}
