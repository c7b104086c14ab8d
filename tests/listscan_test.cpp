// The scans over a list's bytes, each held against a table with the byte
// loop and with SSE2: where a stretch stops being plain ASCII or holds a
// control character, how many LFs it holds, and what the encoding look
// makes of a list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>

#include "core_call.h"
#include "linereader.h"
#include "scan_cases.h"
#include "test_support.h"

namespace {

// A scan that stops at certain bytes, with bytes it goes past and bytes it
// stops at.
struct StopCase {
  const char *name;
  LPCSTR (*scan)(LPCSTR from, LPCSTR end, ListScan scan);
  std::string passed;  // cycled through to fill the text
  std::string stoppers;
};

std::string BytesFrom(int first, int last) {
  std::string bytes;
  for (int code = first; code <= last; ++code) bytes += static_cast<char>(code);
  return bytes;
}

LPCSTR FindControlCharacterInUtf8(LPCSTR from, LPCSTR end, ListScan scan) {
  return FindControlCharacter(from, end, TRUE, scan);
}
LPCSTR FindControlCharacterInACodePage(LPCSTR from, LPCSTR end, ListScan scan) {
  return FindControlCharacter(from, end, FALSE, scan);
}

const StopCase STOP_CASES[] = {
    {"skip_plain_ascii", SkipPlainAscii, BytesFrom(0x01, 0x7F), std::string("\0\x80\xC3\xFF", 4)},
    // In UTF-8, the lead bytes of C1 controls (0xC2) and of the separators and
    // direction marks (0xE2) stop it too; in a code page, every byte beyond ASCII.
    {"find_control_character_in_utf8", FindControlCharacterInUtf8,
     BytesFrom(0x20, 0x7E) + BytesFrom(0x80, 0xC1) + BytesFrom(0xC3, 0xE1) + BytesFrom(0xE3, 0xFF),
     std::string("\0\x01\n\x1F\x7F\xC2\xE2", 7)},
    {"find_control_character_in_a_code_page", FindControlCharacterInACodePage,
     BytesFrom(0x20, 0x7E), std::string("\0\x01\n\x1F\x7F\x80\x81\x9B\xC2\xFF", 10)},
};

void PrintTo(const StopCase &c, std::ostream *out) { *out << c.name; }

class StopTest : public ::testing::TestWithParam<std::tuple<StopCase, ScanCase>> {};

// Each byte that stops the scan, at every place in texts of every length up
// to a few steps of sixty-four bytes, is found where it is; a text without
// one is gone through to its end.
TEST_P(StopTest, StopsAtTheFirstStopperWhereverItIs) {
  const auto &[c, scan] = GetParam();
  SKIP_UNLESS_RUNNABLE(scan.scan);
  for (size_t length = 0; length <= 200; ++length) {
    std::unique_ptr<char[]> block(new char[length + 1]);
    for (size_t at = 0; at < length; ++at) block[at] = c.passed[at % c.passed.size()];
    LPCSTR start = block.get(), end = start + length;
    ASSERT_EQ(c.scan(start, end, scan.scan), end) << "length " << length;
    for (size_t place = 0; place < length; ++place) {
      for (char stopper : c.stoppers) {
        char kept = block[place];
        block[place] = stopper;
        ASSERT_EQ(c.scan(start, end, scan.scan) - start, static_cast<ptrdiff_t>(place))
            << "length " << length << ", byte " << (stopper & 0xFF);
        block[place] = kept;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, StopTest,
                         ::testing::Combine(::testing::ValuesIn(STOP_CASES),
                                            ::testing::ValuesIn(SCANS)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Each class of control character, with its neighbours that are none.
struct ControlCase {
  const char *name;
  UINT first, last;  // the class
};

const ControlCase CONTROL_CASES[] = {
    {"c0", 0x00, 0x1F},
    {"delete_and_c1", 0x7F, 0x9F},
    {"direction_marks", 0x200E, 0x200F},
    // The line and paragraph separators, then the direction embeddings and
    // overrides.
    {"separators_and_direction_embeddings", 0x2028, 0x202E},
    {"direction_isolates", 0x2066, 0x2069},
};

void PrintTo(const ControlCase &c, std::ostream *out) { *out << c.name; }

class IsControlCharacterTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(IsControlCharacterTest, TakesTheWholeClassAndNothingNextToIt) {
  const ControlCase &c = GetParam();
  for (UINT character = c.first; character <= c.last; ++character)
    EXPECT_TRUE(IsControlCharacter(character)) << std::hex << character;
  if (c.first > 0) {
    EXPECT_FALSE(IsControlCharacter(c.first - 1)) << std::hex << c.first - 1;
  }
  EXPECT_FALSE(IsControlCharacter(c.last + 1)) << std::hex << c.last + 1;
}

INSTANTIATE_TEST_SUITE_P(Classes, IsControlCharacterTest, ::testing::ValuesIn(CONTROL_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The character in UTF-8.
std::string Utf8Of(UINT character) {
  std::string bytes;
  if (character < 0x80) {
    bytes += static_cast<char>(character);
  } else if (character < 0x800) {
    bytes += static_cast<char>(0xC0 | character >> 6);
    bytes += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    bytes += static_cast<char>(0xE0 | character >> 12);
    bytes += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (character & 0x3F));
  }
  return bytes;
}

class ControlInUtf8Test : public ::testing::TestWithParam<ScanCase> {};

// The scan of UTF-8 text stops at the first byte of every control
// character of the first plane, where IsControlCharacter says what is one:
// no control goes past it unseen.
TEST_P(ControlInUtf8Test, StopsAtTheFirstByteOfEveryControlCharacter) {
  SKIP_UNLESS_RUNNABLE(GetParam().scan);
  for (UINT character = 0; character < 0x10000; ++character) {
    if (!IsControlCharacter(character)) continue;
    std::string text = Repeat('a', 17) + Utf8Of(character) + Repeat('b', 17);
    EXPECT_EQ(FindControlCharacter(text.data(), text.data() + text.size(), TRUE, GetParam().scan) -
                  text.data(),
              17)
        << std::hex << character;
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, ControlInUtf8Test, ::testing::ValuesIn(SCANS),
                         [](const auto &info) { return std::string(info.param.name); });

class CountLineFeedsTest : public ::testing::TestWithParam<ScanCase> {};

// LFs among every byte value, counted in stretches that start and end at
// every place of a block, across more blocks than a counter takes at once.
TEST_P(CountLineFeedsTest, CountsEveryLineFeedInTheStretch) {
  SKIP_UNLESS_RUNNABLE(GetParam().scan);
  std::string text;
  unsigned seed = 1;
  for (int at = 0; at < 10000; ++at) {
    seed = seed * 1103515245u + 12345u;
    text += (seed >> 16) % 5 == 0 ? '\n' : static_cast<char>(seed >> 8);
  }
  std::unique_ptr<char[]> block(new char[text.size()]);
  text.copy(block.get(), text.size());
  for (size_t from : {0, 1, 7, 15, 16, 17, 100}) {
    for (size_t end : {from, from + 1, from + 15, from + 16, from + 17, from + 4080, from + 4097,
                       text.size() - 3, text.size()}) {
      EXPECT_EQ(CountLineFeeds(block.get() + from, block.get() + end, GetParam().scan),
                static_cast<DWORD>(std::count(text.begin() + from, text.begin() + end, '\n')))
          << "from " << from << " to " << end;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, CountLineFeedsTest, ::testing::ValuesIn(SCANS),
                         [](const auto &info) { return std::string(info.param.name); });

// How the first line is found and whether the list is UTF-8, with every
// scan: a list is looked at whole, wherever its first byte beyond ASCII is.
struct FirstLineCase {
  const char *name;
  std::string list;
  ptrdiff_t firstLine;  // -1: refused
  BOOL isUtf8;
};

const std::string ASCII_100 = Repeat('a', 98) + "\r\n";

const FirstLineCase FIRST_LINE_CASES[] = {
    {"ascii", ASCII_100 + "C:\\x.log\r\n", 0, FALSE},
    {"utf8_after_a_long_ascii_start", ASCII_100 + "C:\\\xC3\xA9.log\r\n", 0, TRUE},
    {"utf8_in_the_last_byte_pair", ASCII_100 + "\xC3\xA9", 0, TRUE},
    {"code_page_1252_after_a_long_ascii_start", ASCII_100 + "C:\\\xE9.log\r\n", 0, FALSE},
    {"utf8_then_an_invalid_byte", ASCII_100 + "\xC3\xA9\r\n\xFF\r\n", 0, FALSE},
    {"utf8_mark", "\xEF\xBB\xBF" + ASCII_100, 3, TRUE},
    {"zero_byte_in_a_later_line", ASCII_100 + std::string("a\0b\r\n", 5), 0, FALSE},
    {"utf16_without_its_mark", std::string("a\0b\0\r\0\n\0", 8), -1, FALSE},
    {"nothing_but_zero_bytes", std::string(100, '\0'), -1, FALSE},
    // A mark alone holds no line.
    {"utf8_mark_alone", "\xEF\xBB\xBF", -1, TRUE},
    {"end_of_file_mark_alone", "\x1A", -1, FALSE},
    {"end_of_file_mark_and_line_end", "\x1A\r\n", -1, FALSE},
    {"utf8_mark_and_end_of_file_mark", "\xEF\xBB\xBF\x1A", -1, TRUE},
    {"end_of_file_mark_after_a_line", "a\r\n\x1A", 0, FALSE},
};

void PrintTo(const FirstLineCase &c, std::ostream *out) { *out << c.name; }

class FindFirstLineTest : public ::testing::TestWithParam<std::tuple<FirstLineCase, ScanCase>> {};

TEST_P(FindFirstLineTest, LooksAtTheWholeListWithEveryScan) {
  const auto &[c, scan] = GetParam();
  SKIP_UNLESS_RUNNABLE(scan.scan);
  std::unique_ptr<char[]> block(new char[c.list.size()]);
  c.list.copy(block.get(), c.list.size());
  // A refusal's report goes nowhere: the null first line says it.
  Reports reports = StandardErrorReports();
  reports.standardError = nullptr;
  BOOL isUtf8 = !c.isUtf8;
  LPCSTR end = block.get() + c.list.size();
  DWORD plainAscii = static_cast<DWORD>(SkipPlainAscii(block.get(), end, scan.scan) - block.get());
  LPCSTR firstLine = FindFirstLine(block.get(), static_cast<DWORD>(c.list.size()), plainAscii,
                                   "list", &reports, &isUtf8);
  EXPECT_EQ(firstLine ? firstLine - block.get() : -1, c.firstLine);
  if (firstLine) {
    EXPECT_EQ(isUtf8, c.isUtf8);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, FindFirstLineTest,
                         ::testing::Combine(::testing::ValuesIn(FIRST_LINE_CASES),
                                            ::testing::ValuesIn(SCANS)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A build for any x86 (the 32-bit Windows program, and the byte_scan tests
// built as it is) still carries the SSE2 scans, and runs them where the
// processor has SSE2.
TEST(ChooseListScanTest, ChoosesSse2WhereTheProcessorHasIt) {
#if defined(__i386__) || defined(__x86_64__)
  EXPECT_EQ(ChooseListScan(),
            IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) ? SCAN_SSE2 : SCAN_BYTES);
#if defined(__x86_64__)
  EXPECT_EQ(ChooseListScan(), SCAN_SSE2) << "every x86-64 processor has SSE2";
#endif
#else
  EXPECT_EQ(ChooseListScan(), SCAN_BYTES);
#endif
}

}  // namespace
