// The objects behind the layer's handles: an open file, a started or opened
// process, the first thread of a process started suspended, a job and a
// completion port.
#pragma once

#include <sys/types.h>
#include <windows.h>

enum StandInKind { STAND_IN_FILE, STAND_IN_PROCESS, STAND_IN_THREAD, STAND_IN_JOB, STAND_IN_PORT };

struct StandInPort;

struct StandInObject {
  StandInKind kind;
  int fd;                      // STAND_IN_FILE; STAND_IN_PROCESS: its pidfd, or -1
  pid_t pid;                   // STAND_IN_PROCESS, STAND_IN_THREAD: the process
  BOOL ended;                  // STAND_IN_PROCESS: seen to end, exitCode is valid
  DWORD exitCode;              // STAND_IN_PROCESS: STILL_ACTIVE for a process not the layer's child
  FILETIME creationTime = {};  // STAND_IN_PROCESS
  StandInPort *port = nullptr;  // STAND_IN_PORT: its queue
};

// Hands out a handle for the object, which the handle owns from then on.
HANDLE MakeHandle(StandInObject *object);
// The object behind a handle of the given kind, or null with the last error
// set when the handle is not one that the layer handed out and that is
// still open.
StandInObject *ToStandInObject(HANDLE handle, StandInKind kind);
// Marks every open handle of the process as ended with that exit code,
// once the layer has reaped it, whichever handle (or none) the reaping
// came through.
void NoteProcessEnded(pid_t pid, DWORD exitCode);

// What closing a job, a port or a thread handle does, in jobs.cpp.
void CloseJob(StandInObject *job);
void ClosePort(StandInObject *port);
