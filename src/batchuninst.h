// batchuninst: runs the uninstaller once for every line of an uninstall list,
// last line first, one run at a time, then deletes the list.
#pragma once

#include <windows.h>

// Buffer sizes, terminating zero included.
constexpr int WINDOWS_DIRECTORY_SIZE = 264;
constexpr int ENTRY_SIZE = 264;
// An entry of a UTF-8 list as it stands in the list: each character of an
// ANSI code page takes at most three bytes in UTF-8, and the entry's limit
// is that of the entry as the uninstaller gets it, once converted.
constexpr int UTF8_ENTRY_SIZE = 3 * (ENTRY_SIZE - 1) + 1;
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

// A path from the command line: as the file calls take it, whatever its
// characters, and as reports show it, in UTF-8.
struct GivenPath {
  LPCWSTR wide;
  LPCSTR shown;
};
struct Reports;

// How the scans go over a list's bytes: a byte at a time, which every
// processor runs and which the other is held against, or sixteen bytes at a
// time with SSE2. The 32-bit Windows program is built for any x86 and
// chooses SSE2 at run time, where the processor has it.
enum ListScan { SCAN_BYTES, SCAN_SSE2 };
// SSE2 where this build can run it and the processor has it; the byte loop
// otherwise, and in a test build told so (BATCHUNINST_BYTE_LOOP=1).
ListScan ChooseListScan();

// What became of a list, as the exit status tells it when a caller asks
// for it (--exit-codes). Every call with a list ends in one of these.
enum BatchOutcome {
  OUTCOME_ALL_RAN = 0,       // every line ran; the list is deleted
  OUTCOME_LIST_MISSING = 2,  // the list is not there: nothing to do
  OUTCOME_SOME_NOT_RUN = 3,  // some lines could not run; the list is deleted
  OUTCOME_NOTHING_RAN = 4,   // nothing ran and the list is kept as it was
  OUTCOME_RAN_BUT_KEPT = 5,  // lines ran but the list is kept: a new call runs them again
  OUTCOME_LIST_TAKEN = 6,    // another batch has the list: nothing ran here
  // A run started a restart of the machine (its exit code, 1641): the batch
  // stopped there, and the list is kept with its progress record.
  OUTCOME_RESTART_STARTED = 1641,
  // Every line ran, and a run asked for a restart (its exit code, 3010).
  OUTCOME_RESTART_REQUIRED = 3010,
};

// What a batch is asked for besides its list.
struct BatchOptions {
  BOOL dryRun;      // lines are shown, not run
  DWORD timeLimit;  // for each run, in milliseconds; INFINITE for none
};

// The batch run. Its progress record lets a batch that was cut short be
// taken up where it stopped. In a dry run the list is taken and read as for
// a batch, and every line that the next batch would run is written to
// standard output with its command line, through reports->output; nothing
// is run and the list and its record are left as they are. The list is
// deleted after its batch only if at least one of its lines ran and it did
// not change meanwhile; otherwise it is kept, and the report on standard
// error says why.
BatchOutcome RunUninstallList(const GivenPath *listPath, const BatchOptions *options,
                              const Reports *reports);

// Reports that the line does not fit the entry buffer, which holds
// ENTRY_SIZE - 1 bytes.
void ReportLineTooLong(DWORD lineNumber, LPCSTR listPath, const Reports *reports);

// The list on disk. The list file stays open from its opening to its
// deletion: other readers may read it, but no writer or second batch gets
// in, and no file but the one that was read and run is ever deleted.
//
// Null, after a report, when the list cannot be taken; *refusal then says
// what that means for the call.
HANDLE OpenListFile(const GivenPath *listPath, const Reports *reports, BatchOutcome *refusal);
void CloseListFile(HANDLE listFile);
// Reads the whole list into one locked block, whose memory *block receives;
// null after a report. listPath only names the list in reports. On the way
// it counts how many bytes from the list's start are plain ASCII (neither
// zero nor beyond ASCII), with the scan given, while each piece read is
// still in the processor's cache: the encoding look needs no pass of its own.
LPCSTR LoadListFile(HANDLE listFile, LPCSTR listPath, const Reports *reports, ListScan scan,
                    LPDWORD bytesRead, LPDWORD plainAscii, HGLOBAL *block);
void UnloadListFile(HGLOBAL block);
// Whether what the path names, a link not followed, has the attribute.
BOOL HasFileAttribute(LPCWSTR path, DWORD attribute);
// Whether two open files are one and the same, by their volume and index;
// NO_FILE where a path names nothing.
enum FileIdentity { SAME_FILE, OTHER_FILE, NO_FILE, IDENTITY_UNKNOWN };
BOOL HaveSameIdentity(const BY_HANDLE_FILE_INFORMATION *one, const BY_HANDLE_FILE_INFORMATION *two);
// IDENTITY_UNKNOWN, with the last error set, when either cannot be looked at.
FileIdentity CompareFileIdentity(HANDLE file, HANDLE other);
// The file at the path against the file that the handle holds.
FileIdentity IdentifyFileAtPath(HANDLE file, LPCWSTR path);
// Whether the file that the handle holds has been deleted, by anyone: what
// the handle says, never what a name does not.
BOOL IsGoneFromEveryName(HANDLE file);

// The end of a batch.
enum ListEnd {
  LIST_DELETED,     // deleted, here or by someone else
  LIST_GONE_ASIDE,  // not at its path any more (replaced, or left aside), as reported
  LIST_KEPT,        // still at its path, as reported: a new call would run it again
};
// Room for the path that a list is moved aside to, in characters.
constexpr int ASIDE_PATH_SIZE = 2 * MAX_PATH + 64;
// What the end of a batch notes of the file it deletes, so that it can look
// for it once every handle to it is closed.
struct DeletedList {
  BY_HANDLE_FILE_INFORMATION identity;  // its volume, index and names
  WCHAR asidePath[ASIDE_PATH_SIZE];     // where it was moved aside, or empty
};
// Deletes the list after its batch if its path still names the file that
// ran and it still holds the bytes that were loaded; deleted notes what was
// deleted. The caller closes the list file afterwards, then confirms.
ListEnd DeleteListFile(HANDLE listFile, const GivenPath *listPath, const Reports *reports,
                       LPCSTR list, DWORD size, DeletedList *deleted);
// Once every handle to it is closed, whether the file deleted is gone: not
// at the list's path or its aside name, and with no other name; after a
// report when not.
ListEnd ConfirmListGone(const DeletedList *deleted, const GivenPath *listPath,
                        const Reports *reports);

// Encodings.
//
// Where the list's first line starts: past a UTF-8 byte-order mark, with
// *isUtf8 set, as for a list without a mark that is UTF-8 throughout and
// holds a character beyond ASCII; null, after a report, for a list that
// cannot be run as it is (UTF-16 or UTF-32, or a mark and nothing else).
// plainAscii is how many bytes from the list's start are plain ASCII, as
// LoadListFile counts them: a list that is so to its end, as most are, is
// not looked at again.
LPCSTR FindFirstLine(LPCSTR list, DWORD size, DWORD plainAscii, LPCSTR listPath,
                     const Reports *reports, LPBOOL isUtf8);
// A UTF-8 entry as the uninstaller is to get it: converted to the system's
// ANSI code page into the ENTRY_SIZE buffer, without best-fit look-alikes;
// null, after a report naming the line, when it has no such form or does
// not fit ENTRY_SIZE - 1 bytes.
LPCSTR ConvertEntry(LPCSTR entry, LPSTR converted, DWORD lineNumber, LPCSTR listPath,
                    const Reports *reports);

// The line walk. A list is lines ended by LF; CRs right before a line's end
// are not part of it. A scan position is one past the end of the part of
// the list not yet read: the first is the list's start plus its size.
//
// Writes the entry of the line that ends at the scan position into the
// buffer of entrySize bytes and returns where that line starts, or null when
// it is the list's first line. An entry too long for the buffer is flagged
// and left empty.
LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, int entrySize,
                         LPBOOL entryTooLong, LPDWORD entryLength, ListScan scan);
// Copies a short text, such as an entry, in pieces of sixteen or eight
// bytes, the last piece overlapping the one before: for the short texts of
// a list, much cheaper than a byte loop or a call of memcpy for a length
// that is not known beforehand. Nothing beyond the length is read or
// written.
inline void CopyShortText(LPSTR copy, LPCSTR text, size_t length) {
  if (length >= 16) {
    for (size_t copied = 0; length - copied > 16; copied += 16)
      __builtin_memcpy(copy + copied, text + copied, 16);
    __builtin_memcpy(copy + length - 16, text + length - 16, 16);
  } else if (length >= 8) {
    __builtin_memcpy(copy, text, 8);
    __builtin_memcpy(copy + length - 8, text + length - 8, 8);
  } else {
    for (size_t copied = 0; copied < length; ++copied) copy[copied] = text[copied];
  }
}

// The scans over a loaded list's bytes.
//
// Where the line that ends at lineEnd starts: after the LF before it, or at
// the list's start. *firstZero is its first zero byte, or lineEnd if none.
LPCSTR FindLineStart(LPCSTR listStart, LPCSTR lineEnd, LPCSTR *firstZero, ListScan scan);
// The first byte from `from` on that is zero or beyond ASCII (0x80 and up),
// or end where there is none.
LPCSTR SkipPlainAscii(LPCSTR from, LPCSTR end, ListScan scan);
// How many LF bytes lie between from and end.
DWORD CountLineFeeds(LPCSTR from, LPCSTR end, ListScan scan);
// The first control character (below 0x20, or 0x7F) from `from` on, or end
// where there is none.
LPCSTR FindControlCharacter(LPCSTR from, LPCSTR end, ListScan scan);

// The uninstaller: where it is, and the command line of one run.
// Fills the buffer with the Windows directory, without a trailing backslash;
// listPath only names the list in a report.
LPSTR QueryWindowsDirectory(LPSTR directory, LPCSTR listPath, const Reports *reports);
LPSTR ComposeProgramPath(LPSTR programPath, LPCSTR windowsDirectory);
// Null, with nothing written, when the command does not fit its buffer.
LPSTR ComposeCommandLine(LPSTR commandLine, LPCSTR windowsDirectory, LPCSTR entry);

// Uninstaller launch and wait. Neither reports anything itself: the batch
// run does, as only it knows which line of which list the run was for;
// failures leave the last error set.
//
// How many processes that a run left behind a wait names.
constexpr int LEFT_PROCESSES_NAMED = 8;
// One uninstaller run: the uninstaller and every process it starts, held in
// a job where the system allows one.
struct UninstallerRun {
  HANDLE process;      // the uninstaller itself
  HANDLE thread;       // its first thread, until resumed
  HANDLE job;          // null where the run has no job
  HANDLE port;         // the job's completion port
  DWORD processId;
  FILETIME startTime;  // the process's creation time, as GetProcessTimes gives it
  DWORD jobError;      // why the run has no job, or 0
  DWORD exitCode;      // the uninstaller's, once the wait has seen it end
  DWORD leftCount;     // processes of the run still running when the wait left them
  DWORD leftIds[LEFT_PROCESSES_NAMED];
};
// Starts the uninstaller suspended, in a job of its own where it can have
// one. FALSE, with the last error set, when it could not be started:
// nothing of it runs.
BOOL LaunchUninstaller(LPCSTR programPath, LPSTR commandLine, UninstallerRun *run);
// Lets a launched run go. FALSE, with the last error set, when it could
// not: the run is then ended and released, and never ran.
BOOL ResumeUninstaller(UninstallerRun *run);
// Ends a launched run that is not to go on (never resumed) and releases it.
void CancelUninstaller(UninstallerRun *run);
// Closes the run's handles, leaving whatever of it runs running; keeps the
// last error.
void ReleaseUninstaller(UninstallerRun *run);
enum RunEnd {
  RUN_ENDED,                    // every process of the run has ended
  RUN_ENDED_LEAVING_PROCESSES,  // the uninstaller ended; leftIds still ran at the hand-off bound and were left
  RUN_TIMED_OUT,                // the time limit passed; every process of the run was ended
  RUN_WAIT_FAILED,              // the wait failed (last error set); the run may still go on
};
// Waits, dispatching the thread's messages, for the run to end as RunEnd
// tells, with a limit in milliseconds from the wait's start (INFINITE for
// none); releases the run.
RunEnd WaitForUninstaller(UninstallerRun *run, DWORD timeLimit);
// The run that an earlier batch started, if that process still runs: null
// when it is gone (or the id now names another process, by its creation
// time); INVALID_HANDLE_VALUE, with the last error set, when that cannot be
// told.
HANDLE OpenEarlierRun(DWORD processId, const FILETIME *startTime);
// Waits for it as for a run (its own process only), and releases it;
// *exitCode gets its exit code, or STILL_ACTIVE where the system does not
// tell it.
RunEnd WaitForEarlierRun(HANDLE process, DWORD timeLimit, LPDWORD exitCode);
// The program file that a process runs, in the buffer of size characters;
// null, with the last error set, where the system does not tell it (the
// process has ended, say).
LPWSTR QueryProcessProgram(DWORD processId, LPWSTR program, DWORD size);

// A point where a test build of the tool can be held, so that a test can
// open a race's window on purpose, and a setting that a test build takes
// from the environment variable of that name, where it is set, so that a
// test can reach a wait's end quickly; neither is in the tool as shipped.
#if defined(BATCHUNINST_PAUSE_POINTS)
void PauseAt(LPCSTR point);
DWORD TestSetting(LPCSTR name, DWORD shipped);
#else
#define PauseAt(point) ((void)0)
#define TestSetting(name, shipped) (shipped)
#endif

// Standard output through a buffer of the tool's own, for a dry run's
// lines: written in large pieces, and before every report line, so that
// lines and reports keep their order where they share a file or pipe.
constexpr DWORD OUTPUT_BUFFER_SIZE = 64 * 1024;
struct OutputBuffer {
  HANDLE standardOutput;  // null where the process has none
  BOOL failed;            // a write failed: what it held is lost
  ListScan scan;          // how a line's control characters are found
  // The last line number written, and its digits: a dry run numbers its
  // lines downwards, so the next number is mostly these digits less one.
  DWORD lineNumber;
  DWORD lineDigitCount;
  CHAR lineDigits[12];
  DWORD used;
  CHAR bytes[OUTPUT_BUFFER_SIZE];
};
void OpenOutputBuffer(OutputBuffer *output);
// Writes what the buffer holds; FALSE once a write to standard output has
// failed, now or before.
BOOL FlushOutputBuffer(OutputBuffer *output);
// A dry run's line: "line N: ", then its command line shown: the start that
// every command line has, already shown, then the entry, of the length
// given, with its control characters as \xNN, then the closing quote.
void WriteShownCommand(OutputBuffer *output, DWORD lineNumber, LPCSTR shownStart,
                       DWORD shownStartLength, LPCSTR entry, DWORD entryLength);
// Copies the text of the length given, control characters, which could forge
// or garble a line, as \xNN; the copy's end, where a zero is written.
LPSTR CopyShowingControls(LPSTR shown, LPCSTR text, DWORD length, ListScan scan);

// Reports, on standard error and in the call's log where there is one:
// the tool's line, saying what failed and what that means for the batch,
// then the system's text for the code on a line of its own. Their texts are
// UTF-8; each line is formatted whole and written with one call, so that
// lines from several batches never interleave.
struct Reports {
  HANDLE standardError;  // null where the process has none
  BOOL toConsole;        // standard error is a console: it gets UTF-16
  UINT codePage;         // otherwise, the code page of the bytes it gets
  HANDLE log;            // null where the call keeps none
  LPDWORD logLinesLost;  // counts the lines the log did not take, where not null
  OutputBuffer *output;  // a dry run's lines, written before each report line; or null
};
// Where reports go, as standard error is when the call starts; no log yet.
void OpenReports(Reports *reports);
#if defined(__GNUC__)
#define BATCHUNINST_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define BATCHUNINST_FORMAT(formatIndex, firstArgument)
#endif
BATCHUNINST_FORMAT(3, 4)
void ReportSystemError(const Reports *reports, DWORD errorCode, LPCSTR format, ...);
BATCHUNINST_FORMAT(2, 3) void ReportToolError(const Reports *reports, LPCSTR format, ...);
// Text in the ANSI code page, and wide text, as UTF-8 for a report, in the
// buffer given or as it stands; a character with no UTF-8 form is replaced.
LPCSTR ShowAnsiText(LPCSTR text, LPSTR shown, int size);
LPCSTR ShowWideText(LPCWSTR text, LPSTR shown, int size);

// The log of a call: appended to, never truncated, shared with other
// batches that log to the same file. Null, after a report, when it cannot
// be opened.
HANDLE OpenLog(const GivenPath *logPath, const GivenPath *listPath, const Reports *reports);
// A time as the log and reports give it: local, with its offset from UTC,
// "2026-12-13T01:36:11+01:00"; the buffer holds TIME_STAMP_SIZE characters.
constexpr int TIME_STAMP_SIZE = 32;
LPSTR FormatTimeStamp(const FILETIME *utc, LPSTR stamp);
// A line in the log alone, stamped with the local time and the process id.
BATCHUNINST_FORMAT(2, 3) void LogEvent(const Reports *reports, LPCSTR format, ...);
