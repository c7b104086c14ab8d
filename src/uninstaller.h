// The uninstaller: where it is, its command line, and a run of it held in
// a job, let go, and waited for to the end of its last process.
#pragma once

#include "batchuninst.h"

struct Reports;

// The uninstaller: where it is, and the command line of one run.
// Fills the buffer with the Windows directory, without a trailing backslash;
// listPath only names the list in a report.
LPSTR QueryWindowsDirectory(LPSTR directory, LPCSTR listPath, const Reports *reports);
LPSTR ComposeProgramPath(LPSTR programPath, LPCSTR windowsDirectory);
// The uninstaller's path, from the Windows directory; null, with nothing
// reported, where that cannot be found (a batch reports it, and runs nothing).
LPSTR FindProgramPath(LPSTR programPath);
// Null, with nothing written, when the command does not fit its buffer.
LPSTR ComposeCommandLine(LPSTR commandLine, LPCSTR windowsDirectory, LPCSTR entry);

// Uninstaller launch and wait. Neither reports anything itself: the batch
// run does, as only it knows which line of which list the run was for;
// failures leave the last error set.
//
// How many processes that a run left behind a wait names.
constexpr int LEFT_PROCESSES_NAMED = 8;
// One uninstaller run: the uninstaller and every process it starts, held in
// a job where the system allows one.
struct UninstallerRun {
  HANDLE process;  // the uninstaller itself
  HANDLE thread;   // its first thread, until resumed
  HANDLE job;      // null where the run has no job
  HANDLE port;     // the job's completion port
  DWORD processId;
  FILETIME startTime;  // the process's creation time, as GetProcessTimes gives it
  DWORD jobError;      // why the run has no job, or 0
  DWORD exitCode;      // the uninstaller's, once the wait has seen it end
  DWORD leftCount;     // processes of the run still running when the wait left them
  DWORD leftIds[LEFT_PROCESSES_NAMED];
};
// Starts the uninstaller suspended, in a job of its own where it can have
// one. FALSE, with the last error set, when it could not be started:
// nothing of it runs.
BOOL LaunchUninstaller(LPCSTR programPath, LPSTR commandLine, UninstallerRun *run);
// Lets a launched run go. FALSE, with the last error set, when it could
// not: the run is then ended and released, and never ran.
BOOL ResumeUninstaller(UninstallerRun *run);
// Ends a launched run that is not to go on (never resumed) and releases it.
void CancelUninstaller(UninstallerRun *run);
// Closes the run's handles, leaving whatever of it runs running; keeps the
// last error.
void ReleaseUninstaller(UninstallerRun *run);
enum RunEnd {
  RUN_ENDED,                    // every process of the run has ended
  RUN_ENDED_LEAVING_PROCESSES,  // the uninstaller ended; leftIds still ran at the hand-off bound
                                // and were left
  RUN_TIMED_OUT,                // the time limit passed; every process of the run was ended
  RUN_WAIT_FAILED,              // the wait failed (last error set); the run may still go on
};
// Waits, dispatching the thread's messages, for the run to end as RunEnd
// tells, with a limit in milliseconds from the wait's start (INFINITE for
// none); releases the run.
RunEnd WaitForUninstaller(UninstallerRun *run, DWORD timeLimit);
// The run that an earlier batch started, if that process still runs: null
// when it is gone (or the id now names another process, by its creation
// time); INVALID_HANDLE_VALUE, with the last error set, when that cannot be
// told.
HANDLE OpenEarlierRun(DWORD processId, const FILETIME *startTime);
// Waits for it as for a run (its own process only), and releases it;
// *exitCode gets its exit code, or STILL_ACTIVE where the system does not
// tell it.
RunEnd WaitForEarlierRun(HANDLE process, DWORD timeLimit, LPDWORD exitCode);
// The program file that a process runs, in the buffer of size characters;
// null, with the last error set, where the system does not tell it (the
// process has ended, say).
LPWSTR QueryProcessProgram(DWORD processId, LPWSTR program, DWORD size);
