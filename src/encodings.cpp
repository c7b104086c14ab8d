// Encodings: the byte-order marks that tell how a list is written, and the
// conversion of a UTF-8 list's entries to the system's ANSI code page.
#include <string.h>

#include "linereader.h"
#include "reports.h"

// The byte-order marks that editors put at a list's start; UTF-32's come
// before UTF-16's, whose little-endian mark begins UTF-32's.
struct ByteOrderMark {
  LPCSTR bytes;
  DWORD size;
  LPCSTR encoding;
};
static const ByteOrderMark WIDE_MARKS[] = {
    {"\xFF\xFE\0\0", 4, "UTF-32 (little-endian)"},
    {"\0\0\xFE\xFF", 4, "UTF-32 (big-endian)"},
    {"\xFF\xFE", 2, "UTF-16 (little-endian)"},
    {"\xFE\xFF", 2, "UTF-16 (big-endian)"},
};
static const char UTF8_MARK[] = "\xEF\xBB\xBF";

static BOOL StartsWith(LPCSTR list, DWORD size, LPCSTR mark, DWORD markSize) {
  return size >= markSize && memcmp(list, mark, markSize) == 0;
}

// Wide encodings as they show without a mark: the unit's size, and which
// of its bytes holds an ASCII character's code.
struct UnmarkedEncoding {
  DWORD unit;
  DWORD lowByte;
  LPCSTR encoding;
};
static const UnmarkedEncoding UNMARKED_WIDE_ENCODINGS[] = {
    {4, 0, "UTF-32 (little-endian)"},
    {4, 3, "UTF-32 (big-endian)"},
    {2, 0, "UTF-16 (little-endian)"},
    {2, 1, "UTF-16 (big-endian)"},
};

// Whether the unit is the ASCII character (or, for code zero, any ASCII
// character but zero): its code in the low byte, every other byte zero.
static BOOL IsAsciiUnit(LPCSTR unit, const UnmarkedEncoding &form, char code) {
  for (DWORD at = 0; at < form.unit; ++at) {
    BOOL fits = at != form.lowByte ? unit[at] == 0
                : code             ? unit[at] == code
                                   : unit[at] != 0 && static_cast<unsigned char>(unit[at]) < 0x80;
    if (!fits) return FALSE;
  }
  return TRUE;
}

// Whether the list's first line reads as the wide encoding: it holds two
// units at least, and ends with a whole line-feed unit; or, where it is the
// whole list, at least half of its units are ASCII characters, as paths are.
static BOOL LooksWide(LPCSTR list, DWORD size, const UnmarkedEncoding &form) {
  DWORD whole = size - size % form.unit, end = whole;
  for (DWORD at = 0; at < whole; at += form.unit)
    if (IsAsciiUnit(list + at, form, '\n')) {
      end = at;
      break;
    }
  if (end == whole && whole != size) return FALSE;
  DWORD units = end / form.unit, ascii = 0;
  for (DWORD at = 0; at < end; at += form.unit) ascii += IsAsciiUnit(list + at, form, 0);
  return units >= 2 && (end < whole || 2 * ascii >= units);
}

// The encoding of a list in UTF-16 or UTF-32, which a byte-by-byte read
// would run as garbage; null for any other list. Only a list with a zero
// byte near its start can be one: an ANSI list has none.
static LPCSTR FindWideEncoding(LPCSTR list, DWORD size) {
  for (const ByteOrderMark &mark : WIDE_MARKS)
    if (StartsWith(list, size, mark.bytes, mark.size)) return mark.encoding;
  const void *lineFeed = memchr(list, '\n', size);
  DWORD firstLine = lineFeed ? static_cast<DWORD>(static_cast<LPCSTR>(lineFeed) - list) + 4 : size;
  if (!memchr(list, '\0', firstLine < size ? firstLine : size)) return nullptr;
  for (const UnmarkedEncoding &form : UNMARKED_WIDE_ENCODINGS)
    if (LooksWide(list, size, form)) return form.encoding;
  return nullptr;
}

// Whether the list holds a byte that is not zero: a file whose blocks were
// never written, after a crash say, holds none.
static BOOL HasText(LPCSTR list, DWORD size) {
  for (DWORD at = 0; at < size; ++at)
    if (list[at]) return TRUE;
  return FALSE;
}

// Whether the bytes are UTF-8 throughout (shortest forms, no surrogates,
// nothing past U+10FFFF) with at least one character beyond ASCII: what
// editors save as UTF-8 without a mark. A list in an ANSI code page with a
// character beyond ASCII is almost never UTF-8 by chance.
static BOOL IsUtf8BeyondAscii(LPCSTR list, DWORD size) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(list);
  BOOL beyondAscii = FALSE;
  for (DWORD at = 0; at < size;) {
    unsigned char lead = bytes[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    DWORD length = lead >= 0xC2 && lead <= 0xDF   ? 2
                   : lead >= 0xE0 && lead <= 0xEF ? 3
                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                  : 0;
    if (length == 0 || size - at < length) return FALSE;
    for (DWORD next = 1; next < length; ++next)
      if ((bytes[at + next] & 0xC0) != 0x80) return FALSE;
    unsigned char second = bytes[at + 1];
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
      return FALSE;
    beyondAscii = TRUE;
    at += length;
  }
  return beyondAscii;
}

// Where the list's first line starts, and whether it is UTF-8; null, after
// a report, for a list in a wide encoding or of nothing but zero bytes.
static LPCSTR FindListStart(LPCSTR list, DWORD size, DWORD plainAscii, LPCSTR listPath,
                            const Reports *reports, LPBOOL isUtf8) {
  // Nothing but ASCII characters, zero bytes aside: no mark, no wide
  // encoding (whose ASCII characters come with zero bytes), text, and not
  // UTF-8 beyond ASCII. Most lists are so.
  *isUtf8 = FALSE;
  if (plainAscii == size) return list;
  *isUtf8 = StartsWith(list, size, UTF8_MARK, sizeof UTF8_MARK - 1);
  if (*isUtf8) return list + sizeof UTF8_MARK - 1;
  if (LPCSTR wideEncoding = FindWideEncoding(list, size)) {
    ReportToolError(
        reports,
        "The uninstall list %s is in %s, which is not read here; nothing is run and the list is "
        "kept. Save it as ANSI, or UTF-8.",
        listPath, wideEncoding);
    return nullptr;
  }
  if (!HasText(list, size)) {
    ReportToolError(reports,
                    "The uninstall list %s holds nothing but zero bytes; nothing is run and the "
                    "list is kept.",
                    listPath);
    return nullptr;
  }
  // The bytes before the first that is not plain ASCII hold no UTF-8 form.
  *isUtf8 = IsUtf8BeyondAscii(list + plainAscii, size - plainAscii);
  return list;
}

LPCSTR FindFirstLine(LPCSTR list, DWORD size, DWORD plainAscii, LPCSTR listPath,
                     const Reports *reports, LPBOOL isUtf8) {
  LPCSTR firstLine = FindListStart(list, size, plainAscii, listPath, reports, isUtf8);
  // A byte-order mark or an end-of-file mark alone holds no line to run.
  if (firstLine && FindLinesEnd(firstLine, list + size) == firstLine) {
    ReportToolError(reports, "The uninstall list %s is empty; nothing is run and the list is kept.",
                    listPath);
    return nullptr;
  }
  return firstLine;
}

LPCSTR ConvertEntry(LPCSTR entry, LPSTR converted, DWORD lineNumber, LPCSTR listPath,
                    const Reports *reports) {
  WCHAR wide[UTF8_ENTRY_SIZE];
  if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, entry, -1, wide, UTF8_ENTRY_SIZE)) {
    ReportToolError(reports, "Line %lu of the uninstall list %s is not valid UTF-8; it is not run.",
                    static_cast<unsigned long>(lineNumber), listPath);
    return nullptr;
  }
  if (GetACP() == CP_UTF8) {
    if (lstrlenA(entry) < ENTRY_SIZE) return entry;
    ReportLineTooLong(lineNumber, listPath, reports);
    return nullptr;
  }
  BOOL characterLost = FALSE;
  if (!WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, converted, ENTRY_SIZE, nullptr,
                           &characterLost)) {
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
      ReportLineTooLong(lineNumber, listPath, reports);
    else
      ReportSystemError(reports, GetLastError(),
                        "Line %lu of the uninstall list %s could not be converted to the "
                        "system's code page; it is not run:",
                        static_cast<unsigned long>(lineNumber), listPath);
    return nullptr;
  }
  if (characterLost) {
    ReportToolError(
        reports,
        "Line %lu of the uninstall list %s holds a character that the system's code page (%u) "
        "cannot hold; it is not run.",
        static_cast<unsigned long>(lineNumber), listPath, GetACP());
    return nullptr;
  }
  return converted;
}

void ReportLineTooLong(DWORD lineNumber, LPCSTR listPath, const Reports *reports) {
  ReportToolError(reports,
                  "Line %lu of the uninstall list %s is longer than %d bytes; it is not run.",
                  static_cast<unsigned long>(lineNumber), listPath, ENTRY_SIZE - 1);
}
