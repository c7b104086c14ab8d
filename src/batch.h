// One batch over a loaded list, as the batch run (batchrun.cpp) and the
// run of each entry (batchentry.cpp) share it: where the uninstaller is,
// the line in hand, and what became of the entries so far.
#pragma once

#include "batchrun.h"
#include "linereader.h"
#include "progress.h"

// How many of the lines that did not run the closing report names; the
// others are named by their own reports above it.
constexpr int LINES_NAMED_AT_END = 8;
// How many runs that ended with an exit code other than 0 the log's
// closing lines name one by one.
constexpr int CODES_NAMED_AT_END = 32;

// Why a batch stopped before its walk reached the list's first line.
enum BatchStop {
  BATCH_GOES_ON,
  BATCH_STOPPED_FOR_RESTART,  // a run started a restart of the machine
  BATCH_STOPPED_UNRECORDED,   // a run could not be recorded, or an earlier one looked at
};

struct Batch {
  LPCSTR listPath;
  const Reports *reports;
  BOOL dryRun;        // lines are shown, not run
  DWORD timeLimit;    // of each run, in milliseconds; INFINITE for none
  HGLOBAL listBlock;  // the loaded list's memory
  LPCSTR list;        // its bytes, where lines are counted from
  LPCSTR firstLine;   // past a byte-order mark
  BOOL isUtf8;        // entries are converted to the ANSI code page
  ListScan scan;      // how the walk goes over the list's bytes
  LPCSTR windowsDirectory;
  CHAR programPath[PROGRAM_PATH_SIZE];
  // What every command line has before its entry: its length, and in a
  // dry run, that start as shown.
  DWORD commandStartLength;
  CHAR shownCommandStart[SHOWN_BYTES_PER_BYTE * COMMAND_LINE_SIZE];
  DWORD shownCommandStartLength;
  ProgressRecord *record;
  LPCSTR lineStart;  // of the entry in hand
  DWORD lineNumber;  // of the entry in hand, counted from 1; 0 until first needed
  DWORD entryCount;
  DWORD runCount;  // lines that ran, in this batch or an earlier one
  DWORD notRunCount;
  DWORD atLimitCount;                     // of those, runs ended at the time limit
  DWORD linesNotRun[LINES_NAMED_AT_END];  // the first of them, last line first
  BatchStop stop;
  DWORD stopLine;     // the line whose run the batch stopped at
  DWORD restartLine;  // the first line whose run asked for a restart, or 0
  DWORD restartCount;
  DWORD codeCount;  // runs that ended with an exit code other than 0
  DWORD codeLines[CODES_NAMED_AT_END];
  DWORD codes[CODES_NAMED_AT_END];
};

// The number of the line in hand.
DWORD NumberLineInHand(Batch *batch);
// Counts the line in hand among those that did not run.
void NoteLineNotRun(Batch *batch);
// The entry's run, or in a dry run its command line shown; how it went.
enum EntryResult {
  ENTRY_RAN,
  ENTRY_NOT_RUN,    // counted among the lines that did not run
  ENTRY_HELD_OVER,  // left for the next call: the batch stops
};
EntryResult RunEntry(Batch *batch, LPCSTR entry, DWORD entryLength, EntryFlaw flaw);
