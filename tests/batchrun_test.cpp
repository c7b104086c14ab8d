/*
 * Checks the uninstaller's command line and program path against exact expected texts. The table
 * of cases runs as one parameterized test: each case expects either that exact command or, where
 * its expected text is empty, a null result. The entry goes between quotes unchanged, whatever
 * spaces, quotes or trailing backslash it holds.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "uninstaller.h"

namespace {

struct CommandCase {
  const char *name;
  std::string directory;
  std::string entry;
  std::string expected;  // empty: refused
};

// The fixed text of a command adds 21 characters, so directory and entry
// together may hold 502 of the buffer's 523.
const std::string DIRECTORY_240 = "C:\\" + Repeat('d', 237);

// Lengths at the bound: 240 + 262 = 502 fits exactly, while 263 'e's make 503 and are refused, as
// is a 503-character directory with no entry.
const CommandCase COMMAND_CASES[] = {
    {"windows_directory", "C:\\WINDOWS", "C:\\logs\\app.log",
     "C:\\WINDOWS\\Dolm0411.exe -y -f\"C:\\logs\\app.log\""},
    {"drive_root_without_its_backslash", "C:", "x.log", "C:\\Dolm0411.exe -y -f\"x.log\""},
    {"empty_entry", "C:\\WINDOWS", "", "C:\\WINDOWS\\Dolm0411.exe -y -f\"\""},
    {"spaces_inserted_unchanged", "C:\\WINDOWS", "C:\\Program Files\\a b.log",
     "C:\\WINDOWS\\Dolm0411.exe -y -f\"C:\\Program Files\\a b.log\""},
    {"quotes_inserted_unchanged", "C:\\WINDOWS", "a\"b\"",
     "C:\\WINDOWS\\Dolm0411.exe -y -f\"a\"b\"\""},
    {"trailing_backslash_inserted_unchanged", "C:\\WINDOWS", "C:\\logs\\",
     "C:\\WINDOWS\\Dolm0411.exe -y -f\"C:\\logs\\\""},
    {"longest_that_fits", DIRECTORY_240, Repeat('e', 262),
     DIRECTORY_240 + "\\Dolm0411.exe -y -f\"" + Repeat('e', 262) + "\""},
    {"one_character_too_long", DIRECTORY_240, Repeat('e', 263), ""},
    {"overlong_directory_alone", Repeat('d', 503), "", ""},
};

// Found by argument lookup, so a failing case is shown by its name rather than its bytes.
void PrintTo(const CommandCase &c, std::ostream *out) { *out << c.name; }

class ComposeCommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ComposeCommandLineTest, ComposesOrRefuses) {
  const CommandCase &c = GetParam();
  CHAR commandLine[COMMAND_LINE_SIZE];
  LPSTR composed = ComposeCommandLine(commandLine, c.directory.c_str(), c.entry.c_str());
  if (c.expected.empty()) {
    EXPECT_EQ(composed, nullptr);
  } else {
    // ASSERT, not EXPECT: after a refusal the buffer may hold nothing written, and must not be
    // read.
    ASSERT_EQ(composed, commandLine);
    EXPECT_EQ(std::string(commandLine), c.expected);
  }
}

// Names each instantiated test after its case's name.
INSTANTIATE_TEST_SUITE_P(Commands, ComposeCommandLineTest, ::testing::ValuesIn(COMMAND_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ComposeProgramPathTest, LongestWindowsDirectoryFits) {
  // 3 + (MAX_PATH - 4) characters: one short of MAX_PATH, the longest directory a MAX_PATH buffer
  // holds with its terminator.
  std::string directory = "C:\\" + Repeat('d', MAX_PATH - 4);
  CHAR programPath[PROGRAM_PATH_SIZE];
  EXPECT_EQ(std::string(ComposeProgramPath(programPath, directory.c_str())),
            directory + "\\Dolm0411.exe");
}

}  // namespace
