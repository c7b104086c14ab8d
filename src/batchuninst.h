// batchuninst: runs the uninstaller once for every line of an uninstall list,
// last line first, one run at a time, then deletes the list.
#pragma once

#include <windows.h>

// Buffer sizes, terminating zero included.
constexpr int WINDOWS_DIRECTORY_SIZE = 264;
constexpr int ENTRY_SIZE = 264;
constexpr int COMMAND_LINE_SIZE = 524;
// The Windows directory (at most MAX_PATH - 1 characters), a backslash and
// the uninstaller's file name always fit.
constexpr int PROGRAM_PATH_SIZE = MAX_PATH + 16;

// Text lines end as the system's own text files do.
#if defined(_WIN32)
#define LINE_END "\r\n"
#else
#define LINE_END "\n"
#endif

// What became of a list, as the exit status tells it when a caller asks
// for it (--exit-codes). Every call with a list ends in one of these.
enum BatchOutcome {
  OUTCOME_ALL_RAN = 0,       // every line ran; the list is deleted
  OUTCOME_LIST_MISSING = 2,  // the list is not there: nothing to do
  OUTCOME_SOME_NOT_RUN = 3,  // some lines could not run; the list is deleted
  OUTCOME_NOTHING_RAN = 4,   // nothing ran and the list is kept as it was
  OUTCOME_RAN_BUT_KEPT = 5,  // lines ran but the list is kept: a new call runs them again
  OUTCOME_LIST_TAKEN = 6,    // another batch has the list: nothing ran here
};

// Batch run. In a dry run the list is taken and read as for a batch, and
// every line that would run is written to standard output with its command
// line; nothing is run and the list is left as it is. log is the open log
// of the call, or null. The list is deleted after its batch only if at least
// one run started and it did not change meanwhile; otherwise it is kept, and
// the report on standard error says why.
BatchOutcome RunUninstallList(LPCSTR listPath, BOOL dryRun, HANDLE log);
// Fills the buffer with the Windows directory, without a trailing backslash;
// listPath only names the list in a report.
LPSTR QueryWindowsDirectory(LPSTR directory, LPCSTR listPath, HANDLE log);
LPSTR ComposeProgramPath(LPSTR programPath, LPCSTR windowsDirectory);
// Null, with nothing written, when the command does not fit its buffer.
LPSTR ComposeCommandLine(LPSTR commandLine, LPCSTR windowsDirectory, LPCSTR entry);

// Uninstall list reader.
//
// A list is lines ended by LF; CRs right before a line's end are not part of
// it. A scan position is one past the end of the part of the list not yet
// read: the first is the list's start plus its size.
//
// The list file stays open from its opening to its deletion: other readers
// may read it, but no writer or second batch gets in, and no file but the
// one that was read and run is ever deleted.
// Null, after a report, when the list cannot be taken; *refusal then says
// what that means for the call.
HANDLE OpenListFile(LPCSTR listPath, HANDLE log, BatchOutcome *refusal);
void CloseListFile(HANDLE listFile);
// Reads the whole list into one block; listPath only names it in reports.
LPCSTR LoadListFile(HANDLE listFile, LPCSTR listPath, HANDLE log, LPDWORD bytesRead);
void UnloadListFile(LPCSTR list);
// Where the list's first line starts: past a UTF-8 byte-order mark, with
// *isUtf8 set; null, after a report, for a list that cannot be run as it is
// (UTF-16, or a mark and nothing else).
LPCSTR FindFirstLine(LPCSTR list, DWORD size, LPCSTR listPath, HANDLE log, LPBOOL isUtf8);
// What became of the list that ran, at the end of its batch.
enum ListEnd {
  LIST_DELETED,     // deleted, here or by someone else
  LIST_GONE_ASIDE,  // not at its path any more (replaced, or left aside), as reported
  LIST_KEPT,        // still at its path, as reported: a new call would run it again
};
// Deletes the list after its batch if it still holds the bytes that were
// loaded. The caller closes the list file afterwards.
ListEnd DeleteListFile(HANDLE listFile, LPCSTR listPath, HANDLE log, LPCSTR list, DWORD size);
// Writes the entry of the line that ends at the scan position into the
// ENTRY_SIZE buffer and returns where that line starts, or null when it is
// the list's first line. An entry too long for the buffer is flagged and left
// empty.
LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, LPBOOL entryTooLong);

// Uninstaller launch and wait. Neither reports a failure itself: the batch
// run does, as only it knows which line of which list the run was for.
// Null when the run could not be started, with the last error set.
HANDLE LaunchUninstaller(LPCSTR programPath, LPSTR commandLine);
// Returns once the run has ended, with its exit code, and releases its
// handle; FALSE, with the last error set, when the wait failed and the run
// may still go on.
BOOL WaitForUninstaller(HANDLE process, LPDWORD exitCode);

// A point where a test build of the tool can be held, so that a test can
// open a race's window on purpose; nothing in the tool as shipped.
#if defined(BATCHUNINST_PAUSE_POINTS)
void PauseAt(LPCSTR point);
#else
#define PauseAt(point) ((void)0)
#endif

// Reports, on standard error and in the call's log where there is one
// (log may be null): the tool's line, saying what failed and what that
// means for the batch, then the system's text for the code on a line of its
// own. Each line is formatted whole and written with one call, so that
// lines from several batches never interleave.
#if defined(__GNUC__)
#define BATCHUNINST_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define BATCHUNINST_FORMAT(formatIndex, firstArgument)
#endif
BATCHUNINST_FORMAT(3, 4) void ReportSystemError(HANDLE log, DWORD errorCode, LPCSTR format, ...);
BATCHUNINST_FORMAT(2, 3) void ReportToolError(HANDLE log, LPCSTR format, ...);

// The log of a call: appended to, never truncated, shared with other
// batches that log to the same file. Null, after a report, when it cannot
// be opened.
HANDLE OpenLog(LPCSTR logPath, LPCSTR listPath);
// A line in the log alone, stamped with the local time and the process id.
BATCHUNINST_FORMAT(2, 3) void LogEvent(HANDLE log, LPCSTR format, ...);
