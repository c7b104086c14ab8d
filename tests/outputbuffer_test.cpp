// A dry run's lines as the output buffer writes them: the line number, the
// command line with its control characters shown, and a buffer that says
// when standard output did not take it.
#include "outputbuffer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "scan_cases.h"
#include "test_support.h"

namespace {

std::string Buffered(const OutputBuffer &output) { return std::string(output.bytes, output.used); }

// An output buffer without standard output, whose lines stay in it until
// a flush.
std::unique_ptr<OutputBuffer> UnwrittenBuffer(ListScan scan) {
  std::unique_ptr<OutputBuffer> output(new OutputBuffer());
  output->standardOutput = nullptr;
  output->scan = scan;
  output->codePage = CP_UTF8;
  return output;
}

std::string Times(const std::string &text, size_t count) {
  std::string times;
  while (count--) times += text;
  return times;
}

// Texts in UTF-8 and how they show.
struct ShownCase {
  const char *name;
  std::string text;
  std::string shown;
};

const ShownCase SHOWN_CASES[] = {
    {"plain", "C:\\WINDOWS\\Dolm0411.exe -y -f\"a b.log\"",
     "C:\\WINDOWS\\Dolm0411.exe -y -f\"a b.log\""},
    {"empty", "", ""},
    {"backslashes_as_they_stand", "C:\\x41\\u{0085}\\", "C:\\x41\\u{0085}\\"},
    {"tab_and_escape", "tab\there\x1B[2J", "tab\\x09here\\x1B[2J"},
    {"delete_and_unit_separator", "\x7F\x1F", "\\x7F\\x1F"},
    {"beyond_ascii_as_it_stands", "\xC3\xA9\x80\xFF", "\xC3\xA9\x80\xFF"},
    {"c1_controls",
     "a\xC2\x80"
     "b\xC2\x85\xC2\x9B\xC2\x9F",
     "a\\u{0080}b\\u{0085}\\u{009B}\\u{009F}"},
    {"letters_after_c1", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
    {"line_and_paragraph_separators",
     "a\xE2\x80\xA8"
     "b\xE2\x80\xA9",
     "a\\u{2028}b\\u{2029}"},
    {"direction_marks", "\xE2\x80\x8E\xE2\x80\x8F", "\\u{200E}\\u{200F}"},
    {"direction_embeddings_and_overrides", "\xE2\x80\xAA\xE2\x80\xAE", "\\u{202A}\\u{202E}"},
    {"direction_isolates", "\xE2\x81\xA6\xE2\x81\xA9", "\\u{2066}\\u{2069}"},
    {"punctuation_beside_the_controls", "\xE2\x80\x94\xE2\x80\xAF\xE2\x81\xA5\xE2\x82\xAC",
     "\xE2\x80\x94\xE2\x80\xAF\xE2\x81\xA5\xE2\x82\xAC"},
    {"lead_bytes_cut_short",
     "\xE2\x80"
     "a\xC2",
     "\xE2\x80"
     "a\xC2"},
    {"control_after_two_blocks", Repeat('a', 33) + "\r" + Repeat('b', 40),
     Repeat('a', 33) + "\\x0D" + Repeat('b', 40)},
    {"c1_after_two_blocks", Repeat('a', 33) + "\xC2\x85" + Repeat('b', 40),
     Repeat('a', 33) + "\\u{0085}" + Repeat('b', 40)},
    {"every_byte_a_control", Repeat('\n', 20), Times("\\x0A", 20)},
};

void PrintTo(const ShownCase &c, std::ostream *out) { *out << c.name; }

class CopyShowingControlsTest : public ::testing::TestWithParam<std::tuple<ShownCase, ScanCase>> {};

TEST_P(CopyShowingControlsTest, ShowsControlCharactersEscapedAndTheRestAsItStands) {
  const auto &[c, scan] = GetParam();
  SKIP_UNLESS_RUNNABLE(scan.scan);
  const std::string &expected = c.shown;
  CHAR shown[SHOWN_BYTES_PER_BYTE * COMMAND_LINE_SIZE];
  LPSTR end = CopyShowingControls(shown, sizeof shown, c.text.data(),
                                  static_cast<DWORD>(c.text.size()), CP_UTF8, scan.scan);
  EXPECT_EQ(std::string(shown), expected);
  EXPECT_EQ(end, shown + expected.size());
}

INSTANTIATE_TEST_SUITE_P(Texts, CopyShowingControlsTest,
                         ::testing::Combine(::testing::ValuesIn(SHOWN_CASES),
                                            ::testing::ValuesIn(SCANS)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A text cut to the room given: between characters, never in an escape.
struct CutCase {
  const char *name;
  std::string text;
  DWORD room;  // the zero included
  std::string shown;
};

const CutCase CUT_CASES[] = {
    {"no_room_but_the_zero", "abc", 1, ""},
    {"plain_text", "abcdef", 4, "abc"},
    {"before_an_escape", "a\nb", 5, "a"},
    {"after_an_escape", "a\nb", 6, "a\\x0A"},
    {"whole", "a\nb", 7, "a\\x0Ab"},
    {"before_a_wide_escape", "a\xE2\x80\xA8", 9, "a"},
    {"between_characters", "\xC3\xA9\xC3\xA9", 4, "\xC3\xA9"},
    {"before_a_character_after_an_escape", "\t\xE2\x82\xAC", 7, "\\x09"},
};

void PrintTo(const CutCase &c, std::ostream *out) { *out << c.name; }

class CopyShowingControlsCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CopyShowingControlsCutTest, CutsBetweenCharactersToTheRoomGiven) {
  const CutCase &c = GetParam();
  CHAR shown[64];
  memset(shown, '#', sizeof shown);
  LPSTR end = CopyShowingControls(shown, c.room, c.text.data(), static_cast<DWORD>(c.text.size()),
                                  CP_UTF8, ChooseListScan());
  EXPECT_EQ(std::string(shown), c.shown);
  EXPECT_EQ(end, shown + c.shown.size());
  EXPECT_EQ(shown[c.room], '#') << "written past its room";
}

INSTANTIATE_TEST_SUITE_P(Texts, CopyShowingControlsCutTest, ::testing::ValuesIn(CUT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

const char SHOWN_START[] = "C:\\W\\Dolm0411.exe -y -f\"";

// Every count of digits that a line number can have.
TEST(WriteShownCommandTest, NumbersTheLineAndShowsItsCommand) {
  std::unique_ptr<OutputBuffer> output = UnwrittenBuffer(ChooseListScan());
  std::string expected;
  for (DWORD number : {1u, 9u, 10u, 99u, 100u, 12345u, 1000000u, 4294967295u}) {
    WriteShownCommand(output.get(), number, SHOWN_START, sizeof SHOWN_START - 1, "a\tb", 3);
    expected +=
        "line " + std::to_string(number) + ": C:\\W\\Dolm0411.exe -y -f\"a\\x09b\"" + LINE_END;
  }
  EXPECT_EQ(Buffered(*output), expected);
}

// Standard output that takes nothing (here, none at all): the flush says
// so, then and at every later flush, and drops what it could not write.
TEST(FlushOutputBufferTest, SaysOnceAndForAllThatStandardOutputDidNotTakeTheLines) {
  std::unique_ptr<OutputBuffer> output = UnwrittenBuffer(SCAN_BYTES);
  output->failed = FALSE;
  EXPECT_TRUE(FlushOutputBuffer(output.get())) << "nothing to write";
  WriteShownCommand(output.get(), 1, "", 0, "x", 1);
  EXPECT_FALSE(FlushOutputBuffer(output.get()));
  EXPECT_EQ(output->used, 0u);
  EXPECT_FALSE(FlushOutputBuffer(output.get()));
}

// Lines are kept until the buffer cannot hold the longest line any more:
// then what it holds goes out first.
TEST(WriteShownCommandTest, WritesWhatItHoldsBeforeItRunsOutOfRoom) {
  std::unique_ptr<OutputBuffer> output = UnwrittenBuffer(SCAN_BYTES);
  output->failed = FALSE;
  std::string entry = Repeat('c', COMMAND_LINE_SIZE - sizeof SHOWN_START - 1);
  std::string command = SHOWN_START + entry + "\"";
  DWORD lines = 0;
  while (!output->failed) {
    ASSERT_LT(lines, OUTPUT_BUFFER_SIZE) << "the buffer never went out";
    WriteShownCommand(output.get(), ++lines, SHOWN_START, sizeof SHOWN_START - 1, entry.c_str(),
                      static_cast<DWORD>(entry.size()));
  }
  EXPECT_EQ(Buffered(*output), "line " + std::to_string(lines) + ": " + command + LINE_END);
  // The longest line shows every byte of its command line escaped.
  EXPECT_GE(lines,
            (OUTPUT_BUFFER_SIZE - SHOWN_BYTES_PER_BYTE * COMMAND_LINE_SIZE) / (command.size() + 20))
      << "too early";
}

}  // namespace
