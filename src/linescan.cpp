// The scans over a loaded list's bytes: where a line starts, back from its
// end, how far the list is plain ASCII, how many lines lie before a place,
// and where a text to be shown may hold a control character; and which
// characters are controls. Each scan is a byte loop, which every processor
// runs and which the other is held against, and on x86 also sixteen bytes
// at a time with SSE2. The SSE2 scans are built for themselves alone, so
// that a program built for any x86 (the 32-bit Windows program) carries
// them and runs them only where the processor has SSE2. Tests build this
// file alone without SSE2, as that program has it.
#include "linereader.h"
#include "testhooks.h"

#if defined(__i386__) || defined(__x86_64__)
#define BATCHUNINST_SSE2_SCANS
#include <emmintrin.h>
#define SSE2_FUNCTION __attribute__((target("sse2")))
#endif

ListScan ChooseListScan() {
  if (TestSetting("BATCHUNINST_BYTE_LOOP", 0)) return SCAN_BYTES;
#if defined(BATCHUNINST_SSE2_SCANS)
  if (IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE)) return SCAN_SSE2;
#endif
  return SCAN_BYTES;
}

// A zero byte ends an entry; a double quote keeps it from running.
static BOOL IsEntryStop(CHAR c) { return c == '\0' || c == '"'; }

// Back a byte at a time from next to the line's start, noting the line's
// first zero byte or double quote on the way.
static LPCSTR FindLineStartByBytes(LPCSTR listStart, LPCSTR next, LPCSTR *firstStop) {
  for (; next > listStart && next[-1] != '\n'; --next)
    if (IsEntryStop(next[-1])) *firstStop = next - 1;
  return next;
}

#if defined(BATCHUNINST_SSE2_SCANS)
// The sixteen bytes before the position: notes the line's first zero byte
// or double quote among them, and gives where the line starts if they hold
// its LF, or null if they do not. Bit n of each mask stands for the byte at
// position - 16 + n.
SSE2_FUNCTION static LPCSTR FindLineStartIn16(LPCSTR position, LPCSTR *firstStop) {
  LPCSTR bytesStart = position - 16;
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytesStart));
  unsigned lineFeeds = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
  unsigned stops = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
  if (!(lineFeeds | stops)) return nullptr;
  LPCSTR lineStart = nullptr;
  if (lineFeeds) {
    int lineFeed = 31 - __builtin_clz(lineFeeds);
    stops &= ~0u << lineFeed << 1;  // the bytes after it
    lineStart = bytesStart + lineFeed + 1;
  }
  if (stops) *firstStop = bytesStart + __builtin_ctz(stops);
  return lineStart;
}

SSE2_FUNCTION static LPCSTR FindLineStartBySse2(LPCSTR listStart, LPCSTR lineEnd,
                                                LPCSTR *firstStop) {
  LPCSTR next = lineEnd;
  for (; next - listStart >= 16; next -= 16)
    if (LPCSTR lineStart = FindLineStartIn16(next, firstStop)) return lineStart;
  return FindLineStartByBytes(listStart, next, firstStop);
}
#endif

LPCSTR FindLineStart(LPCSTR listStart, LPCSTR lineEnd, LPCSTR *firstStop, ListScan scan) {
  *firstStop = lineEnd;
#if defined(BATCHUNINST_SSE2_SCANS)
  if (scan == SCAN_SSE2) return FindLineStartBySse2(listStart, lineEnd, firstStop);
#else
  (void)scan;
#endif
  return FindLineStartByBytes(listStart, lineEnd, firstStop);
}

// Plain ASCII is 0x01 to 0x7F: a byte that is neither zero nor beyond ASCII.
static BOOL IsPlainAscii(CHAR c) { return static_cast<unsigned char>(c) - 1u < 0x7Fu; }

static LPCSTR SkipPlainAsciiByBytes(LPCSTR from, LPCSTR end) {
  while (from < end && IsPlainAscii(*from)) ++from;
  return from;
}

#if defined(BATCHUNINST_SSE2_SCANS)
// Plain ASCII bytes are the ones greater than zero as signed bytes. Four
// blocks of sixteen a step while all of them are, so that a long list goes
// at the speed of memory; then block by block to the byte.
SSE2_FUNCTION static LPCSTR SkipPlainAsciiBySse2(LPCSTR from, LPCSTR end) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i *blocks = reinterpret_cast<const __m128i *>(from);
  for (; end - from >= 64; from += 64, blocks += 4) {
    __m128i plain = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(_mm_loadu_si128(blocks), zero),
                                                _mm_cmpgt_epi8(_mm_loadu_si128(blocks + 1), zero)),
                                  _mm_and_si128(_mm_cmpgt_epi8(_mm_loadu_si128(blocks + 2), zero),
                                                _mm_cmpgt_epi8(_mm_loadu_si128(blocks + 3), zero)));
    if (_mm_movemask_epi8(plain) != 0xFFFF) break;
  }
  for (; end - from >= 16; from += 16, ++blocks) {
    unsigned other = ~_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_loadu_si128(blocks), zero)) & 0xFFFFu;
    if (other) return from + __builtin_ctz(other);
  }
  return SkipPlainAsciiByBytes(from, end);
}
#endif

LPCSTR SkipPlainAscii(LPCSTR from, LPCSTR end, ListScan scan) {
#if defined(BATCHUNINST_SSE2_SCANS)
  if (scan == SCAN_SSE2) return SkipPlainAsciiBySse2(from, end);
#else
  (void)scan;
#endif
  return SkipPlainAsciiByBytes(from, end);
}

static DWORD CountLineFeedsByBytes(LPCSTR from, LPCSTR end) {
  DWORD count = 0;
  for (; from < end; ++from) count += *from == '\n';
  return count;
}

#if defined(BATCHUNINST_SSE2_SCANS)
// Each byte of a counter counts the LFs in its place of the blocks, for at
// most 255 blocks; then the counter's bytes are summed.
SSE2_FUNCTION static DWORD CountLineFeedsBySse2(LPCSTR from, LPCSTR end) {
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  DWORD count = 0;
  while (end - from >= 16) {
    __m128i counts = zero;
    for (int blocks = 0; blocks < 255 && end - from >= 16; ++blocks, from += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, lineFeed));
    }
    __m128i sums = _mm_sad_epu8(counts, zero);
    count +=
        static_cast<DWORD>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  return count + CountLineFeedsByBytes(from, end);
}
#endif

DWORD CountLineFeeds(LPCSTR from, LPCSTR end, ListScan scan) {
#if defined(BATCHUNINST_SSE2_SCANS)
  if (scan == SCAN_SSE2) return CountLineFeedsBySse2(from, end);
#else
  (void)scan;
#endif
  return CountLineFeedsByBytes(from, end);
}

BOOL IsControlCharacter(UINT character) {
  return character < 0x20 || (character >= 0x7F && character <= 0x9F) || character == 0x200E ||
         character == 0x200F || character == 0x2028 || character == 0x2029 ||
         (character >= 0x202A && character <= 0x202E) ||
         (character >= 0x2066 && character <= 0x2069);
}

// The bytes that may start a control character: C0 and DEL, which are
// ASCII; in UTF-8, the lead bytes of C1 (0xC2) and of the separators and
// direction marks (0xE2); in any other code page, every byte beyond ASCII.
static const CHAR C1_LEAD_BYTE = static_cast<CHAR>(0xC2);
static const CHAR PUNCTUATION_LEAD_BYTE = static_cast<CHAR>(0xE2);

static BOOL MayStartControl(CHAR c, BOOL isUtf8) {
  unsigned char byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F) return TRUE;
  if (!isUtf8) return byte >= 0x80;
  return c == C1_LEAD_BYTE || c == PUNCTUATION_LEAD_BYTE;
}

static LPCSTR FindControlCharacterByBytes(LPCSTR from, LPCSTR end, BOOL isUtf8) {
  while (from < end && !MayStartControl(*from, isUtf8)) ++from;
  return from;
}

#if defined(BATCHUNINST_SSE2_SCANS)
// The bytes among the sixteen at `at` that may start a control character,
// as a mask: bit n for the byte at + n. A byte below 0x20 is one that the
// unsigned minimum with 0x1F leaves as it is; a byte beyond ASCII has its
// top bit set.
SSE2_FUNCTION static unsigned FindControlsIn16(LPCSTR at, BOOL isUtf8) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
  __m128i controls = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
  __m128i beyondAscii =
      isUtf8 ? _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(C1_LEAD_BYTE)),
                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(PUNCTUATION_LEAD_BYTE)))
             : bytes;
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, beyondAscii)));
}

// Sixteen bytes a step; the last few, of a text of sixteen bytes or more, in
// the sixteen that end it, those already looked at left out: a text as
// short as an entry has no byte loop at its end.
SSE2_FUNCTION static LPCSTR FindControlCharacterBySse2(LPCSTR from, LPCSTR end, BOOL isUtf8) {
  if (end - from < 16) return FindControlCharacterByBytes(from, end, isUtf8);
  for (; end - from >= 16; from += 16)
    if (unsigned found = FindControlsIn16(from, isUtf8)) return from + __builtin_ctz(found);
  if (from == end) return end;
  LPCSTR last = end - 16;
  unsigned found = FindControlsIn16(last, isUtf8) & (~0u << (from - last));
  return found ? last + __builtin_ctz(found) : end;
}
#endif

LPCSTR FindControlCharacter(LPCSTR from, LPCSTR end, BOOL isUtf8, ListScan scan) {
#if defined(BATCHUNINST_SSE2_SCANS)
  if (scan == SCAN_SSE2) return FindControlCharacterBySse2(from, end, isUtf8);
#else
  (void)scan;
#endif
  return FindControlCharacterByBytes(from, end, isUtf8);
}
