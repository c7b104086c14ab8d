// Encodings: the byte-order marks that tell how a list is written, and the
// conversion of a UTF-8 list's entries to the system's ANSI code page.
#include <string.h>

#include "batchuninst.h"

// The byte-order marks that editors put at a list's start.
static const char UTF8_MARK[] = "\xEF\xBB\xBF";
static const char UTF16_LITTLE_ENDIAN_MARK[] = "\xFF\xFE";
static const char UTF16_BIG_ENDIAN_MARK[] = "\xFE\xFF";

static BOOL StartsWith(LPCSTR list, DWORD size, LPCSTR mark, DWORD markSize) {
  return size >= markSize && memcmp(list, mark, markSize) == 0;
}

LPCSTR FindFirstLine(LPCSTR list, DWORD size, LPCSTR listPath, HANDLE log, LPBOOL isUtf8) {
  *isUtf8 = StartsWith(list, size, UTF8_MARK, sizeof UTF8_MARK - 1);
  if (*isUtf8) {
    if (size == sizeof UTF8_MARK - 1) {
      ReportToolError(log, "The uninstall list %s is empty; nothing is run and the list is kept.",
                      listPath);
      return nullptr;
    }
    return list + sizeof UTF8_MARK - 1;
  }
  // Read byte by byte, UTF-16 would run every line as garbage.
  LPCSTR wideEncoding = nullptr;
  if (StartsWith(list, size, UTF16_LITTLE_ENDIAN_MARK, sizeof UTF16_LITTLE_ENDIAN_MARK - 1))
    wideEncoding = "UTF-16 (little-endian)";
  else if (StartsWith(list, size, UTF16_BIG_ENDIAN_MARK, sizeof UTF16_BIG_ENDIAN_MARK - 1))
    wideEncoding = "UTF-16 (big-endian)";
  if (wideEncoding) {
    ReportToolError(
        log,
        "The uninstall list %s is in %s, which is not read here; nothing is run and the list is "
        "kept. Save it as ANSI or UTF-8.",
        listPath, wideEncoding);
    return nullptr;
  }
  return list;
}

LPCSTR ConvertEntry(LPCSTR entry, LPSTR converted, DWORD lineNumber, LPCSTR listPath, HANDLE log) {
  WCHAR wide[ENTRY_SIZE];
  if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, entry, -1, wide, ENTRY_SIZE)) {
    ReportToolError(log, "Line %lu of the uninstall list %s is not valid UTF-8; it is not run.",
                    static_cast<unsigned long>(lineNumber), listPath);
    return nullptr;
  }
  if (GetACP() == CP_UTF8) return entry;
  BOOL characterLost = FALSE;
  if (!WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, converted, ENTRY_SIZE, nullptr,
                           &characterLost)) {
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
      ReportLineTooLong(lineNumber, listPath, log);
    else
      ReportSystemError(log, GetLastError(),
                        "Line %lu of the uninstall list %s could not be converted to the "
                        "system's code page; it is not run:",
                        static_cast<unsigned long>(lineNumber), listPath);
    return nullptr;
  }
  if (characterLost) {
    ReportToolError(
        log,
        "Line %lu of the uninstall list %s holds a character that the system's code page (%u) "
        "cannot hold; it is not run.",
        static_cast<unsigned long>(lineNumber), listPath, GetACP());
    return nullptr;
  }
  return converted;
}
