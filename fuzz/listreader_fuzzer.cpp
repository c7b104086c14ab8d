// Walks any bytes, as a loaded uninstall list, back to their start with the
// real reader, by its byte loop and by SSE2 where the processor has it, and
// checks every entry against a small model of the list format written apart
// from the reader. The list and the entry buffer each
// sit in a heap block of exactly their size, so the sanitizers catch any
// touch outside them.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "linereader.h"

namespace {

struct Entry {
  size_t lineStart;
  bool tooLong;
  bool holdsQuote;
  std::string text;
  bool operator==(const Entry &other) const {
    return lineStart == other.lineStart && tooLong == other.tooLong &&
           holdsQuote == other.holdsQuote && text == other.text;
  }
};

// Lines end at LF. An end-of-file mark (0x1A) followed by nothing, or by
// CRs and one LF alone, is dropped with them. A tail after the last LF made
// of nothing but CRs and end-of-file marks is not a line; otherwise the tail
// is the last line, and a list with nothing left has no line at all. CRs at
// a line's end are dropped, a zero byte ends the entry, an entry of
// ENTRY_SIZE bytes or more is flagged and left empty, and one that holds a
// double quote is flagged. Last line first.
std::vector<Entry> ModelEntries(const std::string &list) {
  std::string text = list;
  size_t mark = text.rfind('\x1a');
  if (mark != std::string::npos) {
    std::string after = text.substr(mark + 1);
    size_t notCr = after.find_first_not_of('\r');
    if (after.empty() || (notCr == after.size() - 1 && after[notCr] == '\n')) text.erase(mark);
  }
  if (text.empty()) return {};
  size_t end = text.find_last_not_of("\r\x1a");
  bool tailIsNoLine = end != std::string::npos && text[end] == '\n';
  std::string lines = tailIsNoLine ? text.substr(0, end) : text;

  std::vector<Entry> entries;
  size_t start = 0;
  for (;;) {
    size_t lineEnd = std::min(lines.find('\n', start), lines.size());
    std::string entry = lines.substr(start, lineEnd - start);
    entry.erase(entry.find_last_not_of('\r') + 1);
    entry = entry.substr(0, entry.find('\0'));
    bool tooLong = entry.size() >= static_cast<size_t>(ENTRY_SIZE);
    bool holdsQuote = !tooLong && entry.find('"') != std::string::npos;
    entries.push_back({start, tooLong, holdsQuote, tooLong ? std::string() : entry});
    if (lineEnd == lines.size()) break;
    start = lineEnd + 1;
  }
  std::reverse(entries.begin(), entries.end());
  return entries;
}

std::vector<Entry> ReaderEntries(const uint8_t *data, size_t size, ListScan scan) {
  std::unique_ptr<char[]> list(new char[size]);
  std::copy(data, data + size, list.get());
  std::unique_ptr<char[]> entry(new char[ENTRY_SIZE]);

  std::vector<Entry> entries;
  LPCSTR scanPosition = FindLinesEnd(list.get(), list.get() + size);
  if (scanPosition == list.get()) return entries;
  do {
    EntryFlaw flaw = ENTRY_SOUND;
    DWORD length = 0;
    LPCSTR lineStart =
        ReadPreviousEntry(list.get(), scanPosition, entry.get(), ENTRY_SIZE, &flaw, &length, scan);
    if (length != strlen(entry.get())) __builtin_trap();  // the length given is the entry's
    size_t offset = lineStart ? static_cast<size_t>(lineStart - list.get()) : 0;
    entries.push_back({offset, flaw == ENTRY_TOO_LONG, flaw == ENTRY_HOLDS_QUOTE, entry.get()});
    scanPosition = lineStart;
  } while (scanPosition);
  return entries;
}

void PrintHex(const char *label, const uint8_t *data, size_t size) {
  fprintf(stderr, "%s (%zu bytes):", label, size);
  for (size_t i = 0; i < size; ++i) fprintf(stderr, "%s%02x", i % 32 ? " " : "\n", data[i]);
  fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A list is never empty: the loader refuses an empty file.
  if (size == 0) return 0;
  std::vector<Entry> expected = ModelEntries(std::string(data, data + size));
  // The byte loop, and the scan this processor runs, if another.
  for (ListScan scan : {SCAN_BYTES, ChooseListScan()}) {
    std::vector<Entry> actual = ReaderEntries(data, size, scan);
    if (actual != expected) {
      fprintf(stderr, "The reader's entries (%s) differ from the model's: %zu against %zu.\n",
              scan == SCAN_BYTES ? "byte loop" : "SSE2", actual.size(), expected.size());
      PrintHex("list", data, size);
      abort();
    }
  }
  return 0;
}
