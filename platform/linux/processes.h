// What the layer's process and job calls share: reaping the layer's
// children, so that every handle of a process and the job it is in learn
// of its end however it was reaped, and a process's creation time.
#pragma once

#include <sys/types.h>
#include <windows.h>

#include "handles.h"

// The exit code of a reaped process, as the layer gives it: its own, the
// shell's code for a signal that killed it (128 + the signal), or the code
// that TerminateProcess or TerminateJobObject gave a process they killed.
DWORD ExitCodeOf(pid_t pid, bool killed, int value);
// Notes the code that a process killed by the layer is to end with.
void NoteKilledWith(pid_t pid, DWORD exitCode);
// Notes a reaped child's end on its handles and to the job it was in.
void NoteReaped(pid_t pid, int status);
// Reaps the process if it is the layer's child and has ended, or learns
// that a process not its child has ended; blocks until it ends when waiting
// is asked for (options 0 rather than WNOHANG). FALSE with the last error
// set when that cannot be told.
BOOL ReapProcess(StandInObject *process, int options);
// The process's creation time as a FILETIME, from its start in
// /proc/<pid>/stat and the boot time in /proc/stat; FALSE when /proc cannot
// tell.
BOOL ReadCreationTime(pid_t pid, FILETIME *creationTime);
// A pidfd for the process (close-on-exec), or -1 with errno set.
int OpenPidfd(pid_t pid);
// Whether the pidfd's process is still there (running, or ended but not
// yet reaped): its pid then names no other process.
bool IsStillThere(int pidfd);
// Closes what holds a suspended process back: it reads end of file and
// ends without running anything.
void ForgetSuspended(pid_t pid);
