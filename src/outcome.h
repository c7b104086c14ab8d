// What became of a list: the outcome of a call with one.
#pragma once

#include <stdio.h>

#include "batchuninst.h"

// What became of a list, as the exit status tells it when a caller asks
// for it (--exit-codes). Every call with a list ends in one of these.
enum BatchOutcome {
  OUTCOME_ALL_RAN = 0,       // every line ran; the list is deleted
  OUTCOME_LIST_MISSING = 2,  // the list is not there: nothing to do
  OUTCOME_SOME_NOT_RUN = 3,  // some lines could not run; the list is deleted
  OUTCOME_NOTHING_RAN = 4,   // nothing ran and the list is kept as it was
  OUTCOME_RAN_BUT_KEPT = 5,  // lines ran but the list, or its record, is kept
  OUTCOME_LIST_TAKEN = 6,    // another batch has the list, or has finished it: nothing ran here
  // A run started a restart of the machine (its exit code, 1641): the batch
  // stopped there, and the list is kept with its progress record.
  OUTCOME_RESTART_STARTED = 1641,
  // Every line ran, and a run asked for a restart (its exit code, 3010).
  OUTCOME_RESTART_REQUIRED = 3010,
  // No list was given, or the command line is wrong otherwise.
  OUTCOME_WRONG_COMMAND_LINE = -1,
};

// One outcome: its exit status with --exit-codes (and in a dry run, which
// always ends so) and without, its line in the help text, and what the
// log's closing line says of it, in a batch and in a dry run (null where a
// dry run never ends so).
struct OutcomeRow {
  BatchOutcome outcome;
  int status;
  int statusWithout;
  LPCSTR helpLine;
  LPCSTR logText;
  LPCSTR dryRunText;
};
// The outcome's row; null for a value that is no outcome.
const OutcomeRow *FindOutcome(BatchOutcome outcome);
// The exit status that ends a call with the outcome.
int ExitStatusOf(BatchOutcome outcome, BOOL exitCodes, BOOL dryRun);
// What the log's closing line says of the outcome.
LPCSTR DescribeOutcome(BatchOutcome outcome, BOOL dryRun);
// The help's list of exit statuses, a line or two for each outcome.
void PrintOutcomes(FILE *out);
