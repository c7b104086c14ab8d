// Standard output through a buffer of the tool's own: a dry run's lines,
// each formatted straight into the buffer and written with the others in
// large pieces. Reports write what it holds before their own line, so that
// lines and reports reach a file or pipe that they share in the order they
// were made.
#include "outputbuffer.h"

#include <string.h>

// The longest line that a dry run shows: "line 4294967295: ", every byte of
// the command line shown escaped, and the line end.
static const DWORD SHOWN_LINE_SIZE =
    17 + SHOWN_BYTES_PER_BYTE * (COMMAND_LINE_SIZE - 1) + sizeof LINE_END;
static_assert(SHOWN_LINE_SIZE < OUTPUT_BUFFER_SIZE, "a shown line fits an empty buffer");

void OpenOutputBuffer(OutputBuffer *output) {
  HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  output->standardOutput = standardOutput == INVALID_HANDLE_VALUE ? nullptr : standardOutput;
  output->failed = FALSE;
  output->scan = ChooseListScan();
  output->codePage = GetACP();
  output->used = 0;
  output->lineNumber = 0;
  output->lineDigitCount = 0;
}

BOOL FlushOutputBuffer(OutputBuffer *output) {
  if (output->used == 0) return !output->failed;
  DWORD written = 0;
  if (!output->standardOutput ||
      !WriteFile(output->standardOutput, output->bytes, output->used, &written, nullptr) ||
      written != output->used)
    output->failed = TRUE;
  // What could not be written is dropped: it would only fail again.
  output->used = 0;
  return !output->failed;
}

// How a control character shows: \xNN below 0x80, \u{NNNN} beyond (every
// control is in the first plane); the length of what is written.
static DWORD FormatControl(LPSTR shown, UINT character) {
  static const char HEX_DIGITS[] = "0123456789ABCDEF";
  if (character < 0x80) {
    shown[0] = '\\';
    shown[1] = 'x';
    shown[2] = HEX_DIGITS[character >> 4];
    shown[3] = HEX_DIGITS[character & 0xF];
    return 4;
  }
  memcpy(shown, "\\u{", 3);
  for (int digit = 0; digit < 4; ++digit)
    shown[3 + digit] = HEX_DIGITS[(character >> (12 - 4 * digit)) & 0xF];
  shown[7] = '}';
  return 8;
}

// The character that starts at text, in the code page: its code, and the
// bytes it takes; 0 for bytes that are no character. Of UTF-8 only the
// forms that a control character can take are read: one to three bytes.
static DWORD ReadCharacter(LPCSTR text, LPCSTR end, UINT codePage, UINT *character) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  DWORD available = static_cast<DWORD>(end - text);
  if (bytes[0] < 0x80) {
    *character = bytes[0];
    return 1;
  }
  if (codePage != CP_UTF8) {
    DWORD length = available >= 2 && IsDBCSLeadByteEx(codePage, bytes[0]) ? 2 : 1;
    WCHAR wide;
    if (MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), &wide, 1) != 1) return 0;
    *character = wide;
    return length;
  }
  DWORD length = bytes[0] >= 0xC2 && bytes[0] <= 0xDF ? 2 : (bytes[0] & 0xF0) == 0xE0 ? 3 : 0;
  if (length == 0 || available < length) return 0;
  UINT code = bytes[0] & (length == 2 ? 0x1F : 0x0F);
  for (DWORD at = 1; at < length; ++at) {
    if ((bytes[at] & 0xC0) != 0x80) return 0;
    code = code << 6 | (bytes[at] & 0x3F);
  }
  if (code < 0x800 && length == 3) return 0;  // not its shortest form
  *character = code;
  return length;
}

// The copy from the first byte that may start a control character on,
// found: as CopyShowingControls, last being the zero's place at the latest.
static LPSTR CopyShowingControlsFrom(LPSTR shown, LPCSTR last, LPCSTR text, LPCSTR found,
                                     LPCSTR end, UINT codePage, ListScan scan) {
  for (;;) {
    size_t plain = static_cast<size_t>(found - text);
    BOOL fits = plain <= static_cast<size_t>(last - shown);
    if (!fits) {
      // Before a character's continuation bytes, never through a character.
      plain = static_cast<size_t>(last - shown);
      while (plain > 0 && (static_cast<unsigned char>(text[plain]) & 0xC0) == 0x80) --plain;
    }
    CopyShortText(shown, text, plain);
    shown += plain;
    if (!fits || found == end) break;
    UINT character = 0;
    DWORD taken = ReadCharacter(found, end, codePage, &character);
    // Bytes that are no character are shown as they stand, one at a time.
    CHAR escape[8];
    LPCSTR piece = found;
    DWORD pieceLength = taken ? taken : 1;
    if (taken && IsControlCharacter(character)) {
      pieceLength = FormatControl(escape, character);
      piece = escape;
    }
    if (pieceLength > static_cast<size_t>(last - shown)) break;
    memcpy(shown, piece, pieceLength);
    shown += pieceLength;
    text = found + (taken ? taken : 1);
    found = FindControlCharacter(text, end, codePage == CP_UTF8, scan);
  }
  *shown = '\0';
  return shown;
}

LPSTR CopyShowingControls(LPSTR shown, DWORD room, LPCSTR text, DWORD length, UINT codePage,
                          ListScan scan) {
  // Most texts hold no control and fit: they are copied whole, in a
  // function small enough to be made part of its caller.
  LPCSTR end = text + length;
  LPCSTR found = FindControlCharacter(text, end, codePage == CP_UTF8, scan);
  if (found == end && length < room) {
    CopyShortText(shown, text, length);
    shown[length] = '\0';
    return shown + length;
  }
  return CopyShowingControlsFrom(shown, shown + room - 1, text, found, end, codePage, scan);
}

// Writes the number in decimal, straight into its place, two digits a
// step; the end of its digits.
static LPSTR WriteDecimal(LPSTR text, DWORD number) {
  static const char DIGIT_PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  static const DWORD POWERS_OF_TEN[] = {10,      100,      1000,      10000,     100000,
                                        1000000, 10000000, 100000000, 1000000000};
  int digits = 1;
  while (digits < 10 && number >= POWERS_OF_TEN[digits - 1]) ++digits;
  LPSTR next = text + digits;
  for (; number >= 100; number /= 100) {
    next -= 2;
    memcpy(next, DIGIT_PAIRS + 2 * (number % 100), 2);
  }
  if (number >= 10)
    memcpy(next - 2, DIGIT_PAIRS + 2 * number, 2);
  else
    next[-1] = static_cast<CHAR>('0' + number);
  return text + digits;
}

// The line number's digits: the last number's, less one, where the walk
// has gone back a line, and written anew otherwise.
static void NumberLine(OutputBuffer *output, DWORD lineNumber) {
  LPSTR digits = output->lineDigits;
  DWORD count = output->lineDigitCount;
  if (count > 0 && lineNumber + 1 == output->lineNumber) {
    DWORD at = count - 1;
    while (digits[at] == '0') digits[at--] = '9';
    if (--digits[at] == '0' && at == 0 && count > 1) memmove(digits, digits + 1, --count);
  } else {
    count = static_cast<DWORD>(WriteDecimal(digits, lineNumber) - digits);
  }
  output->lineNumber = lineNumber;
  output->lineDigitCount = count;
}

void WriteShownCommand(OutputBuffer *output, DWORD lineNumber, LPCSTR shownStart,
                       DWORD shownStartLength, LPCSTR entry, DWORD entryLength) {
  if (OUTPUT_BUFFER_SIZE - output->used < SHOWN_LINE_SIZE) FlushOutputBuffer(output);
  LPSTR start = output->bytes + output->used;
  LPSTR next = start;
  memcpy(next, "line ", 5);
  NumberLine(output, lineNumber);
  // All the room the digits have is copied, a fixed size, which costs less
  // than the digits' own count; the room left after them is written over.
  memcpy(next + 5, output->lineDigits, sizeof output->lineDigits);
  next += 5 + output->lineDigitCount;
  *next++ = ':';
  *next++ = ' ';
  CopyShortText(next, shownStart, shownStartLength);
  next += shownStartLength;
  // Room for all but the closing quote and the line end; the zero goes where
  // the quote will.
  DWORD room =
      static_cast<DWORD>(output->bytes + OUTPUT_BUFFER_SIZE - next) - (sizeof LINE_END - 1);
  next = CopyShowingControls(next, room, entry, entryLength, output->codePage, output->scan);
  *next++ = '"';
  memcpy(next, LINE_END, sizeof LINE_END - 1);
  next += sizeof LINE_END - 1;
  output->used += static_cast<DWORD>(next - start);
}
