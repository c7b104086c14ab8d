// The outcomes of a call, one row each: what the exit status is with and
// without --exit-codes and in a dry run, the help's line, and what the
// log's closing line says. Help, the log and the exit status are all made
// from these rows.
#include "outcome.h"

#include <stdio.h>

// The exit status of every call with a list when the outcome is not asked for.
static const int BATCH_STATUS = 1;
// Where a dry run never ends so.
static const LPCSTR NOT_IN_A_DRY_RUN = nullptr;

static const OutcomeRow OUTCOMES[] = {
    {OUTCOME_ALL_RAN, 0, BATCH_STATUS, "every line ran; the list is deleted",
     "every line ran; the list is deleted",
     "a dry run: every line would run; nothing ran and the list is as it was"},
    {OUTCOME_LIST_MISSING, 2, BATCH_STATUS,
     "the list is not there (a batch already ran it, or a wrong path): nothing to do",
     "the list is not there: nothing to do", "the list is not there: nothing to do"},
    {OUTCOME_SOME_NOT_RUN, 3, BATCH_STATUS,
     "some lines could not run (named on standard error); the list is deleted, so\n"
     "they will not run again",
     "some lines could not run; the list is deleted, so they will not run again",
     "a dry run: some lines would not run; nothing ran and the list is as it was"},
    {OUTCOME_NOTHING_RAN, 4, BATCH_STATUS,
     "nothing ran and the list is kept as it was: fix the cause and call again",
     "nothing ran and the list is kept as it was",
     "a dry run: no line would run; nothing ran and the list is as it was"},
    {OUTCOME_RAN_BUT_KEPT, 5, BATCH_STATUS,
     "lines ran but the list is kept, or its progress record: read why (on\n"
     "standard error) before calling again",
     "lines ran but the list is kept, or its progress record: read why before calling again",
     NOT_IN_A_DRY_RUN},
    {OUTCOME_LIST_TAKEN, 6, BATCH_STATUS,
     "another batch has the list, or has finished it: nothing ran here",
     "another batch has the list, or has finished it: nothing ran here",
     "another batch has the list, or has finished it: nothing ran here"},
    {OUTCOME_RESTART_STARTED, 1641, BATCH_STATUS,
     "a run started a restart of the machine: the batch stopped there, and the\n"
     "next call goes on with the lines not yet run",
     "a run started a restart of the machine: the batch stopped there, and the list is "
     "kept with its progress record for the next call to go on",
     NOT_IN_A_DRY_RUN},
    {OUTCOME_RESTART_REQUIRED, 3010, BATCH_STATUS,
     "every line ran; the list is deleted; a run asked for a restart",
     "every line ran; the list is deleted; a run asked for a restart of the machine",
     NOT_IN_A_DRY_RUN},
    {OUTCOME_WRONG_COMMAND_LINE, -1, -1, "the command line is wrong", "the command line is wrong",
     "the command line is wrong"},
};

const OutcomeRow *FindOutcome(BatchOutcome outcome) {
  for (const OutcomeRow &row : OUTCOMES)
    if (row.outcome == outcome) return &row;
  return nullptr;
}

int ExitStatusOf(BatchOutcome outcome, BOOL exitCodes, BOOL dryRun) {
  const OutcomeRow *row = FindOutcome(outcome);
  return exitCodes || dryRun ? row->status : row->statusWithout;
}

LPCSTR DescribeOutcome(BatchOutcome outcome, BOOL dryRun) {
  const OutcomeRow *row = FindOutcome(outcome);
  return dryRun && row->dryRunText ? row->dryRunText : row->logText;
}

void PrintOutcomes(FILE *out) {
  for (const OutcomeRow &row : OUTCOMES) {
    fprintf(out, "%4d  ", row.status);
    // A help line that runs on goes on under its first word.
    for (LPCSTR at = row.helpLine; *at; ++at) {
      fputc(*at, out);
      if (*at == '\n') fputs("      ", out);
    }
    fputc('\n', out);
  }
}
