// The tool end to end: what a user sees of a batch, and every refusal.
#include "end_to_end_fixture.h"

namespace {

TEST_F(EndToEndTest, RunsEveryEntryLastLineFirstThenDeletesTheList) {
  WriteBytes(list, "C:\\logs\\one.log\r\nC:\\Program Files\\two.log\r\n\r\nfour.log\r\n");
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(RunArguments(),
            (std::vector<std::vector<std::string>>{ArgumentsFor("four.log"), ArgumentsFor(""),
                                                   ArgumentsFor("C:\\Program Files\\two.log"),
                                                   ArgumentsFor("C:\\logs\\one.log")}));
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(EndToEndTest, EntriesReachTheUninstallerAsWindowsSplitsTheirCommandLine) {
  // The entry goes between the quotes unchanged, so a backslash before the
  // closing quote changes how the runtime splits the line; the uninstaller
  // reads its own command line whole. A line with a double quote of its own
  // would hand the uninstaller options: it is not run.
  WriteBytes(list, "a\" -x \"b\r\nC:\\logs\\\r\ntab\there\nlf only\n");
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.status, 1);
  std::string program = UninstallerPath();
  EXPECT_EQ(RunArguments(),
            (std::vector<std::vector<std::string>>{{program, "-y", "-flf only"},
                                                   {program, "-y", "-ftab\there"},
                                                   {program, "-y", "-fC:\\logs\""}}));
  EXPECT_EQ(result.err, "Line 1 of the uninstall list " + list.string() +
                            " holds a double quote, which no Windows path can; it is not run.\n"
                            "Of the 4 entries of the uninstall list " +
                            list.string() +
                            ", 3 ran and 1 did not: line 1. The list is deleted, so it will not "
                            "run again.\n");
}

TEST_F(EndToEndTest, RunsOneUninstallerAtATimeEachToItsEnd) {
  environment[STAND_IN_SLEEP_MS] = "150";
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
  ToolResult result = RunTool({list.string()});
  std::vector<StandInRun> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  for (size_t i = 0; i + 1 < runs.size(); ++i)
    EXPECT_LE(runs[i].end, runs[i + 1].start) << "run " << i << " overlaps the next";
  EXPECT_LE(runs.back().end, result.endedAt);
  EXPECT_FALSE(fs::exists(list));
}

struct UsageCase {
  const char *name;
  std::vector<std::string> arguments;  // {LIST} stands for the list's path
  int status;
  enum { USAGE, HELP, VERSION } out;
  std::string err;
};

void PrintTo(const UsageCase &c, std::ostream *out) { *out << c.name; }

// clang-format off
const UsageCase USAGE_CASES[] = {
    {"no_argument", {}, 255, UsageCase::USAGE, ""},
    {"two_arguments", {"{LIST}", "extra"}, 255, UsageCase::USAGE, ""},
    {"three_arguments", {"{LIST}", "extra", "more"}, 255, UsageCase::USAGE, ""},
    {"option_after_the_list", {"{LIST}", "--exit-codes"}, 255, UsageCase::USAGE, ""},
    {"options_without_a_list", {"--exit-codes", "--dry-run"}, 255, UsageCase::USAGE, ""},
    {"unknown_option", {"--exit-code", "{LIST}"}, 255, UsageCase::USAGE,
     "The option --exit-code is not known.\n"},
    {"log_without_its_file", {"--log"}, 255, UsageCase::USAGE,
     "The option --log needs the name of a file.\n"},
    {"log_followed_by_an_option", {"--log", "--exit-codes", "LIST"}, 255, UsageCase::USAGE,
     "The option --log needs the name of a file.\n"},
    {"log_of_an_empty_name", {"--log", "", "LIST"}, 255, UsageCase::USAGE,
     "The option --log needs the name of a file.\n"},
    {"timeout_without_its_duration", {"--timeout"}, 255, UsageCase::USAGE,
     "The option --timeout needs a duration: a number of seconds, or a number with the suffix s, "
     "m, h or d, such as 90, 1.5m or 2h.\n"},
    {"timeout_followed_by_an_option", {"--timeout", "--exit-codes", "{LIST}"}, 255,
     UsageCase::USAGE, "The option --timeout needs a duration: a number of seconds, or a number "
     "with the suffix s, m, h or d, such as 90, 1.5m or 2h.\n"},
    // What GNU timeout would not take either, and what it takes but a
    // duration of this tool does not spell that way.
    {"timeout_unknown_unit", {"--timeout", "5x", "{LIST}"}, 255, UsageCase::USAGE,
     "The option --timeout needs a duration: a number of seconds, or a number with the suffix s, "
     "m, h or d, such as 90, 1.5m or 2h; \"5x\" is not one.\n"},
    {"timeout_negative", {"--timeout", "-1", "{LIST}"}, 255, UsageCase::USAGE,
     "The option --timeout needs a duration: a number of seconds, or a number with the suffix s, "
     "m, h or d, such as 90, 1.5m or 2h; \"-1\" is not one.\n"},
    {"timeout_without_a_number", {"--timeout", "m", "{LIST}"}, 255, UsageCase::USAGE,
     "The option --timeout needs a duration: a number of seconds, or a number with the suffix s, "
     "m, h or d, such as 90, 1.5m or 2h; \"m\" is not one.\n"},
    {"timeout_two_units", {"--timeout", "1mm", "{LIST}"}, 255, UsageCase::USAGE,
     "The option --timeout needs a duration: a number of seconds, or a number with the suffix s, "
     "m, h or d, such as 90, 1.5m or 2h; \"1mm\" is not one.\n"},
    {"timeout_with_a_space", {"--timeout", "1 m", "{LIST}"}, 255, UsageCase::USAGE,
     "The option --timeout needs a duration: a number of seconds, or a number with the suffix s, "
     "m, h or d, such as 90, 1.5m or 2h; \"1 m\" is not one.\n"},
    {"timeout_two_points", {"--timeout", "1.2.3", "{LIST}"}, 255, UsageCase::USAGE,
     "The option --timeout needs a duration: a number of seconds, or a number with the suffix s, "
     "m, h or d, such as 90, 1.5m or 2h; \"1.2.3\" is not one.\n"},
    // An unset variable in a caller's script, not a list that is not there.
    {"empty_list_argument", {"--exit-codes", ""}, 255, UsageCase::USAGE,
     "The uninstall list's name is empty.\n"},
    {"slash_question_mark", {"/?"}, 0, UsageCase::HELP, ""},
    {"dash_question_mark", {"-?"}, 0, UsageCase::HELP, ""},
    {"dash_h", {"-h"}, 0, UsageCase::HELP, ""},
    {"slash_h", {"/h"}, 0, UsageCase::HELP, ""},
    {"dash_dash_help", {"--help"}, 0, UsageCase::HELP, ""},
    {"slash_help", {"/help"}, 0, UsageCase::HELP, ""},
    {"help_after_an_option", {"--exit-codes", "/?"}, 0, UsageCase::HELP, ""},
    {"dash_dash_version", {"--version"}, 0, UsageCase::VERSION, ""},
};
// clang-format on

class UsageTest : public EndToEndTest, public ::testing::WithParamInterface<UsageCase> {};

// The usage text keeps the spelling that callers have always seen; help
// follows it with what the tool does, its options and its exit statuses.
TEST_P(UsageTest, AnswersHelpVersionAndAWrongCommandLineWithoutTouchingTheList) {
  const UsageCase &c = GetParam();
  WriteBytes(list, "one\r\n");
  std::vector<std::string> arguments;
  for (const std::string &argument : c.arguments) arguments.push_back(WithListAndProgram(argument));
  ToolResult result = RunTool(arguments);
  const std::string usage = std::string("usege : ") + BATCHUNINST_PATH + " LogListFileName\n" +
                            "example :\n\t" + BATCHUNINST_PATH + " Kelbo.log\n";
  EXPECT_EQ(result.status, c.status);
  switch (c.out) {
    case UsageCase::USAGE:
      EXPECT_EQ(result.out, usage);
      break;
    case UsageCase::VERSION:
      EXPECT_EQ(result.out, std::string("batchuninst ") + BATCHUNINST_VERSION + "\n");
      break;
    case UsageCase::HELP:
      EXPECT_EQ(result.out.rfind(usage + "\n", 0), 0u) << result.out;
      for (const char *part :
           {"--exit-codes", "--log FILE", "--dry-run", "--timeout DURATION", "--version",
            "/?, -?, -h, /h, --help, /help", "\n   0  every line ran",
            "\n   2  the list is not there", "\n   3  some lines", "\n   4  nothing ran",
            "\n   5  lines ran but the list is kept, or its progress record",
            "\n   6  another batch", "\n1641  a run started a restart", "\n3010  every line ran",
            "\n  -1  the command line is wrong", "README.txt"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
      break;
  }
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(Runs().size(), 0u);
  EXPECT_EQ(ReadBytes(list), "one\r\n");
}

INSTANTIATE_TEST_SUITE_P(CommandLines, UsageTest, ::testing::ValuesIn(USAGE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// "--" ends the options, so a list's path may start with - or /; options
// come in any order before the list.
TEST_F(EndToEndTest, OptionsComeBeforeTheListInAnyOrderAndDoubleDashEndsThem) {
  const struct {
    std::vector<std::string> options;
    std::string listName;
    int status;
  } cases[] = {
      {{"--"}, "--exit-codes", 1},
      {{"--exit-codes", "--"}, "-h", 0},
      {{"--log", "batch.log", "--exit-codes"}, "plain.lst", 0},
      {{"--exit-codes", "--log", "batch.log"}, "plain.lst", 0},
      // Durations as GNU timeout takes them; 0 is no limit, and a limit
      // past what a wait counts is cut to that.
      {{"--exit-codes", "--timeout", "90"}, "plain.lst", 0},
      {{"--timeout", "1.5m", "--exit-codes"}, "plain.lst", 0},
      {{"--exit-codes", "--timeout", ".5"}, "plain.lst", 0},
      {{"--exit-codes", "--timeout", "2h"}, "plain.lst", 0},
      {{"--exit-codes", "--timeout", "0"}, "plain.lst", 0},
      {{"--exit-codes", "--timeout", "100000d"}, "plain.lst", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.listName + " after " + ::testing::PrintToString(c.options));
    fs::path named = dir / c.listName;
    WriteBytes(named, "one\r\n");
    std::vector<std::string> arguments;
    for (const std::string &option : c.options)
      arguments.push_back(option == "batch.log" ? (dir / option).string() : option);
    arguments.push_back(named.string());
    fs::remove(log);
    ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(RunArguments(), (std::vector<std::vector<std::string>>{ArgumentsFor("one")}));
    EXPECT_FALSE(fs::exists(named));
  }
}

TEST_F(EndToEndTest, HelpThatCannotBeWrittenEndsWithAFailureStatus) {
  // Standard output closed: the answer cannot reach anyone.
  for (const char *request : {"--help", "--version"}) {
    SCOPED_TRACE(request);
    closeStdout = true;
    ToolResult result = RunTool({request});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "The answer could not be written to standard output.\n");
  }
}

// What the tool says when something goes wrong, and what becomes of the
// list. Each report is written out as the user reads it; {LIST} stands for
// the list's path and {PROGRAM} for the uninstaller's.
struct ReportCase {
  const char *name;
  enum Setup {
    LIST_WRITTEN,
    NO_LIST,
    FOLDER_AS_LIST,
    NO_UNINSTALLER,
    UNINSTALLER_NOT_A_PROGRAM,
    UNINSTALLER_DELETES_ITSELF,
    WINDOWS_DIRECTORY_MISSING,
    WINDIR_UNSET,
    WINDIR_TOO_LONG,
    DEEP_WINDOWS_DIRECTORY,
  } setup;
  std::string listBytes;
  std::string err;
  std::vector<std::string> entriesRun;
  bool listKept;
};

void PrintTo(const ReportCase &c, std::ostream *out) { *out << c.name; }

const std::string THREE_LINES = "one\r\ntwo\r\nthree\r\n";
const std::string NOT_FOUND = "No such file or directory\n";
const std::string KEPT =
    "Not one uninstaller run could be started for the uninstall list {LIST}, so it is kept.\n";

std::string StartFailed(int line, const std::string &entry, const std::string &systemText) {
  return "The uninstaller {PROGRAM} could not be started for line " + std::to_string(line) +
         " (\"" + entry + "\") of the uninstall list {LIST}; that line is not run:\n" + systemText;
}

std::string Overlong(int line) {
  return "Line " + std::to_string(line) +
         " of the uninstall list {LIST} is longer than 263 bytes; it is not run.\n";
}

std::string Times(const std::string &text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// Ten overlong lines, then a good one.
std::string TenOverlongLinesThenAGoodOne() {
  std::string bytes;
  for (int i = 0; i < 10; ++i) bytes += Repeat('L', 264) + "\r\n";
  return bytes + "good\r\n";
}

std::string ReportsOfTenOverlongLines() {
  std::string reports;
  for (int line = 10; line >= 1; --line) reports += Overlong(line);
  return reports;
}

// clang-format off
const ReportCase REPORT_CASES[] = {
    {"missing_list", ReportCase::NO_LIST, "",
     "The uninstall list {LIST} could not be opened; nothing is run:\n" + NOT_FOUND, {}, false},
    {"folder_as_list", ReportCase::FOLDER_AS_LIST, "",
     "The uninstall list {LIST} is a folder, not a file; nothing is run.\n", {}, true},
    {"empty_list", ReportCase::LIST_WRITTEN, "",
     "The uninstall list {LIST} is empty; nothing is run and the list is kept.\n", {}, true},
    {"windir_unset", ReportCase::WINDIR_UNSET, THREE_LINES,
     "The Windows directory, where the uninstaller is, could not be found; nothing is run and the "
     "uninstall list {LIST} is kept:\n"
     "The WINDIR environment variable, which names the Windows directory, is not set or is empty.\n",
     {}, true},
    {"windir_too_long", ReportCase::WINDIR_TOO_LONG, THREE_LINES,
     "The Windows directory is longer than 259 characters; nothing is run and the uninstall list "
     "{LIST} is kept.\n", {}, true},
    // A line whose entry holds a control character shows it escaped.
    {"missing_uninstaller", ReportCase::NO_UNINSTALLER, "one\r\ntab\there\r\nthree\r\n",
     StartFailed(3, "three", NOT_FOUND) + StartFailed(2, "tab\\x09here", NOT_FOUND) +
         StartFailed(1, "one", NOT_FOUND) + KEPT, {}, true},
    {"uninstaller_not_a_program", ReportCase::UNINSTALLER_NOT_A_PROGRAM, THREE_LINES,
     StartFailed(3, "three", "Permission denied\n") + StartFailed(2, "two", "Permission denied\n") +
         StartFailed(1, "one", "Permission denied\n") + KEPT, {}, true},
    {"missing_windows_directory", ReportCase::WINDOWS_DIRECTORY_MISSING, THREE_LINES,
     StartFailed(3, "three", NOT_FOUND) + StartFailed(2, "two", NOT_FOUND) +
         StartFailed(1, "one", NOT_FOUND) + KEPT, {}, true},
    {"only_overlong_lines", ReportCase::LIST_WRITTEN,
     Repeat('a', 264) + "\r\n" + Repeat('b', 300) + "\r\n" + Repeat('c', 264),
     Overlong(3) + Overlong(2) + Overlong(1) + KEPT, {}, true},
    // Once a run has started the list is deleted, and the last line says
    // which lines are lost with it.
    // Lines are counted as the user sees them: blank lines and LF-only ends too.
    {"overlong_line_among_good_ones", ReportCase::LIST_WRITTEN,
     "first\n\r\n" + Repeat('L', 264) + "\r\n" + Repeat('M', 263) + "\r\n\r\nlast\r\n",
     Overlong(3) +
         "Of the 6 entries of the uninstall list {LIST}, 5 ran and 1 did not: line 3. The list is "
         "deleted, so it will not run again.\n",
     {"last", "", Repeat('M', 263), "", "first"}, false},
    {"one_run_started_then_no_uninstaller", ReportCase::UNINSTALLER_DELETES_ITSELF, THREE_LINES,
     StartFailed(2, "two", NOT_FOUND) + StartFailed(1, "one", NOT_FOUND) +
         "Of the 3 entries of the uninstall list {LIST}, 1 ran and 2 did not: lines 1 and 2. The "
         "list is deleted, so they will not run again.\n",
     {"three"}, false},
    {"ten_lines_not_run", ReportCase::LIST_WRITTEN, TenOverlongLinesThenAGoodOne(),
     ReportsOfTenOverlongLines() +
         "Of the 11 entries of the uninstall list {LIST}, 1 ran and 10 did not: lines 3, 4, 5, 6, "
         "7, 8, 9, 10 and 2 more, each reported above. The list is deleted, so they will not run "
         "again.\n",
     {"good"}, false},
    // Lists in other encodings: UTF-8 with its mark is converted to the
    // ANSI code page, which is UTF-8 here; UTF-16 is refused.
    {"utf8_list_with_its_mark", ReportCase::LIST_WRITTEN,
     "\xEF\xBB\xBF" "caf\xC3\xA9.log\r\nbad\xFF.log\r\nlast.log\r\n",
     "Line 2 of the uninstall list {LIST} is not valid UTF-8; it is not run.\n"
     "Of the 3 entries of the uninstall list {LIST}, 2 ran and 1 did not: line 2. The list is "
     "deleted, so it will not run again.\n",
     {"last.log", "caf\xC3\xA9.log"}, false},
    {"utf8_mark_alone", ReportCase::LIST_WRITTEN, "\xEF\xBB\xBF",
     "The uninstall list {LIST} is empty; nothing is run and the list is kept.\n", {}, true},
    {"utf16_little_endian_list", ReportCase::LIST_WRITTEN, std::string("\xFF\xFEo\0n\0e\0\r\0\n\0", 12),
     "The uninstall list {LIST} is in UTF-16 (little-endian), which is not read here; nothing is "
     "run and the list is kept. Save it as ANSI, or UTF-8.\n", {}, true},
    {"utf16_big_endian_list", ReportCase::LIST_WRITTEN, std::string("\xFE\xFF\0o\0n\0e\0\r\0\n", 12),
     "The uninstall list {LIST} is in UTF-16 (big-endian), which is not read here; nothing is "
     "run and the list is kept. Save it as ANSI, or UTF-8.\n", {}, true},
    // Without a mark, UTF-16 shows by the zero in every second byte of its
    // first line; UTF-32's mark begins with UTF-16's.
    {"utf16_little_endian_without_its_mark", ReportCase::LIST_WRITTEN,
     std::string("o\0n\0e\0\r\0\n\0t\0", 12),
     "The uninstall list {LIST} is in UTF-16 (little-endian), which is not read here; nothing is "
     "run and the list is kept. Save it as ANSI, or UTF-8.\n", {}, true},
    {"utf16_big_endian_without_its_mark", ReportCase::LIST_WRITTEN,
     std::string("\0o\0n\0e\0\r\0\n", 10),
     "The uninstall list {LIST} is in UTF-16 (big-endian), which is not read here; nothing is "
     "run and the list is kept. Save it as ANSI, or UTF-8.\n", {}, true},
    // A path of Cyrillic letters has no zero in every second byte.
    {"utf16_without_its_mark_beyond_latin", ReportCase::LIST_WRITTEN,
     std::string("C\0:\0\\\0\x1F\x04\x40\x04\x3E\x04\r\0\n\0", 16),
     "The uninstall list {LIST} is in UTF-16 (little-endian), which is not read here; nothing is "
     "run and the list is kept. Save it as ANSI, or UTF-8.\n", {}, true},
    {"utf32_without_its_mark", ReportCase::LIST_WRITTEN,
     std::string("C\0\0\0:\0\0\0\n\0\0\0", 12),
     "The uninstall list {LIST} is in UTF-32 (little-endian), which is not read here; nothing is "
     "run and the list is kept. Save it as ANSI, or UTF-8.\n", {}, true},
    // A zero byte ends an entry; alone it makes no list wide.
    {"a_zero_byte_after_two_letters", ReportCase::LIST_WRITTEN, std::string("ab\0", 3), "",
     {"ab"}, false},
    {"nothing_but_zero_bytes", ReportCase::LIST_WRITTEN, std::string(4096, '\0'),
     "The uninstall list {LIST} holds nothing but zero bytes; nothing is run and the list is "
     "kept.\n", {}, true},
    {"utf32_little_endian_list", ReportCase::LIST_WRITTEN,
     std::string("\xFF\xFE\0\0o\0\0\0\r\0\0\0\n\0\0\0", 16),
     "The uninstall list {LIST} is in UTF-32 (little-endian), which is not read here; nothing is "
     "run and the list is kept. Save it as ANSI, or UTF-8.\n", {}, true},
    {"utf32_big_endian_list", ReportCase::LIST_WRITTEN,
     std::string("\0\0\xFE\xFF\0\0\0o\0\0\0\r\0\0\0\n", 16),
     "The uninstall list {LIST} is in UTF-32 (big-endian), which is not read here; nothing is "
     "run and the list is kept. Save it as ANSI, or UTF-8.\n", {}, true},
    // UTF-8 without a mark is read as UTF-8, its entries limited as the
    // uninstaller gets them: here, where the ANSI code page is UTF-8 too,
    // 132 two-byte characters are 264 bytes, one too many.
    {"utf8_without_its_mark", ReportCase::LIST_WRITTEN,
     "caf\xC3\xA9.log\r\n" + Times("\xC3\xA9", 132) + "\r\nlast.log\r\n",
     "Line 2 of the uninstall list {LIST} is longer than 263 bytes; it is not run.\n"
     "Of the 3 entries of the uninstall list {LIST}, 2 ran and 1 did not: line 2. The list is "
     "deleted, so it will not run again.\n",
     {"last.log", "caf\xC3\xA9.log"}, false},
    // No Windows path holds a double quote: a line with one would hand the
    // uninstaller options of its own.
    {"line_with_a_double_quote", ReportCase::LIST_WRITTEN,
     "one\r\nbad\" -x \"two\r\nthree\r\n",
     "Line 2 of the uninstall list {LIST} holds a double quote, which no Windows path can; it is "
     "not run.\n"
     "Of the 3 entries of the uninstall list {LIST}, 2 ran and 1 did not: line 2. The list is "
     "deleted, so it will not run again.\n",
     {"three", "one"}, false},
    {"only_lines_with_double_quotes", ReportCase::LIST_WRITTEN, "\"a\"\r\n\"",
     "Line 2 of the uninstall list {LIST} holds a double quote, which no Windows path can; it is "
     "not run.\n"
     "Line 1 of the uninstall list {LIST} holds a double quote, which no Windows path can; it is "
     "not run.\n" + KEPT, {}, true},
    // The end-of-file mark (0x1A) at the list's end is not handed on.
    {"end_of_file_mark_after_the_last_entry", ReportCase::LIST_WRITTEN, "one\r\ntwo\x1A", "",
     {"two", "one"}, false},
    {"end_of_file_mark_on_a_last_line_of_its_own", ReportCase::LIST_WRITTEN,
     "one\r\ntwo\r\n\x1A\r\n", "", {"two", "one"}, false},
    {"end_of_file_mark_ending_a_utf8_list", ReportCase::LIST_WRITTEN,
     "caf\xC3\xA9\r\nna\xC3\xAFve\x1A", "", {"na\xC3\xAFve", "caf\xC3\xA9"}, false},
    {"end_of_file_mark_ending_a_marked_utf8_list", ReportCase::LIST_WRITTEN,
     "\xEF\xBB\xBF" "caf\xC3\xA9\r\n\x1A", "", {"caf\xC3\xA9"}, false},
    {"end_of_file_mark_inside_a_line", ReportCase::LIST_WRITTEN, "a\x1A" "b\r\n", "",
     {"a\x1A" "b"}, false},
    {"end_of_file_mark_alone", ReportCase::LIST_WRITTEN, "\x1A",
     "The uninstall list {LIST} is empty; nothing is run and the list is kept.\n", {}, true},
    {"utf8_mark_and_end_of_file_mark", ReportCase::LIST_WRITTEN, "\xEF\xBB\xBF\x1A\r\n",
     "The uninstall list {LIST} is empty; nothing is run and the list is kept.\n", {}, true},
    // A Windows directory of 240 characters leaves room for entries of 262.
    {"command_line_too_long", ReportCase::DEEP_WINDOWS_DIRECTORY,
     Repeat('a', 262) + "\r\n" + Repeat('b', 263) + "\r\n",
     "The command line for line 2 of the uninstall list {LIST} would be longer than 523 "
     "characters; it is not run.\n"
     "Of the 2 entries of the uninstall list {LIST}, 1 ran and 1 did not: line 2. The list is "
     "deleted, so it will not run again.\n",
     {Repeat('a', 262)}, false},
};
// clang-format on

class ReportTest : public EndToEndTest, public ::testing::WithParamInterface<ReportCase> {
 protected:
  void Prepare(ReportCase::Setup setup) {
    switch (setup) {
      case ReportCase::NO_LIST:
        fs::remove(list);
        break;
      case ReportCase::FOLDER_AS_LIST:
        fs::remove(list);
        fs::create_directory(list);
        break;
      case ReportCase::NO_UNINSTALLER:
        fs::remove(windowsDir / "Dolm0411.exe");
        break;
      case ReportCase::UNINSTALLER_NOT_A_PROGRAM:
        fs::remove(windowsDir / "Dolm0411.exe");
        WriteBytes(windowsDir / "Dolm0411.exe", "plain text");
        break;
      case ReportCase::UNINSTALLER_DELETES_ITSELF:
        environment[STAND_IN_DELETE] = (windowsDir / "Dolm0411.exe").string();
        break;
      case ReportCase::WINDOWS_DIRECTORY_MISSING:
        UseWindowsDirectory(dir / "no such folder");
        break;
      case ReportCase::WINDIR_UNSET:
        environment.erase("WINDIR");
        break;
      case ReportCase::WINDIR_TOO_LONG:
        environment["WINDIR"] = "/" + Repeat('w', 259);
        break;
      case ReportCase::DEEP_WINDOWS_DIRECTORY: {
        fs::path deep = dir / Repeat('p', 100);
        deep /= Repeat('q', 240 - deep.string().size() - 1);
        fs::create_directories(deep);
        InstallUninstaller(deep);
        UseWindowsDirectory(deep);
        break;
      }
      case ReportCase::LIST_WRITTEN:
        break;
    }
  }

  void UseWindowsDirectory(const fs::path &windows) {
    windowsDir = windows;
    environment["WINDIR"] = windows.string();
  }
};

TEST_P(ReportTest, SaysWhatFailedWhereAndWhatBecameOfTheList) {
  const ReportCase &c = GetParam();
  WriteBytes(list, c.listBytes);
  Prepare(c.setup);

  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, WithListAndProgram(c.err));
  std::vector<std::vector<std::string>> expectedRuns;
  for (const std::string &entry : c.entriesRun) expectedRuns.push_back(ArgumentsFor(entry));
  EXPECT_EQ(RunArguments(), expectedRuns);
  EXPECT_EQ(fs::exists(list), c.listKept);
  if (fs::is_regular_file(list)) {
    EXPECT_EQ(ReadBytes(list), c.listBytes) << "a kept list is kept byte for byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportTest, ::testing::ValuesIn(REPORT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EndToEndTest, GoesOnWhateverTheUninstallerExitsWith) {
  environment[STAND_IN_EXIT_CODE] = "3";
  WriteBytes(list, "one\r\ntwo\r\n");
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Runs().size(), 2u);
  EXPECT_FALSE(fs::exists(list));
}

}  // namespace

namespace {

// A list's path may hold any character a file name can: it reaches every
// file call whole, and a name that is not UTF-8, which Windows could not
// have, is refused with the error for a name that cannot be used and shown
// with the replacement character where its byte was.
TEST_F(EndToEndTest, AListAtAnyPathRunsAndANameThatIsNotUtf8IsRefusedVisibly) {
  fs::path folder = dir / "\xC5\x81ukasz";
  fs::create_directory(folder);
  fs::path named = folder /
                   "\xC5\x82\xC3\xB3"
                   "d\xC5\xBA-\xE6\x97\xA5\xE6\x9C\xAC.lst";
  WriteBytes(named, "one\r\n");
  ToolResult result = RunTool({"--exit-codes", named.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(RunArguments(), (std::vector<std::vector<std::string>>{ArgumentsFor("one")}));
  EXPECT_FALSE(fs::exists(named));

  fs::path bad = folder / "bad\xFF.lst";
  WriteBytes(bad, "one\r\n");
  result = RunTool({"--exit-codes", bad.string()});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "The uninstall list " + (folder / "bad\xEF\xBF\xBD.lst").string() +
                            " could not be opened; nothing is run and the list is kept:\n"
                            "The filename, directory name, or volume label syntax is incorrect.\n");
  EXPECT_EQ(ReadBytes(bad), "one\r\n");
}

}  // namespace
