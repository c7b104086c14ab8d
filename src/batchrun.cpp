// The batch run: the Windows directory and the uninstaller's command line,
// every entry run (or, in a dry run, shown) last line first, and the
// batch's outcome.
#include <stdio.h>
#include <string.h>

#include "batchuninst.h"

// How many of the lines that did not run the closing report names; the
// others are named by their own reports above it.
static const int LINES_NAMED_AT_END = 8;

// One batch over a loaded list: where the uninstaller is, the line in hand,
// and what became of the entries so far.
struct Batch {
  LPCSTR listPath;
  const Reports *reports;  // of the call, or null
  BOOL dryRun;             // lines are shown, not run
  HGLOBAL listBlock;       // the loaded list's memory
  LPCSTR list;             // its bytes, where lines are counted from
  LPCSTR firstLine;        // past a byte-order mark
  BOOL isUtf8;             // entries are converted to the ANSI code page
  ListScan scan;           // how the walk goes over the list's bytes
  LPCSTR windowsDirectory;
  CHAR programPath[PROGRAM_PATH_SIZE];
  LPCSTR lineStart;  // of the entry in hand
  DWORD lineNumber;  // of the entry in hand, counted from 1; 0 until a report needs it
  DWORD entryCount;
  DWORD runCount;
  DWORD notRunCount;
  DWORD linesNotRun[LINES_NAMED_AT_END];  // the first of them, last line first
};

// The number of the line in hand. Counting the lines before it takes a pass
// over the list, so it is done once, when the first report needs it; from
// then on the walk keeps the number as it goes back a line at a time.
static DWORD NumberLineInHand(Batch *batch) {
  if (!batch->lineNumber)
    batch->lineNumber = 1 + CountLineFeeds(batch->list, batch->lineStart, batch->scan);
  return batch->lineNumber;
}

// Whether the entry can be shown as it stands: no control characters.
static BOOL IsControl(CHAR c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

static BOOL IsPrintable(LPCSTR entry) {
  for (; *entry; ++entry)
    if (IsControl(*entry)) return FALSE;
  return TRUE;
}

static void NoteLineNotRun(Batch *batch) {
  if (batch->notRunCount < LINES_NAMED_AT_END)
    batch->linesNotRun[batch->notRunCount] = NumberLineInHand(batch);
  ++batch->notRunCount;
}

// The command line as the log and a dry run show it: control characters,
// which could forge or garble a line, as \xNN.
static LPCSTR ShowControls(LPCSTR commandLine, LPSTR shown) {
  CopyShowingControls(shown, commandLine, static_cast<DWORD>(lstrlenA(commandLine)), SCAN_BYTES);
  return shown;
}

// Starts the uninstaller for the entry and waits for its end; FALSE when it
// could not be started. The log gets the run's start, and its end with its
// exit code and how long it ran.
static BOOL LaunchAndWait(Batch *batch, LPSTR commandLine, LPCSTR entry) {
  // The log shows the command line in UTF-8, its control characters as \xNN.
  CHAR visible[4 * COMMAND_LINE_SIZE];
  CHAR shownBuffer[12 * COMMAND_LINE_SIZE];
  BOOL logged = batch->reports->log != nullptr;
  unsigned long line = logged ? static_cast<unsigned long>(NumberLineInHand(batch)) : 0;
  LPCSTR shownCommand =
      logged ? ShowAnsiText(ShowControls(commandLine, visible), shownBuffer, sizeof shownBuffer)
             : "";
  DWORD startedAt = GetTickCount();
  HANDLE process = LaunchUninstaller(batch->programPath, commandLine);
  if (!process) {
    DWORD error = GetLastError();
    // The entry is shown only where its bytes cannot garble the report.
    BOOL shown = IsPrintable(entry);
    CHAR shownProgram[3 * PROGRAM_PATH_SIZE];
    CHAR shownEntry[3 * ENTRY_SIZE];
    ReportSystemError(batch->reports, error,
                      "The uninstaller %s could not be started for line %lu%s%s%s of the "
                      "uninstall list %s; that line is not run:",
                      ShowAnsiText(batch->programPath, shownProgram, sizeof shownProgram),
                      static_cast<unsigned long>(NumberLineInHand(batch)), shown ? " (\"" : "",
                      shown ? ShowAnsiText(entry, shownEntry, sizeof shownEntry) : "",
                      shown ? "\")" : "", batch->listPath);
    return FALSE;
  }
  LogEvent(batch->reports, "line %lu: started %s", line, shownCommand);
  DWORD exitCode = 0;
  if (!WaitForUninstaller(process, &exitCode)) {
    ReportSystemError(batch->reports, GetLastError(),
                      "The wait for the uninstaller run of line %lu of the uninstall list %s "
                      "failed; the batch goes on without waiting for its end:",
                      static_cast<unsigned long>(NumberLineInHand(batch)), batch->listPath);
    return TRUE;
  }
  // Tick counts wrap after 49 days; their difference does not.
  DWORD milliseconds = GetTickCount() - startedAt;
  LogEvent(batch->reports, "line %lu: %s ended with exit code %lu after %lu.%03lu s", line,
           shownCommand, static_cast<unsigned long>(exitCode),
           static_cast<unsigned long>(milliseconds / 1000),
           static_cast<unsigned long>(milliseconds % 1000));
  return TRUE;
}

// A dry run's line: what would run, in the order it would run.
static BOOL ShowCommandLine(Batch *batch, LPCSTR commandLine) {
  WriteShownCommandLine(batch->reports->output, NumberLineInHand(batch), commandLine);
  return TRUE;
}

void ReportLineTooLong(DWORD lineNumber, LPCSTR listPath, const Reports *reports) {
  ReportToolError(reports,
                  "Line %lu of the uninstall list %s is longer than %d bytes; it is not run.",
                  static_cast<unsigned long>(lineNumber), listPath, ENTRY_SIZE - 1);
}

// Whether the entry's run started. An entry that does not fit the buffers
// is reported and skipped, never cut short.
static BOOL StartEntry(Batch *batch, LPCSTR entry, BOOL entryTooLong) {
  CHAR commandLine[COMMAND_LINE_SIZE];
  CHAR converted[ENTRY_SIZE];
  if (entryTooLong) {
    ReportLineTooLong(NumberLineInHand(batch), batch->listPath, batch->reports);
    return FALSE;
  }
  LPCSTR text = batch->isUtf8 ? ConvertEntry(entry, converted, NumberLineInHand(batch),
                                             batch->listPath, batch->reports)
                              : entry;
  if (!text) return FALSE;
  if (!ComposeCommandLine(commandLine, batch->windowsDirectory, text)) {
    ReportToolError(
        batch->reports,
        "The command line for line %lu of the uninstall list %s would be longer than %d "
        "characters; it is not run.",
        static_cast<unsigned long>(NumberLineInHand(batch)), batch->listPath,
        COMMAND_LINE_SIZE - 1);
    return FALSE;
  }
  if (batch->dryRun) return ShowCommandLine(batch, commandLine);
  return LaunchAndWait(batch, commandLine, text);
}

// Runs the uninstaller for one entry, waits for its end, and counts it.
static void RunEntry(Batch *batch, LPCSTR entry, BOOL entryTooLong) {
  ++batch->entryCount;
  if (StartEntry(batch, entry, entryTooLong))
    ++batch->runCount;
  else
    NoteLineNotRun(batch);
}

// Runs every entry, last line first; in a dry run, shows it.
static void RunEntries(Batch *batch, LPCSTR listEnd) {
  CHAR entry[UTF8_ENTRY_SIZE];
  const int entrySize = batch->isUtf8 ? UTF8_ENTRY_SIZE : ENTRY_SIZE;
  LPCSTR scanPosition = listEnd;
  do {
    BOOL entryTooLong = FALSE;
    LPCSTR lineStart =
        ReadPreviousEntry(batch->firstLine, scanPosition, entry, entrySize, &entryTooLong,
                          batch->scan);
    batch->lineStart = lineStart ? lineStart : batch->firstLine;
    if (batch->lineNumber) --batch->lineNumber;  // one line back from the last
    RunEntry(batch, entry, entryTooLong);
    scanPosition = lineStart;
  } while (scanPosition);
}

// Writes the numbers of the lines that did not run, lowest first, naming at
// most LINES_NAMED_AT_END of them.
static void ListLinesNotRun(LPSTR text, const Batch *batch) {
  DWORD named = batch->notRunCount < LINES_NAMED_AT_END ? batch->notRunCount : LINES_NAMED_AT_END;
  BOOL othersFollow = batch->notRunCount > named;
  for (DWORD i = 0; i < named; ++i) {
    LPCSTR separator = i == 0 ? "" : (i + 1 == named && !othersFollow) ? " and " : ", ";
    text += wsprintfA(text, "%s%lu", separator,
                      static_cast<unsigned long>(batch->linesNotRun[named - 1 - i]));
  }
  if (othersFollow)
    wsprintfA(text, " and %lu more, each reported above",
              static_cast<unsigned long>(batch->notRunCount - named));
}

// The closing line of a batch whose list is gone although some of its lines
// did not run: the caller learns here which uninstalls will never be done.
static void ReportLinesLost(const Batch *batch) {
  CHAR lines[LINES_NAMED_AT_END * 12 + 64];
  ListLinesNotRun(lines, batch);
  BOOL one = batch->notRunCount == 1;
  ReportToolError(
      batch->reports,
      "Of the %lu entries of the uninstall list %s, %lu ran and %lu did not: line%s %s. The list "
      "is deleted, so %s will not run again.",
      static_cast<unsigned long>(batch->entryCount), batch->listPath,
      static_cast<unsigned long>(batch->runCount), static_cast<unsigned long>(batch->notRunCount),
      one ? "" : "s", lines, one ? "it" : "they");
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

// A batch's outcome, once its lines have run and the list's end is known:
// the list is deleted if any of them ran, and kept whole if none did.
static BatchOutcome EndBatch(const Batch *batch, ListEnd end) {
  // A list whose runs all failed to start still holds every uninstall to do.
  if (batch->runCount == 0) {
    ReportToolError(
        batch->reports,
        "Not one uninstaller run could be started for the uninstall list %s, so it is kept.",
        batch->listPath);
    return OUTCOME_NOTHING_RAN;
  }
  if (end == LIST_KEPT) return OUTCOME_RAN_BUT_KEPT;
  if (end == LIST_DELETED) {
    PauseAt("list-deleted");
    if (batch->notRunCount > 0) ReportLinesLost(batch);
  }
  return batch->notRunCount > 0 ? OUTCOME_SOME_NOT_RUN : OUTCOME_ALL_RAN;
}

// Loads the list and finds its first line; null, after a report, when it
// cannot be run as it is.
static LPCSTR PrepareBatch(Batch *batch, HANDLE listFile, LPSTR windowsDirectory,
                           LPDWORD bytesRead) {
  if (!QueryWindowsDirectory(windowsDirectory, batch->listPath, batch->reports)) return nullptr;
  batch->windowsDirectory = windowsDirectory;
  ComposeProgramPath(batch->programPath, windowsDirectory);
  batch->scan = ChooseListScan();
  DWORD plainAscii = 0;
  batch->list = LoadListFile(listFile, batch->listPath, batch->reports, batch->scan, bytesRead,
                             &plainAscii, &batch->listBlock);
  if (!batch->list) return nullptr;
  batch->firstLine = FindFirstLine(batch->list, *bytesRead, plainAscii, batch->listPath,
                                   batch->reports, &batch->isUtf8);
  if (batch->firstLine && batch->dryRun && !IsUninstallerThere(batch)) batch->firstLine = nullptr;
  if (!batch->firstLine) UnloadListFile(batch->listBlock);
  return batch->firstLine;
}

BatchOutcome RunUninstallList(const GivenPath *listPath, BOOL dryRun, const Reports *reports) {
  CHAR windowsDirectory[WINDOWS_DIRECTORY_SIZE];
  DWORD bytesRead = 0;
  BatchOutcome refusal = OUTCOME_NOTHING_RAN;
  HANDLE listFile = OpenListFile(listPath, reports, &refusal);
  if (!listFile) return refusal;
  Batch batch = {};
  batch.listPath = listPath->shown;
  batch.reports = reports;
  batch.dryRun = dryRun;
  if (!PrepareBatch(&batch, listFile, windowsDirectory, &bytesRead)) {
    CloseListFile(listFile);
    return OUTCOME_NOTHING_RAN;
  }
  RunEntries(&batch, batch.list + bytesRead);
  ListEnd end = LIST_KEPT;
  DeletedList deleted = {};
  if (!dryRun && batch.runCount > 0)
    end = DeleteListFile(listFile, listPath, reports, batch.list, bytesRead, &deleted);
  BatchOutcome outcome = dryRun ? EndDryRun(&batch) : OUTCOME_NOTHING_RAN;
  UnloadListFile(batch.listBlock);
  // The mark that refuses a second batch goes only now, with the list gone;
  // and only with every handle to it closed does its deletion show.
  CloseListFile(listFile);
  if (dryRun) return outcome;
  if (end == LIST_DELETED) end = ConfirmListGone(&deleted, listPath, reports);
  return EndBatch(&batch, end);
}
