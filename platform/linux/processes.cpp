// Processes, waits and time onto posix_spawn (fork, for a start held
// suspended), pidfds, waitid and the clocks: CreateProcessA, ResumeThread,
// the wait for processes' ends, the thread's (empty) message queue, Sleep
// and tick counts.
#include "processes.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "commandline.h"
#include "faults.h"
#include "handles.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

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

// Where a process started suspended waits before it runs: it reads a byte
// from goFd's pipe, then runs the program; reportFd's pipe then brings the
// error of a start that failed, or end of file once the program runs.
struct Suspended {
  int goFd;
  int reportFd;
};

std::map<pid_t, Suspended> &SuspendedProcesses() {
  static std::map<pid_t, Suspended> *processes = new std::map<pid_t, Suspended>;
  return *processes;
}

// Starts a child that waits, before it runs the program, for ResumeThread's
// byte. Between fork and exec the child makes async-signal-safe calls only,
// and sets the signals to their defaults as SpawnProcess does. Should the
// tool end before it resumes the child, the child reads end of file and
// ends without running anything.
int SpawnSuspended(pid_t *pid, LPCSTR program, char *const *argv) {
  // Windows finds a program that cannot start as it creates the process;
  // what the system tells before running it is told here too.
  struct stat status = {};
  if (stat(program, &status) != 0) return errno;
  if (S_ISDIR(status.st_mode) || access(program, X_OK) != 0) return EACCES;
  int go[2], report[2];
  if (pipe2(go, O_CLOEXEC) != 0) return errno;
  if (pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    close(go[0]);
    close(go[1]);
    return error;
  }
  pid_t child = fork();
  if (child == 0) {
    close(go[1]);
    close(report[0]);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
      if (sigismember(&signalsRestoredInChildren, signal) == 1)
        sigaction(signal, &byDefault, nullptr);
    char byte = 0;
    ssize_t got;
    do got = read(go[0], &byte, 1);
    while (got < 0 && errno == EINTR);
    if (got == 1) {
      execve(program, argv, environ);
      int error = errno;
      ssize_t written = write(report[1], &error, sizeof error);
      (void)written;
    }
    _exit(127);
  }
  int error = child < 0 ? errno : 0;
  close(go[0]);
  close(report[1]);
  if (child < 0) {
    close(go[1]);
    close(report[0]);
    return error;
  }
  *pid = child;
  SuspendedProcesses()[child] = {go[1], report[0]};
  return 0;
}

// The codes that TerminateProcess and TerminateJobObject gave the processes
// they killed, until they are reaped.
std::map<pid_t, DWORD> &KillCodes() {
  static std::map<pid_t, DWORD> *codes = new std::map<pid_t, DWORD>;
  return *codes;
}

}  // namespace

void NoteKilledWith(pid_t pid, DWORD exitCode) { KillCodes()[pid] = exitCode; }

DWORD ExitCodeOf(pid_t pid, bool killed, int value) {
  auto code = KillCodes().find(pid);
  bool killedByTheLayer = code != KillCodes().end();
  DWORD given = killedByTheLayer ? code->second : 0;
  if (killedByTheLayer) KillCodes().erase(code);
  if (!killed) return static_cast<DWORD>(value);
  if (value == SIGKILL && killedByTheLayer) return given;
  return 128u + static_cast<DWORD>(value);
}

void ForgetSuspended(pid_t pid) {
  auto suspended = SuspendedProcesses().find(pid);
  if (suspended == SuspendedProcesses().end()) return;
  close(suspended->second.goFd);
  close(suspended->second.reportFd);
  SuspendedProcesses().erase(suspended);
}

BOOL ReapProcess(StandInObject *process, int options) {
  while (!process->ended) {
    if (process->fd < 0) {
      int status = 0;
      pid_t reaped = waitpid(process->pid, &status, options);
      if (reaped == process->pid) {
        NoteReaped(process->pid, status);
      } else if (reaped == 0) {
        return TRUE;  // still running, and asked not to wait
      } else if (errno != EINTR) {
        SetLastError(errno);
        return FALSE;
      }
      continue;
    }
    siginfo_t info = {};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process->fd), &info,
               WEXITED | options) == 0) {
      if (info.si_pid == 0) return TRUE;
      // The status as waitpid gives it: the exit code above the low byte,
      // or the signal in it.
      NoteReaped(process->pid, info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8
                                                          : (info.si_status & 0x7f));
    } else if (errno == ECHILD) {
      // Not the layer's child (or reaped just now through another way, which
      // noted its end): a pidfd is readable once its process has ended, and
      // only its parent learns the exit code.
      struct pollfd ending = {process->fd, POLLIN, 0};
      int ready = poll(&ending, 1, options == WNOHANG ? 0 : -1);
      if (ready > 0 && !process->ended) {
        process->ended = TRUE;
        process->exitCode = STILL_ACTIVE;
      } else if (ready == 0) {
        return TRUE;
      } else if (ready < 0 && errno != EINTR) {
        SetLastError(errno);
        return FALSE;
      }
    } else if (errno != EINTR) {
      SetLastError(errno);
      return FALSE;
    }
  }
  return TRUE;
}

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
  const DWORD modelledFlags = CREATE_SEPARATE_WOW_VDM | NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED;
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
  BOOL suspended = (creationFlags & CREATE_SUSPENDED) != 0;
  int error = suspended ? SpawnSuspended(&pid, program.c_str(), argv.data())
                        : SpawnProcess(&pid, program.c_str(), argv.data());
  if (error != 0) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  // The child is not reaped before its pidfd is open: its pid names it.
  StandInObject *object =
      new StandInObject{STAND_IN_PROCESS, OpenPidfd(pid), pid, FALSE, STILL_ACTIVE};
  ReadCreationTime(pid, &object->creationTime);
  processInformation->hProcess = MakeHandle(object);
  // A thread handle only where there is something to do with it: resume.
  processInformation->hThread =
      suspended ? MakeHandle(new StandInObject{STAND_IN_THREAD, -1, pid, FALSE, 0}) : nullptr;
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

DWORD WINAPI ResumeThread(HANDLE thread) {
  LayerCall call("ResumeThread");
  if (call.Fails()) return static_cast<DWORD>(-1);
  StandInObject *object = ToStandInObject(thread, STAND_IN_THREAD);
  if (!object) return static_cast<DWORD>(-1);
  auto suspended = SuspendedProcesses().find(object->pid);
  if (suspended == SuspendedProcesses().end()) return 0;  // running already
  Suspended held = suspended->second;
  SuspendedProcesses().erase(suspended);
  char go = 1;
  ssize_t written;
  do written = write(held.goFd, &go, 1);
  while (written < 0 && errno == EINTR);
  close(held.goFd);
  // End of file once the program runs; the error when it could not start.
  int error = 0;
  ssize_t got;
  do got = read(held.reportFd, &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(held.reportFd);
  if (written != 1) error = EPIPE;  // the child is gone: killed while it waited
  if (got == static_cast<ssize_t>(sizeof error) || written != 1) {
    SetLastError(static_cast<DWORD>(error));
    return static_cast<DWORD>(-1);
  }
  return 1;
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                                       DWORD milliseconds, DWORD wakeMask) {
  LayerCall call("MsgWaitForMultipleObjects");
  if (call.Fails()) return WAIT_FAILED;
  if (!handles || count == 0 || count > MAXIMUM_WAIT_OBJECTS - 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Processes waited for, woken by no message: there is no queue, so
  // whatever input the mask names never comes. Waiting for the processes
  // and input together (waitAll) is not modelled, nor are the input kinds
  // that QS_ALLINPUT leaves out.
  if (waitAll || (wakeMask & ~QS_ALLINPUT)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  StandInObject *objects[MAXIMUM_WAIT_OBJECTS];
  struct pollfd endings[MAXIMUM_WAIT_OBJECTS];
  bool withoutPidfd = false;
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = ToStandInObject(handles[i], STAND_IN_PROCESS);
    if (!objects[i]) return WAIT_FAILED;
    endings[i] = {objects[i]->fd, POLLIN, 0};
    withoutPidfd = withoutPidfd || objects[i]->fd < 0;
  }
  // A process without a pidfd (a system that has none) is waited for
  // alone and without end, as waitpid can.
  if (withoutPidfd && (count != 1 || milliseconds != INFINITE)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  DWORD startedAt = GetTickCount();
  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      if (!ReapProcess(objects[i], WNOHANG)) return WAIT_FAILED;
      if (objects[i]->ended) return WAIT_OBJECT_0 + i;
    }
    if (withoutPidfd) {
      if (!ReapProcess(objects[0], 0)) return WAIT_FAILED;
      continue;
    }
    DWORD waited = GetTickCount() - startedAt;
    if (milliseconds != INFINITE && waited >= milliseconds) return WAIT_TIMEOUT;
    int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(milliseconds - waited);
    if (poll(endings, count, timeout) < 0 && errno != EINTR) {
      SetLastError(errno);
      return WAIT_FAILED;
    }
  }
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
