// The one rule by which a step that someone holding a file can refuse for a
// moment is tried again.
#pragma once

#include "batchuninst.h"

struct Reports;

// One step under the rule: what it does, to which file, for the log, and
// its tries so far.
struct StepTries {
  LPCSTR step;  // "deleting", say
  LPCSTR what;  // "the uninstall list", say
  LPCSTR path;  // as reports show it
  const Reports *reports;
  DWORD tried;
};
// Whether the step, which has just failed, is to be tried again: after the
// log says so and the pause is over. The last error is kept.
BOOL TryAgain(StepTries *tries);
