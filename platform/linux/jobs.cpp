// Jobs, completion ports and processes by id onto a child subreaper,
// waitpid, pidfds and /proc. A job is the nearest that Linux has: the
// tool's descendants. The tool makes itself a child subreaper as it makes
// a job, so that every process that a run leaves orphaned becomes the
// tool's child; the job's members are then the tool's children that were
// not there when the job was made, and their descendants through them. The
// port learns of members from reaping (EXIT_PROCESS), from finding an
// orphan among the tool's children (NEW_PROCESS) and from finding none left
// (ACTIVE_PROCESS_ZERO). Killing a job kills its members until none is
// left, as each killed one's orphans become members in turn.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "faults.h"
#include "handles.h"
#include "processes.h"

struct StandInPort {
  struct Message {
    DWORD id;
    ULONG_PTR key;
    pid_t pid;
  };
  std::deque<Message> messages;
};

namespace {

// The one job that there can be at a time.
struct StandInJob {
  StandInObject *object = nullptr;  // its handle's object; null while there is none
  StandInObject *port = nullptr;
  ULONG_PTR key = 0;
  DWORD limitFlags = 0;
  pid_t assigned = 0;     // the process put in it, once there is one
  bool zeroTold = false;  // ACTIVE_PROCESS_ZERO is posted
  std::set<pid_t> told;   // the members posted as new
};

StandInJob &TheJob() {
  static StandInJob *job = new StandInJob;
  return *job;
}

// The tool's children that are in no job: there before the job was made,
// or left running when their job was closed. Forgotten as they are reaped.
std::set<pid_t> &OutsideAnyJob() {
  static std::set<pid_t> *outside = new std::set<pid_t>;
  return *outside;
}

// The parent of the process, from its /proc/<pid>/stat; 0 where it is gone.
long ParentOf(long pid) {
  char path[64], stat[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE *file = fopen(path, "re");
  if (!file) return 0;
  size_t got = fread(stat, 1, sizeof stat - 1, file);
  fclose(file);
  stat[got] = '\0';
  // The name in parentheses may hold anything; the state and the parent
  // follow its last parenthesis.
  const char *afterName = strrchr(stat, ')');
  char state = 0;
  long parent = 0;
  if (!afterName || sscanf(afterName + 1, " %c %ld", &state, &parent) != 2) return 0;
  return parent;
}

// Whether the tool has a child, ended ones not yet reaped included: asked
// of the system, which costs far less than a look through /proc.
bool HasAnyChild() {
  siginfo_t info = {};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

// The tool's children, ended ones not yet reaped included, from the parent
// that /proc/<pid>/stat gives every process.
std::vector<pid_t> ListChildren() {
  std::vector<pid_t> children;
  if (!HasAnyChild()) return children;
  DIR *processes = opendir("/proc");
  if (!processes) return children;
  pid_t self = getpid();
  while (dirent *item = readdir(processes)) {
    char *end = nullptr;
    long pid = strtol(item->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    if (ParentOf(pid) == self) children.push_back(static_cast<pid_t>(pid));
  }
  closedir(processes);
  return children;
}

bool IsMember(pid_t pid) {
  return TheJob().object && TheJob().assigned && OutsideAnyJob().count(pid) == 0;
}

void Post(DWORD id, pid_t pid) {
  StandInJob &job = TheJob();
  if (job.port) job.port->port->messages.push_back({id, job.key, pid});
}

// Reaps every child that has ended, then tells the port of the members it
// has not told of yet and, once no member is left, of that.
void UpdateJob() {
  int status = 0;
  for (pid_t reaped;
       (reaped = waitpid(-1, &status, WNOHANG)) > 0 || (reaped < 0 && errno == EINTR);)
    if (reaped > 0) NoteReaped(reaped, status);
  StandInJob &job = TheJob();
  if (!job.assigned) return;
  bool anyMember = false;
  for (pid_t child : ListChildren()) {
    if (!IsMember(child)) continue;
    anyMember = true;
    if (job.told.insert(child).second) Post(JOB_OBJECT_MSG_NEW_PROCESS, child);
  }
  if (!anyMember && !job.zeroTold) {
    job.zeroTold = true;
    Post(JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO, 0);
  }
}

// Kills the job's members, and the orphans that each leaves, until none is
// left; each ends with the code given.
void KillMembers(DWORD exitCode) {
  for (;;) {
    UpdateJob();
    std::vector<pid_t> members;
    for (pid_t child : ListChildren())
      if (IsMember(child)) members.push_back(child);
    if (members.empty()) return;
    for (pid_t member : members) {
      NoteKilledWith(member, exitCode);
      kill(member, SIGKILL);
    }
    for (pid_t member : members) {
      int status = 0;
      pid_t reaped;
      while ((reaped = waitpid(member, &status, 0)) < 0 && errno == EINTR) {
      }
      if (reaped == member) NoteReaped(member, status);
    }
  }
}

}  // namespace

void NoteReaped(pid_t pid, int status) {
  bool killed = WIFSIGNALED(status);
  DWORD exitCode = ExitCodeOf(pid, killed, killed ? WTERMSIG(status) : WEXITSTATUS(status));
  NoteProcessEnded(pid, exitCode);
  ForgetSuspended(pid);
  if (IsMember(pid)) Post(JOB_OBJECT_MSG_EXIT_PROCESS, pid);
  OutsideAnyJob().erase(pid);
  TheJob().told.erase(pid);
}

BOOL ReadCreationTime(pid_t pid, FILETIME *creationTime) {
  char path[64], stat[1024];
  snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  FILE *file = fopen(path, "re");
  if (!file) return FALSE;
  size_t got = fread(stat, 1, sizeof stat - 1, file);
  fclose(file);
  stat[got] = '\0';
  // The start is the 22nd field, the 20th after the name's parenthesis.
  const char *field = strrchr(stat, ')');
  unsigned long long startTicks = 0;
  for (int i = 0; field && i < 20; ++i) field = strchr(field + 1, ' ');
  if (!field || sscanf(field + 1, "%llu", &startTicks) != 1) return FALSE;
  unsigned long long bootTime = 0;
  FILE *system = fopen("/proc/stat", "re");
  if (!system) return FALSE;
  char line[256];
  while (fgets(line, sizeof line, system) && sscanf(line, "btime %llu", &bootTime) != 1) {
  }
  fclose(system);
  long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (bootTime == 0 || ticksPerSecond <= 0) return FALSE;
  // FILETIME counts 100-nanosecond intervals from 1601; POSIX time from 1970.
  const unsigned long long FROM_1601_TO_1970 = 116444736000000000ull;
  unsigned long long time =
      FROM_1601_TO_1970 + bootTime * 10000000ull +
      startTicks * 10000000ull / static_cast<unsigned long long>(ticksPerSecond);
  creationTime->dwLowDateTime = static_cast<DWORD>(time);
  creationTime->dwHighDateTime = static_cast<DWORD>(time >> 32);
  return TRUE;
}

int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool IsStillThere(int pidfd) { return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

HANDLE WINAPI CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
  LayerCall call("CreateJobObjectW");
  if (call.Fails()) return nullptr;
  if (security || name || TheJob().object) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    SetLastError(static_cast<DWORD>(errno));
    return nullptr;
  }
  for (pid_t child : ListChildren()) OutsideAnyJob().insert(child);
  StandInObject *object = new StandInObject{STAND_IN_JOB, -1, 0, FALSE, 0};
  TheJob() = StandInJob();
  TheJob().object = object;
  return MakeHandle(object);
}

void CloseJob(StandInObject *object) {
  StandInJob &job = TheJob();
  if (job.object != object) return;
  if (job.limitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) KillMembers(0);
  // What still runs belongs to no job from now on.
  for (pid_t child : ListChildren())
    if (IsMember(child)) OutsideAnyJob().insert(child);
  job = StandInJob();
}

HANDLE WINAPI CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR, DWORD) {
  LayerCall call("CreateIoCompletionPort");
  if (call.Fails()) return nullptr;
  if (file != INVALID_HANDLE_VALUE || existingPort) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  StandInObject *object = new StandInObject{STAND_IN_PORT, -1, 0, FALSE, 0};
  object->port = new StandInPort;
  return MakeHandle(object);
}

void ClosePort(StandInObject *object) {
  if (TheJob().port == object) TheJob().port = nullptr;
  delete object->port;
}

BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info,
                                    DWORD size) {
  LayerCall call("SetInformationJobObject");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(job, STAND_IN_JOB);
  if (!object) return FALSE;
  if (infoClass == JobObjectAssociateCompletionPortInformation) {
    if (!info || size != sizeof(JOBOBJECT_ASSOCIATE_COMPLETION_PORT)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    auto *association = static_cast<JOBOBJECT_ASSOCIATE_COMPLETION_PORT *>(info);
    StandInObject *port = ToStandInObject(association->CompletionPort, STAND_IN_PORT);
    if (!port) return FALSE;
    if (TheJob().port) {  // a job takes one port, once
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    TheJob().port = port;
    TheJob().key = reinterpret_cast<ULONG_PTR>(association->CompletionKey);
    return TRUE;
  }
  if (infoClass == JobObjectExtendedLimitInformation) {
    if (!info || size != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    DWORD flags =
        static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION *>(info)->BasicLimitInformation.LimitFlags;
    if (flags & ~JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    TheJob().limitFlags = flags;
    return TRUE;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process) {
  LayerCall call("AssignProcessToJobObject");
  if (call.Fails()) return FALSE;
  StandInObject *jobObject = ToStandInObject(job, STAND_IN_JOB);
  StandInObject *processObject = jobObject ? ToStandInObject(process, STAND_IN_PROCESS) : nullptr;
  if (!processObject) return FALSE;
  bool isChild = ParentOf(processObject->pid) == getpid();
  if (TheJob().assigned || !isChild || processObject->ended) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  TheJob().assigned = processObject->pid;
  OutsideAnyJob().erase(processObject->pid);
  TheJob().told.insert(processObject->pid);
  Post(JOB_OBJECT_MSG_NEW_PROCESS, processObject->pid);
  return TRUE;
}

BOOL WINAPI TerminateJobObject(HANDLE job, UINT exitCode) {
  LayerCall call("TerminateJobObject");
  if (call.Fails()) return FALSE;
  if (!ToStandInObject(job, STAND_IN_JOB)) return FALSE;
  KillMembers(exitCode);
  return TRUE;
}

BOOL WINAPI GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, PULONG_PTR key,
                                      LPOVERLAPPED *overlapped, DWORD milliseconds) {
  LayerCall call("GetQueuedCompletionStatus");
  if (overlapped) *overlapped = nullptr;
  if (call.Fails()) return FALSE;
  if (!bytes || !key || !overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  StandInObject *object = ToStandInObject(port, STAND_IN_PORT);
  if (!object) return FALSE;
  DWORD startedAt = GetTickCount();
  for (;;) {
    if (TheJob().object && TheJob().port == object) UpdateJob();
    std::deque<StandInPort::Message> &messages = object->port->messages;
    if (!messages.empty()) {
      *bytes = messages.front().id;
      *key = messages.front().key;
      *overlapped = reinterpret_cast<LPOVERLAPPED>(static_cast<uintptr_t>(messages.front().pid));
      messages.pop_front();
      return TRUE;
    }
    DWORD waited = GetTickCount() - startedAt;
    if (milliseconds != INFINITE && waited >= milliseconds) {
      SetLastError(WAIT_TIMEOUT);
      return FALSE;
    }
    // Sleeps until one of the tool's children ends: what could bring a
    // message is a reaping, or the orphans that an ended child leaves.
    std::vector<struct pollfd> endings;
    for (pid_t child : ListChildren()) {
      int pidfd = OpenPidfd(child);
      if (pidfd >= 0) endings.push_back({pidfd, POLLIN, 0});
    }
    int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(milliseconds - waited);
    int ready = poll(endings.data(), endings.size(), timeout);
    int error = errno;
    for (const struct pollfd &ending : endings) close(ending.fd);
    if (ready < 0 && error != EINTR) {
      SetLastError(static_cast<DWORD>(error));
      return FALSE;
    }
  }
}

HANDLE WINAPI OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId) {
  LayerCall call("OpenProcess");
  if (call.Fails()) return nullptr;
  if ((access & ~(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE)) ||
      inheritHandle) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  pid_t pid = static_cast<pid_t>(processId);
  int pidfd = processId == 0 || pid < 0 ? -1 : OpenPidfd(pid);
  if (pidfd < 0) {
    SetLastError(processId == 0 || pid < 0 || errno == ESRCH || errno == EINVAL
                     ? ERROR_INVALID_PARAMETER
                     : static_cast<DWORD>(errno));
    return nullptr;
  }
  StandInObject *object = new StandInObject{STAND_IN_PROCESS, pidfd, pid, FALSE, STILL_ACTIVE};
  // The time read is the process's only while its pid still names it.
  if (!ReadCreationTime(pid, &object->creationTime) || !IsStillThere(pidfd)) {
    close(pidfd);
    delete object;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return MakeHandle(object);
}

BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                            LPFILETIME kernelTime, LPFILETIME userTime) {
  LayerCall call("GetProcessTimes");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(process, STAND_IN_PROCESS);
  if (!object) return FALSE;
  if (!creationTime || !exitTime || !kernelTime || !userTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *creationTime = object->creationTime;
  *exitTime = *kernelTime = *userTime = FILETIME{};
  return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
  LayerCall call("TerminateProcess");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(process, STAND_IN_PROCESS);
  if (!object || !ReapProcess(object, WNOHANG)) return FALSE;
  if (object->ended) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  NoteKilledWith(object->pid, exitCode);
  if ((object->fd >= 0 ? syscall(SYS_pidfd_send_signal, object->fd, SIGKILL, nullptr, 0)
                       : kill(object->pid, SIGKILL)) != 0) {
    SetLastError(static_cast<DWORD>(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, LPDWORD size) {
  LayerCall call("QueryFullProcessImageNameW");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(process, STAND_IN_PROCESS);
  if (!object) return FALSE;
  if (flags != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!name || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char path[64], program[4096];
  snprintf(path, sizeof path, "/proc/%ld/exe", static_cast<long>(object->pid));
  ssize_t length = readlink(path, program, sizeof program - 1);
  if (length < 0 || (object->fd >= 0 && !IsStillThere(object->fd))) {
    SetLastError(length < 0 ? static_cast<DWORD>(errno) : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  program[length] = '\0';
  int wideLength = MultiByteToWideChar(CP_UTF8, 0, program, -1, nullptr, 0);
  if (wideLength <= 0 || static_cast<DWORD>(wideLength) > *size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  MultiByteToWideChar(CP_UTF8, 0, program, -1, name, wideLength);
  *size = static_cast<DWORD>(wideLength - 1);
  return TRUE;
}
