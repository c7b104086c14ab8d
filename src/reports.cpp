// Reports: the tool's lines and the system's texts on standard error, and
// the log of a call. Each line is formatted whole, in UTF-8, into a buffer
// of its own and written with one call: to a console as UTF-16, elsewhere
// in the console's code page, to the log in UTF-8. So a report costs one
// write wherever it goes, and lines from batches that share a log never
// interleave.
#include "reports.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "fileidentity.h"
#include "listend.h"
#include "outputbuffer.h"
#include "progress.h"
#include "testhooks.h"
#include "uninstaller.h"

// Room for one line, its line end and zero included; a longer line is cut
// and ends with CUT_MARK, so that it is still one write.
static const int REPORT_LINE_SIZE = 2048;
static const char CUT_MARK[] = " [...]";
// Room for part of a line, such as a path as a line shows it.
static const int SHOWN_LINE_ROOM = REPORT_LINE_SIZE / 2;
// Room for a log line's stamp: "YYYY-MM-DDTHH:MM:SS+HH:MM [process id] ".
static const int LOG_STAMP_SIZE = TIME_STAMP_SIZE + 16;

void OpenReports(Reports *reports) {
  HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  reports->standardError = standardError == INVALID_HANDLE_VALUE ? nullptr : standardError;
  reports->toConsole = reports->standardError && GetConsoleMode(reports->standardError, &mode);
  // A process without a console has no console code page.
  reports->codePage = GetConsoleOutputCP();
  if (reports->codePage == 0) reports->codePage = GetACP();
  reports->log = nullptr;
  reports->logLinesLost = nullptr;
  reports->output = nullptr;
}

// The wide text in UTF-8, as much of it as fits the buffer with its zero,
// never part of a character; where it does not all fit, the cut is marked.
// Made here, by rule, so that it cannot fail: a lone half of a surrogate
// pair shows as U+FFFD, as the system shows it. Its length.
static int ConvertFitting(LPCWSTR text, LPSTR utf8, int size) {
  const int cutLength = static_cast<int>(sizeof CUT_MARK - 1);
  const int room = size - 1;
  int length = 0;
  int markAt = 0;  // the end of the last character after which the mark fits
  for (int at = 0; text[at]; ++at) {
    unsigned long code = text[at];
    if (code >= 0xD800 && code <= 0xDBFF && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[at + 1] - 0xDC00);
      ++at;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    int bytes = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (length + bytes > room) {
      if (markAt + cutLength > room) {
        utf8[markAt] = '\0';
        return markAt;
      }
      memcpy(utf8 + markAt, CUT_MARK, sizeof CUT_MARK);
      return markAt + cutLength;
    }
    static const unsigned char LEAD[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int byte = bytes - 1; byte > 0; --byte, code >>= 6)
      utf8[length + byte] = static_cast<CHAR>(0x80 | (code & 0x3F));
    utf8[length] = static_cast<CHAR>(LEAD[bytes] | code);
    length += bytes;
    if (length + cutLength <= room) markAt = length;
  }
  utf8[length] = '\0';
  return length;
}

// A line shows no more than REPORT_LINE_SIZE bytes of a text, so no more
// is converted.
LPCSTR ShowWideText(LPCWSTR text, LPSTR shown, int size) {
  CHAR utf8[REPORT_LINE_SIZE];
  int length = ConvertFitting(text, utf8, size < REPORT_LINE_SIZE ? size : REPORT_LINE_SIZE);
  CopyShowingControls(shown, static_cast<DWORD>(size), utf8, static_cast<DWORD>(length), CP_UTF8,
                      SCAN_BYTES);
  return shown;
}

LPCSTR ShowAnsiText(LPCSTR text, LPSTR shown, int size) {
  WCHAR wide[REPORT_LINE_SIZE];
  if (GetACP() != CP_UTF8 && MultiByteToWideChar(CP_ACP, 0, text, -1, wide, REPORT_LINE_SIZE))
    return ShowWideText(wide, shown, size);
  // Already UTF-8; or, where it cannot be converted, its bytes as they stand.
  CopyShowingControls(shown, static_cast<DWORD>(size), text, static_cast<DWORD>(lstrlenA(text)),
                      CP_UTF8, SCAN_BYTES);
  return shown;
}

// Ends the text in the buffer with a line end, cutting it where it does
// not fit; the length of the line, line end included.
static int EndLine(LPSTR line, int length) {
  const int room = REPORT_LINE_SIZE - static_cast<int>(sizeof LINE_END);
  if (length > room) {
    // Cut before a character's continuation bytes, never through a character.
    int cut = room - static_cast<int>(sizeof CUT_MARK - 1);
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    memcpy(line + cut, CUT_MARK, sizeof CUT_MARK - 1);
    length = cut + static_cast<int>(sizeof CUT_MARK - 1);
  }
  memcpy(line + length, LINE_END, sizeof LINE_END);
  return length + static_cast<int>(sizeof LINE_END - 1);
}

// Formats the text into the buffer as one line; its length, line end included.
static int FormatLine(LPSTR line, LPCSTR format, va_list arguments) {
  int length = vsnprintf(line, REPORT_LINE_SIZE, format, arguments);
  if (length < 0) length = 0;
  return EndLine(line, length);
}

static BOOL IsAscii(LPCSTR text, int length) {
  for (int at = 0; at < length; ++at)
    if (static_cast<unsigned char>(text[at]) >= 0x80) return FALSE;
  return TRUE;
}

// A line that nobody can take (standard error closed, or a pipe that nobody
// reads) costs the report, never the batch.
static void WriteStandardError(const Reports *reports, LPCSTR line, int length) {
  if (!reports->standardError) return;
  DWORD written;
  // ASCII reads the same in every code page a console has: no conversion.
  if (!reports->toConsole && (reports->codePage == CP_UTF8 || IsAscii(line, length))) {
    WriteFile(reports->standardError, line, static_cast<DWORD>(length), &written, nullptr);
    return;
  }
  WCHAR wide[REPORT_LINE_SIZE];
  int wideLength = MultiByteToWideChar(CP_UTF8, 0, line, length, wide, REPORT_LINE_SIZE);
  if (reports->toConsole) {
    WriteConsoleW(reports->standardError, wide, static_cast<DWORD>(wideLength), &written, nullptr);
    return;
  }
  // No look-alikes: a character that the code page lacks shows as its
  // default character ("?"), so that the reader sees that it was replaced.
  // Some code pages take no flags at all.
  CHAR bytes[4 * REPORT_LINE_SIZE];
  int byteLength = WideCharToMultiByte(reports->codePage, WC_NO_BEST_FIT_CHARS, wide, wideLength,
                                       bytes, sizeof bytes, nullptr, nullptr);
  if (byteLength == 0)
    byteLength = WideCharToMultiByte(reports->codePage, 0, wide, wideLength, bytes, sizeof bytes,
                                     nullptr, nullptr);
  WriteFile(reports->standardError, bytes, static_cast<DWORD>(byteLength), &written, nullptr);
}

// A FILETIME's 100-nanosecond steps as one number.
static long long StepsOf(const FILETIME *time) {
  return static_cast<long long>((static_cast<unsigned long long>(time->dwHighDateTime) << 32) |
                                time->dwLowDateTime);
}

LPSTR FormatTimeStamp(const FILETIME *utc, LPSTR stamp) {
  FILETIME local;
  SYSTEMTIME fields;
  // Without the local time, the time in UTC, which says so ("Z").
  BOOL isLocal = FileTimeToLocalFileTime(utc, &local) && FileTimeToSystemTime(&local, &fields);
  if (!isLocal && !FileTimeToSystemTime(utc, &fields)) {
    wsprintfA(stamp, "(time unknown)");
    return stamp;
  }
  int length = wsprintfA(stamp, "%04u-%02u-%02uT%02u:%02u:%02u", fields.wYear, fields.wMonth,
                         fields.wDay, fields.wHour, fields.wMinute, fields.wSecond);
  if (!isLocal) {
    wsprintfA(stamp + length, "Z");
    return stamp;
  }
  const long long stepsPerMinute = 600000000;
  long long minutes = (StepsOf(&local) - StepsOf(utc)) / stepsPerMinute;
  long long away = minutes < 0 ? -minutes : minutes;
  wsprintfA(stamp + length, "%c%02u:%02u", minutes < 0 ? '-' : '+',
            static_cast<unsigned>(away / 60), static_cast<unsigned>(away % 60));
  return stamp;
}

// Appends the line to the log after a stamp of the time, with its offset
// from UTC, and the process id, with one write, so that it lands whole at
// the log's end.
static void AppendToLog(const Reports *reports, LPCSTR line, int length) {
  if (!reports->log) return;
  CHAR stamped[LOG_STAMP_SIZE + REPORT_LINE_SIZE];
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  CHAR time[TIME_STAMP_SIZE];
  int stampLength = wsprintfA(stamped, "%s [%lu] ", FormatTimeStamp(&now, time),
                              static_cast<unsigned long>(GetCurrentProcessId()));
  memcpy(stamped + stampLength, line, static_cast<size_t>(length));
  DWORD written = 0;
  DWORD size = static_cast<DWORD>(stampLength + length);
  // A line the log did not take is counted, for the call to say so at its end.
  if ((!WriteFile(reports->log, stamped, size, &written, nullptr) || written != size) &&
      reports->logLinesLost)
    ++*reports->logLinesLost;
}

// Standard output gets what it holds first: a report comes after the lines
// made before it, wherever both go.
static void WriteReportLine(const Reports *reports, LPCSTR line, int length) {
  if (reports->output) FlushOutputBuffer(reports->output);
  WriteStandardError(reports, line, length);
  AppendToLog(reports, line, length);
}

// The system's text for the code, as a line of its own. FormatMessage ends
// its texts with a line break of its own, which is left off so that the
// line ends once.
static void WriteSystemText(const Reports *reports, DWORD errorCode) {
  CHAR line[REPORT_LINE_SIZE];
  LPSTR text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, errorCode, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text),
      0, nullptr);
  int lineLength;
  if (length == 0) {
    lineLength = EndLine(line, wsprintfA(line, "System error %lu (the system has no text for it).",
                                         static_cast<unsigned long>(errorCode)));
  } else {
    while (length > 0 &&
           (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
      --length;
    text[length] = '\0';
    CHAR shown[REPORT_LINE_SIZE];
    lineLength = EndLine(
        line, snprintf(line, REPORT_LINE_SIZE, "%s", ShowAnsiText(text, shown, REPORT_LINE_SIZE)));
    LocalFree(text);
  }
  WriteReportLine(reports, line, lineLength);
}

// Formats the tool's line and writes it.
static void WriteToolLine(const Reports *reports, LPCSTR format, va_list arguments) {
  CHAR line[REPORT_LINE_SIZE];
  WriteReportLine(reports, line, FormatLine(line, format, arguments));
}

void ReportSystemError(const Reports *reports, DWORD errorCode, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteToolLine(reports, format, arguments);
  va_end(arguments);
  WriteSystemText(reports, errorCode);
}

void ReportToolError(const Reports *reports, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteToolLine(reports, format, arguments);
  va_end(arguments);
}

// How often the log's opening goes round, where another process makes or
// deletes the log between the look for it and its making.
static const int LOG_OPEN_TRIES = 8;
// Every log is shared with readers, other batches and a log rotation that
// renames or deletes the file.
static const DWORD LOG_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Appending only: every write lands whole at the end, whoever else appends.
// The attributes tell which file the log is.
static const DWORD LOG_ACCESS = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;

// Opens the log that is there, or makes it where it is missing: *made tells
// which, *readable whether its first bytes can be looked at.
// INVALID_HANDLE_VALUE, with the last error set, when neither can be done.
static HANDLE OpenOrMakeLog(LPCWSTR path, BOOL *made, BOOL *readable) {
  HANDLE log = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < LOG_OPEN_TRIES; ++tries) {
    *made = FALSE;
    *readable = TRUE;
    log = CreateFileW(path, LOG_ACCESS | FILE_READ_DATA, LOG_SHARING, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // A log may be one that this account may append to but not read, or
    // one that another program holds shutting readers out: it is opened
    // for appending alone, and its first bytes go unread.
    if (log == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION)) {
      *readable = FALSE;
      log = CreateFileW(path, LOG_ACCESS, LOG_SHARING, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (log != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return log;
    // Made only where nothing is, with the right to delete it through this
    // very handle should it be refused: never by its name, which may hold
    // a list by then.
    *made = TRUE;
    log = CreateFileW(path, LOG_ACCESS | DELETE, LOG_SHARING, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return log;
  }
  return log;
}

// Whether the open file is a program that a log must never be written
// into: the uninstaller, which would then never run again, or this tool,
// each by its identity, whatever name the log gives it.
static BOOL IsUninstallerOrTool(HANDLE log) {
  CHAR program[PROGRAM_PATH_SIZE];
  WCHAR wideProgram[PROGRAM_PATH_SIZE];
  if (FindProgramPath(program) &&
      MultiByteToWideChar(CP_ACP, 0, program, -1, wideProgram, PROGRAM_PATH_SIZE) &&
      IdentifyFileAtPath(log, wideProgram) == SAME_FILE)
    return TRUE;
  return IdentifyOwnProgram(log) == SAME_FILE;
}

// Whether the file starts as no log does: as every Windows program does,
// with "MZ", or as a progress record of this tool, whose next batch would
// find it damaged and run its lines again. FALSE, with the last error set,
// when its first bytes cannot be read.
static BOOL ReadWhetherNoLog(HANDLE log, BOOL *isNoLog) {
  CHAR start[PROGRESS_SIGNATURE_SIZE];
  DWORD got = 0;
  if (!ReadFile(log, start, sizeof start, &got, nullptr)) return FALSE;
  *isNoLog = (got >= 2 && start[0] == 'M' && start[1] == 'Z') || IsProgressRecord(start, got);
  return TRUE;
}

// Takes away the log that this call made, through the handle that made it;
// TRUE when it is gone, by this call or by someone else.
static BOOL RemoveMadeLog(HANDLE log) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  if (SetFileInformationByHandle(log, FileDispositionInfo, &disposition, sizeof disposition))
    return TRUE;
  DWORD error = GetLastError();
  if (IsGoneFromEveryName(log)) return TRUE;
  SetLastError(error);
  return FALSE;
}

// The log that this call made and kept: its handle is swapped for one
// without the right to delete it, which, kept, would shut out every reader
// that does not share deleting.
static HANDLE KeepMadeLog(HANDLE log) {
  HANDLE appending = ReOpenFile(log, LOG_ACCESS, LOG_SHARING, 0);
  if (appending == INVALID_HANDLE_VALUE) return log;
  CloseHandle(log);
  return appending;
}

// What an open file is, as the log.
enum LogCheck {
  LOG_FIT,
  LOG_NOT_A_FILE,      // a device or a pipe, which may never take its lines
  LOG_IS_THE_LIST,     // its lines would be run by the next call
  LOG_NOT_A_LOG_FILE,  // a program, which its lines would break, or a progress record
  LOG_UNREADABLE,      // its first bytes could not be read; the last error says why
};

static LogCheck CheckLog(HANDLE log, BOOL made, BOOL readable, const GivenPath *listPath) {
  if (GetFileType(log) != FILE_TYPE_DISK) return LOG_NOT_A_FILE;
  if (listPath->wide && IdentifyFileAtPath(log, listPath->wide) == SAME_FILE)
    return LOG_IS_THE_LIST;
  if (IsUninstallerOrTool(log)) return LOG_NOT_A_LOG_FILE;
  // A log made just now is empty; one that may not be read is told by its
  // identity alone.
  if (made || !readable) return LOG_FIT;
  BOOL isNoLog = FALSE;
  if (!ReadWhetherNoLog(log, &isNoLog)) return LOG_UNREADABLE;
  return isNoLog ? LOG_NOT_A_LOG_FILE : LOG_FIT;
}

// What a refused log means for the call, in the buffer of SHOWN_LINE_ROOM
// bytes given; a wrong command line may name no list.
static LPCSTR SayWhatARefusedLogMeans(const GivenPath *listPath, LPSTR consequence) {
  if (!listPath->wide) return "it is not used";
  snprintf(consequence, SHOWN_LINE_ROOM, "nothing is run and the uninstall list %s is kept",
           listPath->shown);
  return consequence;
}

// Says why the log is refused, and what that means for the call; the
// outcome. A log that this call made at the list's path tells that the list
// is not there. removalError is why a log that this call made could not be
// taken away again, or NO_ERROR.
static BatchOutcome ReportLogRefused(LogCheck check, DWORD error, BOOL made, DWORD removalError,
                                     const GivenPath *logPath, const GivenPath *listPath,
                                     const Reports *reports) {
  if (check == LOG_IS_THE_LIST && made) {
    if (removalError == NO_ERROR)
      ReportToolError(reports,
                      "The uninstall list %s is not there; nothing is run, and the log %s, which "
                      "this call made at its path, is removed.",
                      listPath->shown, logPath->shown);
    else
      ReportSystemError(reports, removalError,
                        "The uninstall list %s is not there; nothing is run, and the log %s, "
                        "which this call made at its path, could not be removed:",
                        listPath->shown, logPath->shown);
    return OUTCOME_LIST_MISSING;
  }
  CHAR consequence[SHOWN_LINE_ROOM];
  if (check == LOG_UNREADABLE)
    ReportSystemError(reports, error, "The log %s could not be read; %s:", logPath->shown,
                      SayWhatARefusedLogMeans(listPath, consequence));
  else
    ReportToolError(reports, "The log %s %s; %s.", logPath->shown,
                    check == LOG_NOT_A_FILE    ? "is not a file"
                    : check == LOG_IS_THE_LIST ? "is the uninstall list itself"
                                               : "is not a log file",
                    SayWhatARefusedLogMeans(listPath, consequence));
  if (removalError != NO_ERROR)
    ReportSystemError(reports, removalError,
                      "The log %s, which this call made, could not be removed:", logPath->shown);
  return OUTCOME_NOTHING_RAN;
}

HANDLE OpenLog(const GivenPath *logPath, const GivenPath *listPath, const Reports *reports,
               BatchOutcome *refusal) {
  // A device is told by its name, never opened: opening a serial port or a
  // printer may act on it.
  if (IsDeviceName(logPath->wide)) {
    *refusal =
        ReportLogRefused(LOG_NOT_A_FILE, NO_ERROR, FALSE, NO_ERROR, logPath, listPath, reports);
    return nullptr;
  }
  BOOL made, readable;
  HANDLE log = OpenOrMakeLog(logPath->wide, &made, &readable);
  if (log == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *refusal = OUTCOME_NOTHING_RAN;
    CHAR consequence[SHOWN_LINE_ROOM];
    ReportSystemError(reports, error, "The log %s could not be opened; %s:", logPath->shown,
                      SayWhatARefusedLogMeans(listPath, consequence));
    return nullptr;
  }
  LogCheck check = CheckLog(log, made, readable, listPath);
  if (check == LOG_FIT) return made ? KeepMadeLog(log) : log;
  DWORD error = GetLastError();
  DWORD removalError = NO_ERROR;
  if (made) {
    // Refused, and still held through the handle that made it.
    PauseAt("log-refused");
    if (!RemoveMadeLog(log)) removalError = GetLastError();
  }
  CloseHandle(log);
  *refusal = ReportLogRefused(check, error, made, removalError, logPath, listPath, reports);
  return nullptr;
}

void LogEvent(const Reports *reports, LPCSTR format, ...) {
  if (!reports->log) return;
  CHAR line[REPORT_LINE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  int length = FormatLine(line, format, arguments);
  va_end(arguments);
  AppendToLog(reports, line, length);
}
