// The wait for an uninstaller run's end: every process of its job, told by
// the job's port, with the hand-off bound and the time limit; the wait for
// a run that an earlier batch started; and the program a process runs.
#include "testhooks.h"
#include "uninstaller.h"

// Once the uninstaller itself has ended, the processes it leaves running
// get at most this long to end before the wait gives up on them. An
// uninstaller often hands its work to a copy of itself (to delete its own
// file) or to a helper, and ends at once: that work is part of the run, and
// the next run must not start before it is done. But a run may also leave
// a process that never ends, such as a shell it restarted: waiting for that
// would hold the batch for ever. Ten minutes covers any hand-off seen in
// practice; the processes still running then are left running (not killed:
// a shell is the user's) and named to the caller. A test build can shorten
// the bound through BATCHUNINST_HANDOFF_LIMIT_MS.
static const DWORD HANDOFF_LIMIT_MS = 10 * 60 * 1000;
// The exit code that processes ended at the time limit get: ERROR_TIMEOUT.
static const UINT TIMED_OUT_EXIT_CODE = 1460;
// How long a process ended by the wait is given to be gone: ending one is
// asynchronous, and the wait says that it has ended.
static const DWORD ENDING_WAIT_MS = 30 * 1000;
// How many processes of a run, besides the uninstaller, a wait keeps track
// of; beyond them it only counts.
static const DWORD TRACKED_PROCESSES = 128;

// The processes of a run that the wait knows to be running, besides the
// uninstaller: each with a handle to wait on where one could be opened.
struct RunProcesses {
  DWORD ids[TRACKED_PROCESSES];
  HANDLE handles[TRACKED_PROCESSES];
  DWORD count;
  DWORD heldCount;  // handles that are not null, at most MAXIMUM_WAIT_OBJECTS - 2
  DWORD untracked;  // told of, running, and beyond the table
};

// What a wait has learnt of its run.
struct RunWait {
  UninstallerRun *run;
  RunProcesses others;
  BOOL uninstallerEnded;
  DWORD uninstallerEndedAt;  // tick count
  BOOL allEnded;             // the port said that no process of the job is left
};

// Takes every message waiting for this thread, so that windows the thread
// owns keep answering while it waits.
static void DispatchWaitingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

static void ForgetProcess(RunProcesses *others, DWORD at) {
  if (others->handles[at]) {
    CloseHandle(others->handles[at]);
    --others->heldCount;
  }
  --others->count;
  others->ids[at] = others->ids[others->count];
  others->handles[at] = others->handles[others->count];
}

// A process the port told of: a handle to it, where there is room among
// those a wait can take (the uninstaller's included) and the system gives
// one, so that its end wakes the wait.
static void TrackProcess(RunProcesses *others, DWORD processId) {
  for (DWORD i = 0; i < others->count; ++i)
    if (others->ids[i] == processId) return;
  if (others->count == TRACKED_PROCESSES) {
    ++others->untracked;
    return;
  }
  HANDLE process = nullptr;
  if (others->heldCount < MAXIMUM_WAIT_OBJECTS - 2) {
    process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    // No process has that id any more: it has ended already.
    if (!process && GetLastError() == ERROR_INVALID_PARAMETER) return;
  }
  if (process) ++others->heldCount;
  others->ids[others->count] = processId;
  others->handles[others->count] = process;
  ++others->count;
}

static void TakeMessage(RunWait *wait, DWORD message, DWORD processId) {
  RunProcesses *others = &wait->others;
  if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
    wait->allEnded = TRUE;
  } else if (message == JOB_OBJECT_MSG_NEW_PROCESS) {
    if (processId != wait->run->processId) TrackProcess(others, processId);
  } else if (message == JOB_OBJECT_MSG_EXIT_PROCESS ||
             message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) {
    // The uninstaller's own end is seen on its handle.
    if (processId == wait->run->processId) return;
    for (DWORD i = 0; i < others->count; ++i) {
      if (others->ids[i] == processId) {
        ForgetProcess(others, i);
        return;
      }
    }
    if (others->untracked > 0) --others->untracked;
  }
}

// Takes the port's message, waiting up to the time given; FALSE, with the
// last error set, when the port failed rather than had none.
static BOOL TakeNextMessage(RunWait *wait, DWORD milliseconds, LPBOOL taken) {
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED overlapped = nullptr;
  *taken = GetQueuedCompletionStatus(wait->run->port, &message, &key, &overlapped, milliseconds);
  if (!*taken) return !overlapped && GetLastError() == WAIT_TIMEOUT;
  // The port is the run's alone; the process id comes in the overlapped field.
  TakeMessage(wait, message, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(overlapped)));
  return TRUE;
}

static BOOL TakeWaitingMessages(RunWait *wait) {
  for (BOOL taken = TRUE; taken;)
    if (!TakeNextMessage(wait, 0, &taken)) return FALSE;
  return TRUE;
}

static BOOL NoteUninstallerEnd(RunWait *wait) {
  wait->uninstallerEnded = TRUE;
  wait->uninstallerEndedAt = GetTickCount();
  return GetExitCodeProcess(wait->run->process, &wait->run->exitCode);
}

// Leaves the processes still running at the hand-off bound, naming them.
static RunEnd LeaveProcesses(RunWait *wait) {
  UninstallerRun *run = wait->run;
  RunProcesses *others = &wait->others;
  run->leftCount = others->count + others->untracked;
  for (DWORD i = 0; i < others->count && i < LEFT_PROCESSES_NAMED; ++i)
    run->leftIds[i] = others->ids[i];
  return RUN_ENDED_LEAVING_PROCESSES;
}

// Ends the process, and waits (no messages: it is a moment) until it has.
static BOOL EndProcess(HANDLE process) {
  if (!TerminateProcess(process, TIMED_OUT_EXIT_CODE)) return FALSE;
  DWORD woken = MsgWaitForMultipleObjects(1, &process, FALSE, ENDING_WAIT_MS, 0);
  if (woken == WAIT_TIMEOUT) SetLastError(WAIT_TIMEOUT);
  return woken == WAIT_OBJECT_0;
}

// Ends every process of the run at its time limit.
static RunEnd EndAtTimeLimit(RunWait *wait) {
  UninstallerRun *run = wait->run;
  if (!run->job) {
    if (!EndProcess(run->process)) return RUN_WAIT_FAILED;
  } else {
    if (!TerminateJobObject(run->job, TIMED_OUT_EXIT_CODE)) return RUN_WAIT_FAILED;
    // The job's end is the port's to tell: it ends as its last process does.
    for (DWORD waited = 0, since = GetTickCount(); !wait->allEnded;
         waited = GetTickCount() - since) {
      BOOL taken = FALSE;
      if (waited >= ENDING_WAIT_MS) {
        SetLastError(WAIT_TIMEOUT);
        return RUN_WAIT_FAILED;
      }
      if (!TakeNextMessage(wait, ENDING_WAIT_MS - waited, &taken)) return RUN_WAIT_FAILED;
    }
  }
  if (!wait->uninstallerEnded) run->exitCode = TIMED_OUT_EXIT_CODE;
  return RUN_TIMED_OUT;
}

// The time until the nearer of the two bounds, or 0 once one has passed.
static DWORD TimeToBound(const RunWait *wait, DWORD startedAt, DWORD timeLimit,
                         DWORD handOffLimit) {
  DWORD now = GetTickCount();
  DWORD left = INFINITE;
  if (timeLimit != INFINITE) {
    DWORD waited = now - startedAt;  // tick counts wrap; their difference does not
    left = waited >= timeLimit ? 0 : timeLimit - waited;
  }
  if (wait->uninstallerEnded && wait->run->job) {
    DWORD handedOff = now - wait->uninstallerEndedAt;
    DWORD handOffLeft = handedOff >= handOffLimit ? 0 : handOffLimit - handedOff;
    if (handOffLeft < left) left = handOffLeft;
  }
  return left;
}

// The wait itself. It sleeps on the handles of the processes it knows to
// run (the uninstaller's, and those the port told of) and on the thread's
// messages, and takes the port's messages after each wake; where it holds
// no handle though the port has not said that the job is empty, it sleeps
// on the port. Without a job it waits for the uninstaller alone.
static RunEnd WaitForRun(RunWait *wait, DWORD timeLimit) {
  UninstallerRun *run = wait->run;
  DWORD startedAt = GetTickCount();
  DWORD handOffLimit = TestSetting("BATCHUNINST_HANDOFF_LIMIT_MS", HANDOFF_LIMIT_MS);
  for (;;) {
    DWORD timeToBound = TimeToBound(wait, startedAt, timeLimit, handOffLimit);
    if (timeToBound == 0) {
      DWORD waited = GetTickCount() - startedAt;
      if (timeLimit != INFINITE && waited >= timeLimit) return EndAtTimeLimit(wait);
      return LeaveProcesses(wait);
    }
    HANDLE handles[MAXIMUM_WAIT_OBJECTS - 1];
    DWORD count = 0;
    if (!wait->uninstallerEnded) handles[count++] = run->process;
    for (DWORD i = 0; i < wait->others.count; ++i)
      if (wait->others.handles[i]) handles[count++] = wait->others.handles[i];
    if (count == 0) {
      BOOL taken = FALSE;
      if (!TakeNextMessage(wait, timeToBound, &taken)) return RUN_WAIT_FAILED;
    } else {
      DWORD woken = MsgWaitForMultipleObjects(count, handles, FALSE, timeToBound, QS_ALLINPUT);
      if (woken == WAIT_FAILED) return RUN_WAIT_FAILED;
      if (woken == WAIT_OBJECT_0 + count) {
        DispatchWaitingMessages();
      } else if (woken < WAIT_OBJECT_0 + count) {
        HANDLE ended = handles[woken - WAIT_OBJECT_0];
        if (ended == run->process) {
          if (!NoteUninstallerEnd(wait)) return RUN_WAIT_FAILED;
        } else {
          for (DWORD i = 0; i < wait->others.count; ++i)
            if (wait->others.handles[i] == ended) ForgetProcess(&wait->others, i);
        }
      }
    }
    if (run->job && !TakeWaitingMessages(wait)) return RUN_WAIT_FAILED;
    if (wait->allEnded) {
      if (!wait->uninstallerEnded && !GetExitCodeProcess(run->process, &run->exitCode))
        return RUN_WAIT_FAILED;
      return RUN_ENDED;
    }
    if (wait->uninstallerEnded && !run->job) return RUN_ENDED;
  }
}

RunEnd WaitForUninstaller(UninstallerRun *run, DWORD timeLimit) {
  RunWait wait = {};
  wait.run = run;
  RunEnd end = WaitForRun(&wait, timeLimit);
  DWORD error = GetLastError();
  for (DWORD i = 0; i < wait.others.count; ++i)
    if (wait.others.handles[i]) CloseHandle(wait.others.handles[i]);
  // The job no longer kills its processes as it closes: what runs goes on.
  ReleaseUninstaller(run);
  SetLastError(error);
  return end;
}

HANDLE OpenEarlierRun(DWORD processId, const FILETIME *startTime) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                               FALSE, processId);
  if (!process) {
    // No process has that id: the run has ended, and its process is gone.
    if (GetLastError() == ERROR_INVALID_PARAMETER) return nullptr;
    return INVALID_HANDLE_VALUE;
  }
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    DWORD error = GetLastError();
    CloseHandle(process);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // An id is used again once its process is gone: another creation time
  // means another process. A process that has ended, though its id still
  // names it (a handle to it is open, or nobody has reaped it yet), is gone
  // too: whether it finished its work cannot be told.
  BOOL same = created.dwLowDateTime == startTime->dwLowDateTime &&
              created.dwHighDateTime == startTime->dwHighDateTime;
  DWORD now = same ? MsgWaitForMultipleObjects(1, &process, FALSE, 0, 0) : WAIT_OBJECT_0;
  if (now == WAIT_TIMEOUT) return process;
  DWORD error = GetLastError();
  CloseHandle(process);
  if (now == WAIT_OBJECT_0) return nullptr;
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

RunEnd WaitForEarlierRun(HANDLE process, DWORD timeLimit, LPDWORD exitCode) {
  *exitCode = STILL_ACTIVE;
  DWORD startedAt = GetTickCount();
  RunEnd end = RUN_WAIT_FAILED;
  for (;;) {
    DWORD waited = GetTickCount() - startedAt;
    DWORD left = timeLimit == INFINITE ? INFINITE : waited >= timeLimit ? 0 : timeLimit - waited;
    DWORD woken =
        left == 0 ? WAIT_TIMEOUT : MsgWaitForMultipleObjects(1, &process, FALSE, left, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) {
      if (!GetExitCodeProcess(process, exitCode)) *exitCode = STILL_ACTIVE;
      end = RUN_ENDED;
      break;
    }
    if (woken == WAIT_OBJECT_0 + 1) {
      DispatchWaitingMessages();
      continue;
    }
    if (woken == WAIT_TIMEOUT) {
      if (EndProcess(process)) end = RUN_TIMED_OUT;
      break;
    }
    break;  // WAIT_FAILED
  }
  DWORD error = GetLastError();
  CloseHandle(process);
  SetLastError(error);
  return end;
}

LPWSTR QueryProcessProgram(DWORD processId, LPWSTR program, DWORD size) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return nullptr;
  BOOL named = QueryFullProcessImageNameW(process, 0, program, &size);
  DWORD error = GetLastError();
  CloseHandle(process);
  SetLastError(error);
  return named ? program : nullptr;
}
