// Reports on standard error, and the log of a call.
#pragma once

#include "batchuninst.h"
#include "outcome.h"

struct OutputBuffer;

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
// Text in the ANSI code page, and wide text, as a report shows it: in
// UTF-8, its control characters escaped (CopyShowingControls), in the
// buffer given, cut between characters where it does not fit. A character
// with no UTF-8 form is replaced.
LPCSTR ShowAnsiText(LPCSTR text, LPSTR shown, int size);
LPCSTR ShowWideText(LPCWSTR text, LPSTR shown, int size);

// The log of a call: appended to, never truncated, shared with other
// batches that log to the same file. Null, after a report, when it cannot
// be opened or is refused (a device, the list itself, a program); *refusal
// then says what that means for the call. A log that the call made and
// refused is taken away again.
HANDLE OpenLog(const GivenPath *logPath, const GivenPath *listPath, const Reports *reports,
               BatchOutcome *refusal);
// A time as the log and reports give it: local, with its offset from UTC,
// "2026-12-13T01:36:11+01:00"; the buffer holds TIME_STAMP_SIZE characters.
constexpr int TIME_STAMP_SIZE = 32;
LPSTR FormatTimeStamp(const FILETIME *utc, LPSTR stamp);
// A line in the log alone, stamped with the local time and the process id.
BATCHUNINST_FORMAT(2, 3) void LogEvent(const Reports *reports, LPCSTR format, ...);
