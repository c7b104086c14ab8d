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

// Batch run.
void PrintUsage(LPCSTR programName);
// Returns TRUE once the list has been walked to its start, FALSE when it
// was refused before any entry was handed out. The list is deleted after its
// batch only if at least one run started and it did not change meanwhile;
// otherwise it is kept, and the report on standard error says why.
BOOL RunUninstallList(LPCSTR listPath);
// Fills the buffer with the Windows directory, without a trailing backslash;
// listPath only names the list in a report.
LPSTR QueryWindowsDirectory(LPSTR directory, LPCSTR listPath);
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
HANDLE OpenListFile(LPCSTR listPath);
void CloseListFile(HANDLE listFile);
// Reads the whole list into one block; listPath only names it in reports.
LPCSTR LoadListFile(HANDLE listFile, LPCSTR listPath, LPDWORD bytesRead);
void UnloadListFile(LPCSTR list);
// Where the list's first line starts: past a UTF-8 byte-order mark, with
// *isUtf8 set; null, after a report, for a list that cannot be run as it is
// (UTF-16, or a mark and nothing else).
LPCSTR FindFirstLine(LPCSTR list, DWORD size, LPCSTR listPath, LPBOOL isUtf8);
// Deletes the list after its batch if it still holds the bytes that were
// loaded; TRUE when the list is gone, FALSE, after a report, when it is kept.
// The caller closes the list file afterwards.
BOOL DeleteListFile(HANDLE listFile, LPCSTR listPath, LPCSTR list, DWORD size);
// Writes the entry of the line that ends at the scan position into the
// ENTRY_SIZE buffer and returns where that line starts, or null when it is
// the list's first line. An entry too long for the buffer is flagged and left
// empty.
LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, LPBOOL entryTooLong);

// Uninstaller launch and wait. Neither reports a failure itself: the batch
// run does, as only it knows which line of which list the run was for.
// Null when the run could not be started, with the last error set.
HANDLE LaunchUninstaller(LPCSTR programPath, LPSTR commandLine);
// Returns once the run has ended and releases its handle; FALSE, with the
// last error set, when the wait failed and the run may still go on.
BOOL WaitForUninstaller(HANDLE process);

// A point where a test build of the tool can be held, so that a test can
// open a race's window on purpose; nothing in the tool as shipped.
#if defined(BATCHUNINST_PAUSE_POINTS)
void PauseAt(LPCSTR point);
#else
#define PauseAt(point) ((void)0)
#endif

// Error reports, on standard error: the tool's line, saying what failed and
// what that means for the batch, then the system's text for the code on a
// line of its own.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void ReportSystemError(DWORD errorCode, LPCSTR format, ...);
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void ReportToolError(LPCSTR format, ...);
