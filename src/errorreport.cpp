#include <stdarg.h>
#include <stdio.h>

#include "batchuninst.h"

// The system's text for the code on a line of its own. FormatMessage ends
// its texts with a line break of its own, which is left off so that the
// report's line ends once.
static void WriteSystemText(DWORD errorCode) {
  LPSTR text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, errorCode, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text),
      0, nullptr);
  if (length == 0) {
    fprintf(stderr, "System error %lu (the system has no text for it).\n",
            static_cast<unsigned long>(errorCode));
    return;
  }
  while (length > 0 &&
         (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
    --length;
  fprintf(stderr, "%.*s\n", static_cast<int>(length), text);
  LocalFree(text);
}

// The tool's own line.
static void WriteToolLine(LPCSTR format, va_list arguments) {
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
}

void ReportSystemError(DWORD errorCode, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteToolLine(format, arguments);
  va_end(arguments);
  WriteSystemText(errorCode);
}

void ReportToolError(LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteToolLine(format, arguments);
  va_end(arguments);
}
