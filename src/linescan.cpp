// The scan that finds where a line starts: back over the list sixteen
// bytes at a time with SSE2 where the processor has it, a byte at a time
// where it does not (the 32-bit Windows program, built for any x86). Tests
// and benchmarks build this file alone without SSE2 to reach the byte loop.
#include "batchuninst.h"

// Back a byte at a time from next to the line's start, noting the line's
// first zero byte on the way.
static LPCSTR FindLineStartByBytes(LPCSTR listStart, LPCSTR next, LPCSTR *firstZero) {
  for (; next > listStart && next[-1] != '\n'; --next)
    if (next[-1] == '\0') *firstZero = next - 1;
  return next;
}

#if defined(__SSE2__)
#include <emmintrin.h>

// The sixteen bytes before the position: notes the line's first zero byte
// among them, and gives where the line starts if they hold its LF, or null
// if they do not. Bit n of each mask stands for the byte at position - 16 + n.
static LPCSTR FindLineStartIn16(LPCSTR position, LPCSTR *firstZero) {
  LPCSTR bytesStart = position - 16;
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytesStart));
  unsigned lineFeeds = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
  unsigned zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
  if (!(lineFeeds | zeros)) return nullptr;
  LPCSTR lineStart = nullptr;
  if (lineFeeds) {
    int lineFeed = 31 - __builtin_clz(lineFeeds);
    zeros &= ~0u << lineFeed << 1;  // the bytes after it
    lineStart = bytesStart + lineFeed + 1;
  }
  if (zeros) *firstZero = bytesStart + __builtin_ctz(zeros);
  return lineStart;
}

LPCSTR FindLineStart(LPCSTR listStart, LPCSTR lineEnd, LPCSTR *firstZero) {
  LPCSTR next = lineEnd;
  *firstZero = lineEnd;
  for (; next - listStart >= 16; next -= 16)
    if (LPCSTR lineStart = FindLineStartIn16(next, firstZero)) return lineStart;
  return FindLineStartByBytes(listStart, next, firstZero);
}

#else
// Lists are a few kilobytes in practice: a byte loop walks them in
// microseconds.
LPCSTR FindLineStart(LPCSTR listStart, LPCSTR lineEnd, LPCSTR *firstZero) {
  *firstZero = lineEnd;
  return FindLineStartByBytes(listStart, lineEnd, firstZero);
}
#endif
