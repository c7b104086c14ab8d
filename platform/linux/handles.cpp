// Handles onto the layer's own table of open objects, so that a stale,
// closed or made-up handle is refused as Windows refuses it, and what
// closing each kind of object does.
#include "handles.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unordered_set>

#include "faults.h"
#include "processes.h"

namespace {

// The handles handed out and not yet closed, as Windows keeps a table of
// them: a stale, closed or made-up handle is refused, never followed. The
// table lasts as long as the process, so that the objects of handles still
// open at its end are reachable to the end.
std::unordered_set<HANDLE> &OpenHandles() {
  static std::unordered_set<HANDLE> *handles = new std::unordered_set<HANDLE>;
  return *handles;
}

}  // namespace

HANDLE MakeHandle(StandInObject *object) {
  OpenHandles().insert(object);
  return object;
}

StandInObject *ToStandInObject(HANDLE handle, StandInKind kind) {
  if (OpenHandles().count(handle) == 0 || static_cast<StandInObject *>(handle)->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<StandInObject *>(handle);
}

void NoteProcessEnded(pid_t pid, DWORD exitCode) {
  for (HANDLE handle : OpenHandles()) {
    StandInObject *object = static_cast<StandInObject *>(handle);
    if (object->kind == STAND_IN_PROCESS && object->pid == pid && !object->ended) {
      object->ended = TRUE;
      object->exitCode = exitCode;
    }
  }
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  // A close that fails leaves the handle open.
  LayerCall call("CloseHandle");
  if (call.Fails()) return FALSE;
  if (OpenHandles().erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  StandInObject *object = static_cast<StandInObject *>(handle);
  if (object->kind == STAND_IN_FILE) {
    close(object->fd);
  } else if (object->kind == STAND_IN_PROCESS) {
    // Closing a handle leaves its process running, as on Windows; reap it
    // now if it has already ended so that it leaves no zombie behind.
    if (!object->ended) {
      int status = 0;
      if (waitpid(object->pid, &status, WNOHANG) == object->pid) NoteReaped(object->pid, status);
    }
    if (object->fd >= 0) close(object->fd);
  } else if (object->kind == STAND_IN_JOB) {
    CloseJob(object);
  } else if (object->kind == STAND_IN_PORT) {
    ClosePort(object);
  }
  delete object;
  return TRUE;
}
