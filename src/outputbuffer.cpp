// Standard output through a buffer of the tool's own: a dry run's lines,
// each formatted straight into the buffer and written with the others in
// large pieces. Reports write what it holds before their own line, so that
// lines and reports reach a file or pipe that they share in the order they
// were made.
#include "outputbuffer.h"

#include <string.h>

// The longest line that a dry run shows: "line 4294967295: ", every byte of
// the command line shown as \xNN, and the line end.
static const DWORD SHOWN_LINE_SIZE = 17 + 4 * (COMMAND_LINE_SIZE - 1) + sizeof LINE_END;
static_assert(SHOWN_LINE_SIZE < OUTPUT_BUFFER_SIZE, "a shown line fits an empty buffer");

void OpenOutputBuffer(OutputBuffer *output) {
  HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  output->standardOutput = standardOutput == INVALID_HANDLE_VALUE ? nullptr : standardOutput;
  output->failed = FALSE;
  output->scan = ChooseListScan();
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

LPSTR CopyShowingControls(LPSTR shown, LPCSTR text, DWORD length, ListScan scan) {
  static const char HEX_DIGITS[] = "0123456789ABCDEF";
  LPCSTR end = text + length;
  for (;;) {
    LPCSTR control = FindControlCharacter(text, end, scan);
    CopyShortText(shown, text, static_cast<size_t>(control - text));
    shown += control - text;
    if (control == end) break;
    unsigned char code = static_cast<unsigned char>(*control);
    *shown++ = '\\';
    *shown++ = 'x';
    *shown++ = HEX_DIGITS[code >> 4];
    *shown++ = HEX_DIGITS[code & 0xF];
    text = control + 1;
  }
  *shown = '\0';
  return shown;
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
  next = CopyShowingControls(next + shownStartLength, entry, entryLength, output->scan);
  *next++ = '"';
  memcpy(next, LINE_END, sizeof LINE_END - 1);
  next += sizeof LINE_END - 1;
  output->used += static_cast<DWORD>(next - start);
}
