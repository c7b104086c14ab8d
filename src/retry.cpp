// The one rule by which each step that someone holding a file of the
// batch's can refuse for a moment (a virus scanner, an indexer, a backup, a
// reader that does not share deletion, a second batch looking at it) is
// tried again: the list's open for deletion, its moves aside and back, its
// deletion, and its progress record's. What such a holder gives: a sharing
// or lock violation, or access denied, which some scanners give while they
// hold a file. A step is tried at most RETRY_TRIES times, the pause before
// each new try RETRY_PAUSE_MS longer than the last (10, 20, ... 190 ms:
// about 2 s in all), and each try again is logged. A test build may shorten
// both.
#include "retry.h"

#include "reports.h"
#include "testhooks.h"

static const DWORD RETRY_TRIES = 20;
static const DWORD RETRY_PAUSE_MS = 10;

static BOOL IsTransientError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

BOOL TryAgain(StepTries *tries) {
  DWORD error = GetLastError();
  const DWORD most = TestSetting("BATCHUNINST_DELETION_TRIES", RETRY_TRIES);
  if (!IsTransientError(error) || ++tries->tried >= most) return FALSE;
  DWORD pause = TestSetting("BATCHUNINST_DELETION_PAUSE_MS", RETRY_PAUSE_MS) * tries->tried;
  LogEvent(tries->reports, "%s %s %s was refused (system error %lu): try %lu of %lu in %lu ms",
           tries->step, tries->what, tries->path, static_cast<unsigned long>(error),
           static_cast<unsigned long>(tries->tried + 1), static_cast<unsigned long>(most),
           static_cast<unsigned long>(pause));
  PauseAt("list-deletion-refused");
  Sleep(pause);
  SetLastError(error);
  return TRUE;
}
