// The batch run: the Windows directory and the uninstaller's command line,
// every entry run (or, in a dry run, shown) last line first, and the
// batch's outcome.
#include <stdio.h>
#include <string.h>

#include "batch.h"
#include "listend.h"
#include "listfile.h"
#include "outputbuffer.h"
#include "reports.h"
#include "testhooks.h"
#include "uninstaller.h"

DWORD NumberLineInHand(Batch *batch) {
  // Counting the lines before it takes a pass over the list, so it is done
  // once, when the first line needs it; from then on the walk keeps the
  // number as it goes back a line at a time.
  if (!batch->lineNumber)
    batch->lineNumber = 1 + CountLineFeeds(batch->list, batch->lineStart, batch->scan);
  return batch->lineNumber;
}

void NoteLineNotRun(Batch *batch) {
  if (batch->notRunCount < LINES_NAMED_AT_END)
    batch->linesNotRun[batch->notRunCount] = NumberLineInHand(batch);
  ++batch->notRunCount;
}

// Runs every entry, last line first, until the batch stops; in a dry run,
// shows them.
static void RunEntries(Batch *batch, LPCSTR listEnd) {
  CHAR entry[UTF8_ENTRY_SIZE];
  const int entrySize = batch->isUtf8 ? UTF8_ENTRY_SIZE : ENTRY_SIZE;
  LPCSTR scanPosition = FindLinesEnd(batch->firstLine, listEnd);
  do {
    EntryFlaw flaw = ENTRY_SOUND;
    DWORD entryLength = 0;
    LPCSTR lineStart = ReadPreviousEntry(batch->firstLine, scanPosition, entry, entrySize, &flaw,
                                         &entryLength, batch->scan);
    batch->lineStart = lineStart ? lineStart : batch->firstLine;
    if (batch->lineNumber) --batch->lineNumber;  // one line back from the last
    ++batch->entryCount;
    switch (RunEntry(batch, entry, entryLength, flaw)) {
      case ENTRY_RAN:
        ++batch->runCount;
        break;
      case ENTRY_NOT_RUN:
        NoteLineNotRun(batch);
        break;
      case ENTRY_HELD_OVER:
        break;
    }
    scanPosition = lineStart;
  } while (scanPosition && batch->stop == BATCH_GOES_ON);
}

// Writes line numbers, lowest first, naming at most LINES_NAMED_AT_END of
// total; lines holds the first of them in walk order, last line first.
static void ListLineNumbers(LPSTR text, const DWORD *lines, DWORD total, LPCSTR othersAre) {
  DWORD named = total < LINES_NAMED_AT_END ? total : LINES_NAMED_AT_END;
  BOOL othersFollow = total > named;
  for (DWORD i = 0; i < named; ++i) {
    LPCSTR separator = i == 0 ? "" : (i + 1 == named && !othersFollow) ? " and " : ", ";
    text += wsprintfA(text, "%s%lu", separator, static_cast<unsigned long>(lines[named - 1 - i]));
  }
  if (othersFollow)
    wsprintfA(text, " and %lu more%s", static_cast<unsigned long>(total - named), othersAre);
}

static void ListLinesNotRun(LPSTR text, const Batch *batch) {
  ListLineNumbers(text, batch->linesNotRun, batch->notRunCount, ", each reported above");
}

// Says, before the walk, which lines an earlier batch of the list that did
// not finish has run or ended at its time limit: none of them runs again.
static void ReportEarlierBatch(const Batch *batch, LineProgress progress, LPCSTR one, LPCSTR many) {
  const ProgressRecord *record = batch->record;
  DWORD lines[LINES_NAMED_AT_END];
  DWORD total = 0;
  for (DWORD i = 0; i < record->lineCount; ++i) {
    if (record->lines[i].progress != progress) continue;
    if (total < LINES_NAMED_AT_END) lines[total] = record->lines[i].line;
    ++total;
  }
  if (total == 0) return;
  CHAR numbers[LINES_NAMED_AT_END * 12 + 64];
  ListLineNumbers(numbers, lines, total, "");
  CHAR started[TIME_STAMP_SIZE];
  CHAR shownRecord[3 * MAX_PATH];
  ReportToolError(batch->reports,
                  "Line%s %s of the uninstall list %s %s in an earlier batch (process %lu, "
                  "started %s) that did not finish, as its progress record %s says; %s not run "
                  "again.",
                  total == 1 ? "" : "s", numbers, batch->listPath, total == 1 ? one : many,
                  static_cast<unsigned long>(record->earlierProcessId),
                  FormatTimeStamp(&record->earlierStart, started),
                  ShowProgressPath(record, shownRecord, sizeof shownRecord),
                  total == 1 ? "it is" : "they are");
}

// The log's closing lines: every run that ended with an exit code other
// than 0, with its line. A code of 0xC0000000 and above, an exception that
// ended the process, is given in hex too, as Windows shows one.
static void LogExitCodes(const Batch *batch) {
  DWORD named = batch->codeCount < CODES_NAMED_AT_END ? batch->codeCount : CODES_NAMED_AT_END;
  for (DWORD i = 0; i < named; ++i) {
    CHAR hex[16] = "";
    if (batch->codes[i] >= 0xC0000000u)
      wsprintfA(hex, " (0x%08lX)", static_cast<unsigned long>(batch->codes[i]));
    LogEvent(batch->reports, "line %lu ended with exit code %lu%s",
             static_cast<unsigned long>(batch->codeLines[i]),
             static_cast<unsigned long>(batch->codes[i]), hex);
  }
  if (batch->codeCount > named)
    LogEvent(batch->reports,
             "and %lu more runs ended with an exit code other than 0, each in its line's end above",
             static_cast<unsigned long>(batch->codeCount - named));
}

// The closing line of a batch some of whose lines did not run: the caller
// learns here which uninstalls will never be done, or, where the list is
// kept, which it still holds.
static void ReportLinesNotRun(const Batch *batch, BOOL listGone) {
  CHAR lines[LINES_NAMED_AT_END * 12 + 64];
  ListLinesNotRun(lines, batch);
  BOOL one = batch->notRunCount == 1;
  ReportToolError(
      batch->reports,
      "Of the %lu entries of the uninstall list %s, %lu ran and %lu did not: line%s %s. %s",
      static_cast<unsigned long>(batch->entryCount), batch->listPath,
      static_cast<unsigned long>(batch->runCount), static_cast<unsigned long>(batch->notRunCount),
      one ? "" : "s", lines,
      !listGone ? "The list is not deleted, as said above."
      : one     ? "The list is deleted, so it will not run again."
                : "The list is deleted, so they will not run again.");
}

// The closing line of a dry run in which some lines would not run.
static void ReportLinesThatWouldNotRun(const Batch *batch) {
  CHAR lines[LINES_NAMED_AT_END * 12 + 64];
  ListLinesNotRun(lines, batch);
  ReportToolError(batch->reports,
                  "Of the %lu entries of the uninstall list %s, %lu would run and %lu would not: "
                  "line%s %s. This was a dry run: nothing is run and the list is left as it is.",
                  static_cast<unsigned long>(batch->entryCount), batch->listPath,
                  static_cast<unsigned long>(batch->runCount),
                  static_cast<unsigned long>(batch->notRunCount),
                  batch->notRunCount == 1 ? "" : "s", lines);
}

// Whether the uninstaller is there to be started: a dry run starts nothing,
// so it looks; a batch finds out by starting it.
static BOOL IsUninstallerThere(const Batch *batch) {
  DWORD attributes = GetFileAttributesA(batch->programPath);
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return TRUE;
  DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_ACCESS_DENIED;
  CHAR shownProgram[3 * PROGRAM_PATH_SIZE];
  ReportSystemError(batch->reports, error,
                    "The uninstaller %s is not there, so not one line of the uninstall list %s "
                    "would run. This was a dry run: nothing is run and the list is left as it is:",
                    ShowAnsiText(batch->programPath, shownProgram, sizeof shownProgram),
                    batch->listPath);
  return FALSE;
}

// A dry run's outcome, once its lines have been shown.
static BatchOutcome EndDryRun(const Batch *batch) {
  if (batch->record->finished) return OUTCOME_LIST_TAKEN;
  if (batch->runCount == 0) {
    ReportToolError(batch->reports,
                    "Not one line of the uninstall list %s would run. This was a dry run: "
                    "nothing is run and the list is left as it is.",
                    batch->listPath);
    return OUTCOME_NOTHING_RAN;
  }
  if (batch->notRunCount == 0) return OUTCOME_ALL_RAN;
  ReportLinesThatWouldNotRun(batch);
  return OUTCOME_SOME_NOT_RUN;
}

// The end of a batch that a run's restart of the machine stopped.
static BatchOutcome EndForRestart(const Batch *batch) {
  CHAR shownRecord[3 * MAX_PATH];
  CHAR next[64] = "every line has run, and the next call ends the list";
  if (batch->stopLine > 1)
    wsprintfA(next, "the next call goes on with line %lu",
              static_cast<unsigned long>(batch->stopLine - 1));
  ReportToolError(batch->reports,
                  "The uninstaller run of line %lu of the uninstall list %s started a restart of "
                  "the machine (exit code 1641), so the batch stops for the restart: no further "
                  "run starts. The list is kept with its progress record %s; %s.",
                  static_cast<unsigned long>(batch->stopLine), batch->listPath,
                  ShowProgressPath(batch->record, shownRecord, sizeof shownRecord), next);
  return OUTCOME_RESTART_STARTED;
}

// Says which line asked for a restart, once every line has had its run.
static void ReportRestartRequired(const Batch *batch) {
  CHAR others[48] = "";
  if (batch->restartCount > 1)
    wsprintfA(others, " (and %lu more line%s)", static_cast<unsigned long>(batch->restartCount - 1),
              batch->restartCount == 2 ? "" : "s");
  ReportToolError(batch->reports,
                  "Line %lu%s of the uninstall list %s asked for a restart (exit code 3010): the "
                  "machine must be restarted to finish the uninstall.",
                  static_cast<unsigned long>(batch->restartLine), others, batch->listPath);
}

// Says that an earlier batch walked the whole list: nothing of it runs
// again, and a batch only deletes it.
static void ReportFinishedEarlier(const Batch *batch) {
  const ProgressRecord *record = batch->record;
  CHAR started[TIME_STAMP_SIZE];
  CHAR shownRecord[3 * MAX_PATH];
  ReportToolError(batch->reports,
                  "The uninstall list %s was finished by an earlier batch (process %lu, started "
                  "%s), as its progress record %s says; nothing of it runs again%s.",
                  batch->listPath, static_cast<unsigned long>(record->earlierProcessId),
                  FormatTimeStamp(&record->earlierStart, started),
                  ShowProgressPath(record, shownRecord, sizeof shownRecord),
                  batch->dryRun
                      ? ". This was a dry run: nothing is run and the list is left as it is"
                      : ", and this batch deletes it");
}

// A batch's outcome, once its lines have run and the list's end is known:
// the list is deleted if any of them ran, and kept whole if none did.
// recordLeft: its progress record stayed in its folder against the end's intent.
static BatchOutcome EndBatch(const Batch *batch, ListEnd end, BOOL recordLeft) {
  if (batch->stop == BATCH_STOPPED_FOR_RESTART) return EndForRestart(batch);
  if (batch->stop == BATCH_STOPPED_UNRECORDED)
    return batch->runCount == 0 ? OUTCOME_NOTHING_RAN : OUTCOME_RAN_BUT_KEPT;
  if (batch->record->finished) return OUTCOME_LIST_TAKEN;
  // A list none of whose runs started, or ran to its end, still holds every
  // uninstall to do.
  if (batch->runCount == 0) {
    ReportToolError(batch->reports,
                    batch->atLimitCount == 0
                        ? "Not one uninstaller run could be started for the uninstall list %s, so "
                          "it is kept."
                        : "Not one uninstaller run for the uninstall list %s could be started or "
                          "ended within its time limit, so it is kept.",
                    batch->listPath);
    return OUTCOME_NOTHING_RAN;
  }
  if (batch->restartLine) ReportRestartRequired(batch);
  BOOL gone = end == LIST_DELETED || end == LIST_REPLACED;
  if (gone) PauseAt("list-deleted");
  if (batch->notRunCount > 0) ReportLinesNotRun(batch, gone);
  if (!gone || recordLeft) return OUTCOME_RAN_BUT_KEPT;
  if (batch->notRunCount > 0) return OUTCOME_SOME_NOT_RUN;
  return batch->restartLine ? OUTCOME_RESTART_REQUIRED : OUTCOME_ALL_RAN;
}

// Loads the list, finds its first line and reads its progress record;
// null, after a report, when it cannot be run as it is.
static LPCSTR PrepareBatch(Batch *batch, HANDLE listFile, const GivenPath *listPath,
                           LPSTR windowsDirectory, LPDWORD bytesRead) {
  if (!QueryWindowsDirectory(windowsDirectory, batch->listPath, batch->reports)) return nullptr;
  batch->windowsDirectory = windowsDirectory;
  ComposeProgramPath(batch->programPath, windowsDirectory);
  // A command line with an empty entry ends in its two quotes: before the
  // second is what every command line starts with.
  CHAR commandLine[COMMAND_LINE_SIZE];
  ComposeCommandLine(commandLine, windowsDirectory, "");
  batch->commandStartLength = static_cast<DWORD>(strlen(commandLine)) - 1;
  batch->shownCommandStartLength = static_cast<DWORD>(
      CopyShowingControls(batch->shownCommandStart, sizeof batch->shownCommandStart, commandLine,
                          batch->commandStartLength, GetACP(), SCAN_BYTES) -
      batch->shownCommandStart);
  batch->scan = ChooseListScan();
  DWORD plainAscii = 0;
  batch->list = LoadListFile(listFile, batch->listPath, batch->reports, batch->scan, bytesRead,
                             &plainAscii, &batch->listBlock);
  if (!batch->list) return nullptr;
  batch->firstLine = FindFirstLine(batch->list, *bytesRead, plainAscii, batch->listPath,
                                   batch->reports, &batch->isUtf8);
  if (batch->firstLine && IsProgressRecord(batch->list, *bytesRead)) {
    ReportToolError(batch->reports,
                    "The file %s is a progress record of this tool, not an uninstall list; "
                    "nothing is run.",
                    batch->listPath);
    batch->firstLine = nullptr;
  }
  if (batch->firstLine && batch->dryRun && !IsUninstallerThere(batch)) batch->firstLine = nullptr;
  if (batch->firstLine && !OpenProgressRecord(batch->record, listFile, listPath, batch->list,
                                              *bytesRead, batch->dryRun, batch->reports))
    batch->firstLine = nullptr;
  if (!batch->firstLine) UnloadListFile(batch->listBlock);
  return batch->firstLine;
}

// Deletes the list whose batch walked it whole, its record first told that
// the batch is done, so that no call runs it again should it outlast its
// deletion.
static ListEnd DeleteListThatRan(const Batch *batch, HANDLE listFile, const GivenPath *listPath,
                                 DWORD size, DeletedList *deleted) {
  if (!batch->record->finished && !RecordBatchDone(batch->record)) {
    DWORD error = GetLastError();
    CHAR shownRecord[3 * MAX_PATH];
    ReportSystemError(batch->reports, error,
                      "The end of the batch could not be written to the progress record %s; "
                      "should the uninstall list %s outlast its deletion, a new call on it "
                      "would run the lines that the record does not show as run:",
                      ShowProgressPath(batch->record, shownRecord, sizeof shownRecord),
                      batch->listPath);
  }
  return DeleteListFile(listFile, listPath, batch->reports, batch->list, size, deleted);
}

BatchOutcome RunUninstallList(const GivenPath *listPath, const BatchOptions *options,
                              const Reports *reports) {
  CHAR windowsDirectory[WINDOWS_DIRECTORY_SIZE];
  DWORD bytesRead = 0;
  BatchOutcome refusal = OUTCOME_NOTHING_RAN;
  HANDLE listFile = OpenListFile(listPath, reports, &refusal);
  if (!listFile) return refusal;
  // The record's path alone takes 64 KiB: it lives beside the batch, not in it.
  ProgressRecord record;
  Batch batch = {};
  batch.listPath = listPath->shown;
  batch.reports = reports;
  batch.dryRun = options->dryRun;
  batch.timeLimit = options->timeLimit;
  batch.record = &record;
  if (!PrepareBatch(&batch, listFile, listPath, windowsDirectory, &bytesRead)) {
    CloseListFile(listFile);
    return OUTCOME_NOTHING_RAN;
  }
  if (record.finished) {
    ReportFinishedEarlier(&batch);
  } else {
    ReportEarlierBatch(&batch, LINE_ENDED, "ran", "ran");
    ReportEarlierBatch(&batch, LINE_AT_LIMIT, "was ended at its time limit",
                       "were ended at their time limit");
    RunEntries(&batch, batch.list + bytesRead);
  }
  BOOL walked = batch.stop == BATCH_GOES_ON;
  BOOL endsList = !batch.dryRun && walked && (record.finished || batch.runCount > 0);
  ListEnd end = LIST_KEPT;
  DeletedList deleted = {};
  if (endsList) end = DeleteListThatRan(&batch, listFile, listPath, bytesRead, &deleted);
  // Deleted, and still held through the list's own handle.
  if (end == LIST_DELETED) PauseAt("list-deletion-taken");
  // The record stays beside a list that it still describes, and for a
  // batch that stopped, for the next call to go on from; a batch that
  // walked the whole list without running a line has no use for it. Beside
  // a list deleted, it goes only once the list is seen gone.
  BOOL deleteRecord = endsList ? end != LIST_KEPT : !batch.dryRun && walked;
  BOOL recordLeft = end != LIST_DELETED && !CloseProgressRecord(&record, deleteRecord, reports);
  BatchOutcome outcome = batch.dryRun ? EndDryRun(&batch) : OUTCOME_NOTHING_RAN;
  UnloadListFile(batch.listBlock);
  // The mark that refuses a second batch goes only now, with the list gone;
  // and only with every handle to it closed does its deletion show.
  CloseListFile(listFile);
  if (batch.dryRun) return outcome;
  if (end == LIST_DELETED) {
    end = ConfirmListGone(&deleted, listPath, reports);
    recordLeft = !CloseProgressRecord(&record, end != LIST_KEPT, reports);
  }
  outcome = EndBatch(&batch, end, recordLeft);
  LogExitCodes(&batch);
  return outcome;
}
