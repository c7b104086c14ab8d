// The run of one entry: what the progress record says of its line, the
// uninstaller started for it with its start recorded, the wait for the run's
// end with its end recorded, and the reports of each; in a dry run, the
// command line shown instead.
#include <string.h>

#include "batch.h"
#include "outputbuffer.h"
#include "reports.h"
#include "testhooks.h"
#include "uninstaller.h"

// Exit codes by which a run tells that the machine must restart, as
// Windows Installer and the tools that deploy software read them.
static const DWORD EXIT_RESTART_STARTED = 1641;   // ERROR_SUCCESS_REBOOT_INITIATED
static const DWORD EXIT_RESTART_REQUIRED = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED

// A time limit as reports give it: "2 s", "1.500 s".
static LPSTR ShowTimeLimit(DWORD milliseconds, LPSTR shown) {
  if (milliseconds % 1000 == 0)
    wsprintfA(shown, "%lu s", static_cast<unsigned long>(milliseconds / 1000));
  else
    wsprintfA(shown, "%lu.%03lu s", static_cast<unsigned long>(milliseconds / 1000),
              static_cast<unsigned long>(milliseconds % 1000));
  return shown;
}

// Notes a run's exit code for the batch's closing lines.
static void NoteExitCode(Batch *batch, DWORD line, DWORD exitCode) {
  if (exitCode == 0) return;
  if (batch->codeCount < CODES_NAMED_AT_END) {
    batch->codeLines[batch->codeCount] = line;
    batch->codes[batch->codeCount] = exitCode;
  }
  ++batch->codeCount;
  if (exitCode == EXIT_RESTART_REQUIRED && batch->restartCount++ == 0) batch->restartLine = line;
}

// The progress record cannot take the line: the batch stops here, and the
// list is kept for the next call.
static void StopUnrecorded(Batch *batch, DWORD error, DWORD line, LPCSTR what) {
  CHAR shownRecord[3 * MAX_PATH];
  ReportSystemError(batch->reports, error,
                    "The progress record %s could not be written: line %lu of the uninstall list "
                    "%s %s. The batch stops here and the list is kept:",
                    ShowProgressPath(batch->record, shownRecord, sizeof shownRecord),
                    static_cast<unsigned long>(line), batch->listPath, what);
  batch->stop = BATCH_STOPPED_UNRECORDED;
  batch->stopLine = line;
}

// A run that has ended: its end recorded and noted; a restart started by
// it stops the batch.
static EntryResult EndRunOfLine(Batch *batch, DWORD line, DWORD exitCode) {
  NoteExitCode(batch, line, exitCode);
  if (!batch->dryRun && !RecordRunEnd(batch->record, line, exitCode)) {
    StopUnrecorded(batch, GetLastError(), line,
                   "ran, but its end is not recorded, so the next call would run it again");
    return ENTRY_RAN;
  }
  PauseAt("run-end-recorded");
  if (exitCode == EXIT_RESTART_STARTED) {
    batch->stop = BATCH_STOPPED_FOR_RESTART;
    batch->stopLine = line;
  }
  return ENTRY_RAN;
}

// A run ended at the time limit counts as not run.
static EntryResult EndRunAtLimit(Batch *batch, DWORD line) {
  CHAR limit[32];
  ReportToolError(batch->reports,
                  "The uninstaller run of line %lu of the uninstall list %s did not end within %s; "
                  "it was ended and counts as not run.",
                  static_cast<unsigned long>(line), batch->listPath,
                  ShowTimeLimit(batch->timeLimit, limit));
  ++batch->atLimitCount;
  if (!RecordRunAtLimit(batch->record, line)) {
    StopUnrecorded(batch, GetLastError(), line,
                   "was ended at the time limit, but that is not recorded, so the next call would "
                   "run it again");
    return ENTRY_HELD_OVER;
  }
  return ENTRY_NOT_RUN;
}

// Names, in the log, the processes that a run left running, each with its
// program where the system tells it.
static void LogLeftProcesses(Batch *batch, const UninstallerRun *run, DWORD line) {
  DWORD named = run->leftCount < LEFT_PROCESSES_NAMED ? run->leftCount : LEFT_PROCESSES_NAMED;
  LogEvent(batch->reports,
           "line %lu: the uninstaller ended, but %lu process%s that it started still ran when "
           "the wait for them ended; %s left running",
           static_cast<unsigned long>(line), static_cast<unsigned long>(run->leftCount),
           run->leftCount == 1 ? "" : "es", run->leftCount == 1 ? "it is" : "they are");
  for (DWORD i = 0; i < named; ++i) {
    WCHAR program[MAX_PATH];
    CHAR shown[3 * MAX_PATH];
    BOOL known = QueryProcessProgram(run->leftIds[i], program, MAX_PATH) != nullptr;
    LogEvent(batch->reports, "line %lu: left running: process %lu, %s",
             static_cast<unsigned long>(line), static_cast<unsigned long>(run->leftIds[i]),
             known ? ShowWideText(program, shown, sizeof shown) : "its program not known");
  }
  if (run->leftCount > named)
    LogEvent(batch->reports, "line %lu: left running: %lu more processes",
             static_cast<unsigned long>(line), static_cast<unsigned long>(run->leftCount - named));
}

static void ReportNotStarted(Batch *batch, DWORD error, LPCSTR entry) {
  CHAR shownProgram[SHOWN_BYTES_PER_BYTE * PROGRAM_PATH_SIZE];
  CHAR shownEntry[SHOWN_BYTES_PER_BYTE * ENTRY_SIZE];
  ReportSystemError(batch->reports, error,
                    "The uninstaller %s could not be started for line %lu (\"%s\") of the "
                    "uninstall list %s; that line is not run:",
                    ShowAnsiText(batch->programPath, shownProgram, sizeof shownProgram),
                    static_cast<unsigned long>(NumberLineInHand(batch)),
                    ShowAnsiText(entry, shownEntry, sizeof shownEntry), batch->listPath);
}

// Starts the uninstaller for the entry, its start recorded before it runs,
// and waits for the run's end. The log gets the run's start, and its end
// with its exit code and how long it ran.
static EntryResult LaunchAndWait(Batch *batch, LPSTR commandLine, LPCSTR entry) {
  // The log shows the command line in UTF-8, its control characters
  // escaped; without a log it is not made.
  CHAR shownBuffer[SHOWN_BYTES_PER_BYTE * COMMAND_LINE_SIZE];
  LPCSTR shownCommand =
      batch->reports->log ? ShowAnsiText(commandLine, shownBuffer, sizeof shownBuffer) : "";
  DWORD line = NumberLineInHand(batch);
  DWORD startedAt = GetTickCount();
  UninstallerRun run;
  if (!LaunchUninstaller(batch->programPath, commandLine, &run)) {
    ReportNotStarted(batch, GetLastError(), entry);
    return ENTRY_NOT_RUN;
  }
  if (!RecordRunStart(batch->record, line, run.processId, &run.startTime)) {
    DWORD error = GetLastError();
    CancelUninstaller(&run);
    StopUnrecorded(batch, error, line, "is not run, and the next call starts with it");
    return ENTRY_HELD_OVER;
  }
  PauseAt("run-recorded");
  if (!ResumeUninstaller(&run)) {
    ReportNotStarted(batch, GetLastError(), entry);
    return ENTRY_NOT_RUN;
  }
  if (run.jobError)
    LogEvent(batch->reports,
             "line %lu: the run has no job of its own (system error %lu; a job that this batch "
             "runs in may forbid one): the wait is for the uninstaller alone, not for processes "
             "it starts",
             static_cast<unsigned long>(line), static_cast<unsigned long>(run.jobError));
  LogEvent(batch->reports, "line %lu: started %s", static_cast<unsigned long>(line), shownCommand);
  RunEnd end = WaitForUninstaller(&run, batch->timeLimit);
  if (end == RUN_WAIT_FAILED) {
    ReportSystemError(batch->reports, GetLastError(),
                      "The wait for the uninstaller run of line %lu of the uninstall list %s "
                      "failed; the batch goes on without waiting for its end:",
                      static_cast<unsigned long>(line), batch->listPath);
    return ENTRY_RAN;
  }
  if (end == RUN_TIMED_OUT) return EndRunAtLimit(batch, line);
  if (end == RUN_ENDED_LEAVING_PROCESSES) LogLeftProcesses(batch, &run, line);
  // Tick counts wrap after 49 days; their difference does not.
  DWORD milliseconds = GetTickCount() - startedAt;
  LogEvent(batch->reports, "line %lu: %s ended with exit code %lu after %lu.%03lu s",
           static_cast<unsigned long>(line), shownCommand, static_cast<unsigned long>(run.exitCode),
           static_cast<unsigned long>(milliseconds / 1000),
           static_cast<unsigned long>(milliseconds % 1000));
  return EndRunOfLine(batch, line, run.exitCode);
}

static void ReportCommandTooLong(Batch *batch) {
  ReportToolError(batch->reports,
                  "The command line for line %lu of the uninstall list %s would be longer than %d "
                  "characters; it is not run.",
                  static_cast<unsigned long>(NumberLineInHand(batch)), batch->listPath,
                  COMMAND_LINE_SIZE - 1);
}

// A dry run's line: what would run, in the order it would run. The command
// line is shown, not put together: its start is the same for every line.
static EntryResult ShowCommandLine(Batch *batch, LPCSTR entry, DWORD length) {
  if (batch->commandStartLength + length + 1 >= COMMAND_LINE_SIZE) {
    ReportCommandTooLong(batch);
    return ENTRY_NOT_RUN;
  }
  WriteShownCommand(batch->reports->output, NumberLineInHand(batch), batch->shownCommandStart,
                    batch->shownCommandStartLength, entry, length);
  return ENTRY_RAN;
}

// A double quote would end the uninstaller's -f"..." early and hand it the
// rest of the line as options of its own.
static void ReportLineHoldsQuote(Batch *batch) {
  ReportToolError(batch->reports,
                  "Line %lu of the uninstall list %s holds a double quote, which no Windows path "
                  "can; it is not run.",
                  static_cast<unsigned long>(NumberLineInHand(batch)), batch->listPath);
}

// An entry that does not fit the buffers is reported and skipped, never cut
// short; so is one that holds a double quote.
static EntryResult StartEntry(Batch *batch, LPCSTR entry, DWORD entryLength, EntryFlaw flaw) {
  CHAR commandLine[COMMAND_LINE_SIZE];
  CHAR converted[ENTRY_SIZE];
  if (flaw == ENTRY_TOO_LONG) {
    ReportLineTooLong(NumberLineInHand(batch), batch->listPath, batch->reports);
    return ENTRY_NOT_RUN;
  }
  if (flaw == ENTRY_HOLDS_QUOTE) {
    ReportLineHoldsQuote(batch);
    return ENTRY_NOT_RUN;
  }
  LPCSTR text = batch->isUtf8 ? ConvertEntry(entry, converted, NumberLineInHand(batch),
                                             batch->listPath, batch->reports)
                              : entry;
  if (!text) return ENTRY_NOT_RUN;
  if (batch->dryRun)
    return ShowCommandLine(batch, text,
                           text == entry ? entryLength : static_cast<DWORD>(strlen(text)));
  if (!ComposeCommandLine(commandLine, batch->windowsDirectory, text)) {
    ReportCommandTooLong(batch);
    return ENTRY_NOT_RUN;
  }
  return LaunchAndWait(batch, commandLine, text);
}

// What became of the run that an earlier batch started for the line and
// never saw end: still running, it is waited for, never started beside
// itself; gone, it is run again (ENTRY_NOT_RUN then means "not taken up").
static EntryResult TakeUpEarlierRun(Batch *batch, const LineRecord *earlier, BOOL *runAgain) {
  DWORD line = earlier->line;
  CHAR started[TIME_STAMP_SIZE];
  FormatTimeStamp(&earlier->startTime, started);
  HANDLE process = OpenEarlierRun(earlier->processId, &earlier->startTime);
  if (process == INVALID_HANDLE_VALUE) {
    ReportSystemError(batch->reports, GetLastError(),
                      "Whether the uninstaller run of line %lu of the uninstall list %s, started "
                      "by an earlier batch as process %lu at %s, still runs could not be told; "
                      "so that it never runs twice at once, the batch stops here and the list is "
                      "kept:",
                      static_cast<unsigned long>(line), batch->listPath,
                      static_cast<unsigned long>(earlier->processId), started);
    batch->stop = BATCH_STOPPED_UNRECORDED;
    batch->stopLine = line;
    return ENTRY_HELD_OVER;
  }
  if (!process) {
    ReportToolError(batch->reports,
                    "Line %lu of the uninstall list %s was running in an earlier batch that did "
                    "not finish, and its process (%lu, started %s) is gone without its end "
                    "recorded; it %s again.",
                    static_cast<unsigned long>(line), batch->listPath,
                    static_cast<unsigned long>(earlier->processId), started,
                    batch->dryRun ? "would run" : "is run");
    *runAgain = TRUE;
    return ENTRY_NOT_RUN;
  }
  ReportToolError(batch->reports,
                  "Line %lu of the uninstall list %s is still running from an earlier batch "
                  "(process %lu, started %s); %s for its end and does not run it again.",
                  static_cast<unsigned long>(line), batch->listPath,
                  static_cast<unsigned long>(earlier->processId), started,
                  batch->dryRun ? "a batch would wait" : "this batch waits");
  if (batch->dryRun) {
    CloseHandle(process);
    return ENTRY_RAN;
  }
  DWORD exitCode = STILL_ACTIVE;
  RunEnd end = WaitForEarlierRun(process, batch->timeLimit, &exitCode);
  if (end == RUN_TIMED_OUT) return EndRunAtLimit(batch, line);
  if (end == RUN_WAIT_FAILED) {
    ReportSystemError(batch->reports, GetLastError(),
                      "The wait for the earlier run of line %lu of the uninstall list %s failed; "
                      "the batch stops here, so as never to start a run beside it, and the list "
                      "is kept:",
                      static_cast<unsigned long>(line), batch->listPath);
    batch->stop = BATCH_STOPPED_UNRECORDED;
    batch->stopLine = line;
    return ENTRY_HELD_OVER;
  }
  LogEvent(batch->reports, "line %lu: the earlier batch's run ended, with %s %lu",
           static_cast<unsigned long>(line),
           exitCode == STILL_ACTIVE ? "an exit code not known, noted as" : "exit code",
           static_cast<unsigned long>(exitCode));
  return EndRunOfLine(batch, line, exitCode == STILL_ACTIVE ? 0 : exitCode);
}

EntryResult RunEntry(Batch *batch, LPCSTR entry, DWORD entryLength, EntryFlaw flaw) {
  const ProgressRecord *record = batch->record;
  const LineRecord *earlier = record->nextLine < record->lineCount
                                  ? FindLineProgress(batch->record, NumberLineInHand(batch))
                                  : nullptr;
  if (earlier) {
    // Lines that ended in an earlier batch are reported together, up front.
    if (earlier->progress == LINE_ENDED) {
      NoteExitCode(batch, earlier->line, earlier->exitCode);
      return ENTRY_RAN;
    }
    if (earlier->progress == LINE_AT_LIMIT) return ENTRY_NOT_RUN;
    BOOL runAgain = FALSE;
    EntryResult result = TakeUpEarlierRun(batch, earlier, &runAgain);
    if (!runAgain) return result;
  }
  return StartEntry(batch, entry, entryLength, flaw);
}
