// Reports: the tool's lines and the system's texts on standard error, and
// the log of a call. Each line is formatted whole into a buffer of its own
// and written with one call, so that a report costs one write wherever it
// goes, and lines from batches that share a log never interleave.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "batchuninst.h"

// Room for one line, its line end and zero included; a longer line is cut
// and ends with CUT_MARK, so that it is still one write.
static const int REPORT_LINE_SIZE = 2048;
static const char CUT_MARK[] = " [...]";
// Room for a log line's stamp: "YYYY-MM-DDTHH:MM:SS [process id] ".
static const int LOG_STAMP_SIZE = 40;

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

// A line that nobody can take (standard error closed, or a pipe that nobody
// reads) costs the report, never the batch.
static void WriteStandardError(LPCSTR line, int length) {
  HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  if (!standardError || standardError == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(standardError, line, static_cast<DWORD>(length), &written, nullptr);
}

// Appends the line to the log after a stamp of the local time and the
// process id, with one write, so that it lands whole at the log's end.
static void AppendToLog(HANDLE log, LPCSTR line, int length) {
  if (!log) return;
  CHAR stamped[LOG_STAMP_SIZE + REPORT_LINE_SIZE];
  SYSTEMTIME now;
  GetLocalTime(&now);
  int stampLength = wsprintfA(stamped, "%04u-%02u-%02uT%02u:%02u:%02u [%lu] ", now.wYear,
                              now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                              static_cast<unsigned long>(GetCurrentProcessId()));
  memcpy(stamped + stampLength, line, static_cast<size_t>(length));
  DWORD written;
  WriteFile(log, stamped, static_cast<DWORD>(stampLength + length), &written, nullptr);
}

static void WriteReportLine(HANDLE log, LPCSTR line, int length) {
  WriteStandardError(line, length);
  AppendToLog(log, line, length);
}

// The system's text for the code, as a line of its own. FormatMessage ends
// its texts with a line break of its own, which is left off so that the
// line ends once.
static void WriteSystemText(HANDLE log, DWORD errorCode) {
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
    int copied = length < REPORT_LINE_SIZE ? static_cast<int>(length) : REPORT_LINE_SIZE;
    memcpy(line, text, static_cast<size_t>(copied));
    lineLength = EndLine(line, static_cast<int>(length));
    LocalFree(text);
  }
  WriteReportLine(log, line, lineLength);
}

void ReportSystemError(HANDLE log, DWORD errorCode, LPCSTR format, ...) {
  CHAR line[REPORT_LINE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  int length = FormatLine(line, format, arguments);
  va_end(arguments);
  WriteReportLine(log, line, length);
  WriteSystemText(log, errorCode);
}

void ReportToolError(HANDLE log, LPCSTR format, ...) {
  CHAR line[REPORT_LINE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  int length = FormatLine(line, format, arguments);
  va_end(arguments);
  WriteReportLine(log, line, length);
}

HANDLE OpenLog(LPCSTR logPath, LPCSTR listPath) {
  // Appending only: every write lands whole at the end, whoever else
  // appends. Readers, other batches and a log rotation that renames the
  // file are all let in.
  HANDLE log =
      CreateFileA(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log != INVALID_HANDLE_VALUE) return log;
  ReportSystemError(nullptr, GetLastError(),
                    "The log %s could not be opened; nothing is run and the uninstall list %s is "
                    "kept:",
                    logPath, listPath);
  return nullptr;
}

void LogEvent(HANDLE log, LPCSTR format, ...) {
  if (!log) return;
  CHAR line[REPORT_LINE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  int length = FormatLine(line, format, arguments);
  va_end(arguments);
  AppendToLog(log, line, length);
}
