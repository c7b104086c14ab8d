// What a caller that runs the tool unattended can read of a call: the exit
// status with and without --exit-codes, the log, the dry run, the options,
// and reports that cost one write each.
#include <sys/socket.h>
#include <sys/stat.h>

#include <regex>
#include <tuple>

#include "end_to_end_fixture.h"
#include "outcome_cases.h"

namespace {

// Rows that only the native suite can make: a writer that the Linux layer
// cannot refuse, and the Windows directory taken from WINDIR.
const std::vector<OutcomeCase> OUTCOME_CASES = OutcomeCasesWith({
    {"list_replaced_after_every_line_ran", LIST_REPLACED, TWO_LINES, 0},
    {"windows_directory_unknown", WINDIR_UNSET, TWO_LINES, 4},
    {"log_is_the_list", LOG_IS_THE_LIST, TWO_LINES, 4},
    {"list_changed_during_the_batch", LIST_CHANGED, TWO_LINES, 5},
});

class OutcomeTest : public EndToEndTest,
                    public ::testing::WithParamInterface<std::tuple<OutcomeCase, bool>> {
 protected:
  // The options and list that the call is made with, once the condition is set up.
  std::vector<std::string> Prepare(const OutcomeCase &c, bool exitCodes) {
    std::vector<std::string> arguments;
    if (exitCodes) arguments.push_back("--exit-codes");
    if (c.setup != NO_LIST && c.setup != FOLDER_AS_LIST && c.setup != LOG_AT_THE_MISSING_LIST)
      WriteBytes(list, c.listBytes);
    switch (c.setup) {
      case FOLDER_AS_LIST:
        fs::create_directory(list);
        break;
      case NO_UNINSTALLER:
        fs::remove(windowsDir / "Dolm0411.exe");
        break;
      case WINDIR_UNSET:
        environment.erase("WINDIR");
        break;
      case LOG_CANNOT_BE_OPENED:
        arguments.insert(arguments.end(), {"--log", (dir / "no such folder" / "log").string()});
        break;
      case LOG_IS_THE_LIST:
      case LOG_AT_THE_MISSING_LIST:
        arguments.insert(arguments.end(), {"--log", list.string()});
        break;
      case LOG_IS_THE_UNINSTALLER:
        arguments.insert(arguments.end(), {"--log", (windowsDir / "Dolm0411.exe").string()});
        break;
      case LIST_NOT_DELETABLE:
        fs::permissions(list, fs::perms::owner_read | fs::perms::group_read);
        break;
      case LIST_CHANGED:
        environment[STAND_IN_APPEND] = list.string();
        break;
      case LIST_REPLACED:
        environment[STAND_IN_REPLACE] = list.string();
        break;
      default:
        break;
    }
    arguments.push_back(list.string());
    return arguments;
  }

  // Runs the call while another batch holds the list, held in its first run.
  ToolResult RunBesideAnotherBatch(const std::vector<std::string> &arguments) {
    pid_t first = StartBatchHeldInItsFirstRun("first");
    ToolResult result = RunTool(arguments);
    OpenGate();
    WaitForTool(first, "first");
    return result;
  }
};

TEST_P(OutcomeTest, TheExitStatusTellsTheOutcomeOnlyWhenAskedTo) {
  const auto &[c, exitCodes] = GetParam();
  std::vector<std::string> arguments = Prepare(c, exitCodes);
  ToolResult result = c.setup == LIST_TAKEN ? RunBesideAnotherBatch(arguments) : RunTool(arguments);
  EXPECT_EQ(result.status, exitCodes ? c.outcome : 1) << result.err;
  EXPECT_EQ(result.out, "");
  // Every status but 0 comes with a report that says why.
  if (c.outcome != 0) {
    EXPECT_NE(result.err, "");
  }
  // Kept as it was where nothing ran.
  if (c.outcome == 4 && c.setup != FOLDER_AS_LIST) {
    EXPECT_EQ(ReadBytes(list), c.listBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, OutcomeTest,
                         ::testing::Combine(::testing::ValuesIn(OUTCOME_CASES), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_with_exit_codes" : "_by_default");
                         });

// A log line: local date and time to the second, the process id, the text.
const std::regex LOG_LINE(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) \[(\d+)\] (.*))");

struct LogLine {
  std::string pid;
  std::string text;
};

// The log's lines, each checked for its stamp as it is read.
std::vector<LogLine> ReadLog(const fs::path &path) {
  std::vector<LogLine> lines;
  std::istringstream in(ReadBytes(path));
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, LOG_LINE)) << "not a whole log line: " << line;
    lines.push_back({match[2], match[3]});
  }
  return lines;
}

std::vector<std::string> Texts(const std::vector<LogLine> &lines) {
  std::vector<std::string> texts;
  for (const LogLine &line : lines) texts.push_back(line.text);
  return texts;
}

class LogTest : public EndToEndTest {
 protected:
  std::string Command(const std::string &entry) const {
    return windowsDir.string() + "\\Dolm0411.exe -y -f\"" + entry + "\"";
  }
  fs::path batchLog = dir / "batch.log";
};

TEST_F(LogTest, RecordsTheStartEveryRunWithItsExitCodeEveryReportAndTheEnd) {
  environment[STAND_IN_EXIT_CODE] = "7";
  WriteBytes(list, "one\r\n" + OVERLONG + "\r\n");
  pid_t pid = StartTool({"--exit-codes", "--log", batchLog.string(), list.string()});
  ToolResult result = WaitForTool(pid);
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 3);

  std::vector<LogLine> lines = ReadLog(batchLog);
  std::vector<std::string> texts = Texts(lines);
  ASSERT_EQ(texts.size(), 7u) << ReadBytes(batchLog);
  for (const LogLine &line : lines) EXPECT_EQ(line.pid, std::to_string(pid));
  EXPECT_EQ(texts[0], "batchuninst " BATCHUNINST_VERSION " (process " + std::to_string(pid) +
                          ") started a batch on the uninstall list " + list.string());
  // Standard error's lines, in the log as they came.
  std::istringstream reports(result.err);
  std::string overlong, linesLost;
  std::getline(reports, overlong);
  std::getline(reports, linesLost);
  EXPECT_EQ(texts[1], overlong);
  EXPECT_EQ(overlong, "Line 2 of the uninstall list " + list.string() +
                          " is longer than 263 bytes; it is not run.");
  EXPECT_EQ(texts[2], "line 1: started " + Command("one"));
  EXPECT_TRUE(std::regex_match(
      texts[3], std::regex(std::regex_replace("line 1: " + Command("one"),
                                              std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
                           R"( ended with exit code 7 after \d+\.\d{3} s)")))
      << texts[3];
  EXPECT_EQ(texts[4], linesLost);
  // The closing lines name every run that ended with a code other than 0.
  EXPECT_EQ(texts[5], "line 1 ended with exit code 7");
  EXPECT_EQ(texts[6],
            "finished: some lines could not run; the list is deleted, so they will not run again "
            "(outcome 3); exit code 3");
}

TEST_F(LogTest, ASecondCallAppendsAndTheStatusWithoutExitCodesIsLoggedAsOne) {
  WriteBytes(batchLog, "kept line\n");
  WriteBytes(list, "one\r\n");
  EXPECT_EQ(RunTool({"--log", batchLog.string(), list.string()}).status, 1);
  EXPECT_EQ(RunTool({"--log", batchLog.string(), list.string()}).status, 1);

  std::string bytes = ReadBytes(batchLog);
  ASSERT_EQ(bytes.rfind("kept line\n", 0), 0u) << "the log was truncated";
  WriteBytes(batchLog, bytes.substr(10));
  std::vector<std::string> texts = Texts(ReadLog(batchLog));
  ASSERT_EQ(texts.size(), 8u) << bytes;
  EXPECT_EQ(texts[3], "finished: every line ran; the list is deleted (outcome 0); exit code 1");
  EXPECT_EQ(texts[5],
            "The uninstall list " + list.string() + " could not be opened; nothing is run:");
  EXPECT_EQ(texts[6], "No such file or directory");
  EXPECT_EQ(texts[7], "finished: the list is not there: nothing to do (outcome 2); exit code 1");
}

// Lines written at once by two batches into one log: each lands whole.
TEST_F(LogTest, TwoBatchesLoggingToOneFileAtOnceLeaveEveryLineWhole) {
  const int entryCount = 150;
  std::string listBytes;
  for (int i = 0; i < entryCount; ++i)
    listBytes += "C:\\a rather long folder name\\for the log lines\\" + std::to_string(i) +
                 Repeat('x', 200) + ".log\r\n";
  fs::path otherList = dir / "other.lst";
  WriteBytes(list, listBytes);
  WriteBytes(otherList, listBytes);

  pid_t first = StartTool({"--log", batchLog.string(), list.string()}, "first");
  pid_t second = StartTool({"--log", batchLog.string(), otherList.string()}, "second");
  WaitForTool(first, "first");
  WaitForTool(second, "second");

  std::vector<LogLine> lines = ReadLog(batchLog);
  EXPECT_EQ(lines.size(), 2u * (2 + 2 * entryCount));
  std::map<std::string, int> runsEnded;
  for (const LogLine &line : lines)
    if (line.text.find(" ended with exit code 0 after ") != std::string::npos)
      ++runsEnded[line.pid];
  EXPECT_EQ(runsEnded[std::to_string(first)], entryCount);
  EXPECT_EQ(runsEnded[std::to_string(second)], entryCount);
}

TEST_F(LogTest, ALogThatCannotBeOpenedRunsNothingAndKeepsTheList) {
  fs::create_directory(batchLog);  // a folder cannot be a log
  WriteBytes(list, TWO_LINES);
  ToolResult result = RunTool({"--exit-codes", "--log", batchLog.string(), list.string()});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "The log " + batchLog.string() +
                            " could not be opened; nothing is run and the uninstall list " +
                            list.string() + " is kept:\nPermission denied\n");
  EXPECT_EQ(Runs().size(), 0u);
  EXPECT_EQ(ReadBytes(list), TWO_LINES);
}

// A dry run: what would run, in the order it would run, and nothing run.
struct DryRunCase {
  const char *name;
  std::string listBytes;
  bool uninstallerThere;
  int status;
  std::string out;  // {PROGRAM} stands for the uninstaller's path
  std::string errStart;
};

void PrintTo(const DryRunCase &c, std::ostream *out) { *out << c.name; }

// clang-format off
const DryRunCase DRY_RUN_CASES[] = {
    {"every_line_would_run", "one\r\n\r\nthree\r\n", true, 0,
     "line 3: {PROGRAM} -y -f\"three\"\nline 2: {PROGRAM} -y -f\"\"\n"
     "line 1: {PROGRAM} -y -f\"one\"\n", ""},
    // Control characters, which could forge or garble a line, show as \xNN.
    {"control_characters_shown", "tab\there\x1B[2J\r\n", true, 0,
     "line 1: {PROGRAM} -y -f\"tab\\x09here\\x1B[2J\"\n", ""},
    {"end_of_file_mark_not_shown", "one\r\ntwo\x1A", true, 0,
     "line 2: {PROGRAM} -y -f\"two\"\nline 1: {PROGRAM} -y -f\"one\"\n", ""},
    {"line_with_a_double_quote_would_not_run", "one\r\nbad\" -x \"two\r\n", true, 3,
     "line 1: {PROGRAM} -y -f\"one\"\n",
     "Line 2 of the uninstall list {LIST} holds a double quote, which no Windows path can; it is "
     "not run.\n"
     "Of the 2 entries of the uninstall list {LIST}, 1 would run and 1 would not: line 2. This "
     "was a dry run: nothing is run and the list is left as it is.\n"},
    {"some_lines_would_not_run", "one\r\n" + OVERLONG + "\r\nthree\r\n", true, 3,
     "line 3: {PROGRAM} -y -f\"three\"\nline 1: {PROGRAM} -y -f\"one\"\n",
     "Line 2 of the uninstall list {LIST} is longer than 263 bytes; it is not run.\n"
     "Of the 3 entries of the uninstall list {LIST}, 2 would run and 1 would not: line 2. This "
     "was a dry run: nothing is run and the list is left as it is.\n"},
    {"no_line_would_run", OVERLONG + "\r\n", true, 4, "",
     "Line 1 of the uninstall list {LIST} is longer than 263 bytes; it is not run.\n"
     "Not one line of the uninstall list {LIST} would run. This was a dry run: nothing is run and "
     "the list is left as it is.\n"},
    {"no_uninstaller", TWO_LINES, false, 4, "",
     "The uninstaller {PROGRAM} is not there, so not one line of the uninstall list {LIST} would "
     "run. This was a dry run: nothing is run and the list is left as it is:\n"
     "No such file or directory\n"},
};
// clang-format on

class DryRunTest : public EndToEndTest, public ::testing::WithParamInterface<DryRunCase> {};

TEST_P(DryRunTest, ShowsWhatWouldRunInOrderRunsNothingAndLeavesTheList) {
  const DryRunCase &c = GetParam();
  WriteBytes(list, c.listBytes);
  if (!c.uninstallerThere) fs::remove(windowsDir / "Dolm0411.exe");
  ToolResult result = RunTool({"--dry-run", list.string()});
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, WithListAndProgram(c.out));
  EXPECT_EQ(result.err, WithListAndProgram(c.errStart));
  EXPECT_EQ(Runs().size(), 0u);
  EXPECT_EQ(ReadBytes(list), c.listBytes);
}

INSTANTIATE_TEST_SUITE_P(DryRuns, DryRunTest, ::testing::ValuesIn(DRY_RUN_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The test build told to use the byte loop (BATCHUNINST_BYTE_LOOP=1) shows
// what it shows with SSE2: lines of every length, control characters, an
// overlong line's number and a UTF-8 list's entries.
TEST_F(EndToEndTest, ADryRunShowsTheSameWithTheByteLoopAsWithSse2) {
  std::string ascii, shown;
  for (int length = 0; length <= 40; ++length) {
    std::string entry = Repeat(static_cast<char>('a' + length % 26), static_cast<size_t>(length));
    if (length % 7 == 3) entry += "\x1B\t";
    ascii += (length == 20 ? OVERLONG : entry) + "\r\n";
    if (length == 20) continue;
    if (length % 7 == 3) entry.replace(entry.size() - 2, 2, "\\x1B\\x09");
    shown = "line " + std::to_string(length + 1) + ": " + UninstallerPath() + " -y -f\"" + entry +
            "\"\n" + shown;
  }
  const std::string utf8 = ascii + "C:\\\xC3\xA9t\xC3\xA9.log\r\n";
  const std::string utf8Shown =
      "line 42: " + UninstallerPath() + " -y -f\"C:\\\xC3\xA9t\xC3\xA9.log\"\n" + shown;
  const std::string reported = "Line 21 of the uninstall list " + list.string() +
                               " is longer than 263 bytes; it is not run.\n";
  for (const auto &[bytes, out, entries] :
       {std::make_tuple(ascii, shown, 41), std::make_tuple(utf8, utf8Shown, 42)}) {
    WriteBytes(list, bytes);
    for (const char *byteLoop : {"0", "1"}) {
      SCOPED_TRACE(std::string("BATCHUNINST_BYTE_LOOP=") + byteLoop);
      environment["BATCHUNINST_BYTE_LOOP"] = byteLoop;
      ToolResult result =
          WaitForTool(StartTool({"--dry-run", list.string()}, "tool", BATCHUNINST_TEST_PATH));
      EXPECT_EQ(result.out, out);
      EXPECT_EQ(result.err, reported + "Of the " + std::to_string(entries) +
                                " entries of the uninstall list " + list.string() + ", " +
                                std::to_string(entries - 1) +
                                " would run and 1 would not: line 21. This was a dry run: "
                                "nothing is run and the list is left as it is.\n");
    }
  }
}

TEST_F(EndToEndTest, ADryRunIsRefusedWhileAnotherBatchHasTheList) {
  WriteBytes(list, TWO_LINES);
  pid_t first = StartBatchHeldInItsFirstRun("first");
  ToolResult dryRun = RunTool({"--dry-run", list.string()});
  OpenGate();
  WaitForTool(first, "first");
  EXPECT_EQ(dryRun.status, 6);
  EXPECT_EQ(dryRun.out, "");
  EXPECT_EQ(Runs().size(), 2u) << "the first batch ran each line once, the dry run none";
}

// Each report line, the system's text included, is one write: a datagram
// socket as standard error keeps each write a message of its own.
TEST_F(EndToEndTest, EachReportLineIsWrittenWithOneWrite) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0) << strerror(errno);
  fs::remove(windowsDir / "Dolm0411.exe");
  WriteBytes(list, "one\r\n" + OVERLONG + "\r\nthree\r\n");
  stderrTo = sockets[1];
  ToolResult result = WaitForTool(StartTool({list.string()}));
  close(sockets[1]);

  std::vector<std::string> writes;
  char message[8192];
  for (ssize_t got; (got = recv(sockets[0], message, sizeof message, MSG_DONTWAIT)) > 0;)
    writes.emplace_back(message, static_cast<size_t>(got));
  close(sockets[0]);
  std::string program = UninstallerPath();
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "The uninstaller " + program +
                            " could not be started for line 3 (\"three\") of the uninstall list " +
                            list.string() + "; that line is not run:\n",
                        "No such file or directory\n",
                        "Line 2 of the uninstall list " + list.string() +
                            " is longer than 263 bytes; it is not run.\n",
                        "The uninstaller " + program +
                            " could not be started for line 1 (\"one\") of the uninstall list " +
                            list.string() + "; that line is not run:\n",
                        "No such file or directory\n",
                        "Not one uninstaller run could be started for the uninstall list " +
                            list.string() + ", so it is kept.\n"}));
}

// A dry run's lines go out in large pieces, and each report after the lines
// made before it: standard output and standard error on one datagram socket
// keep each write a message of its own, in the order they were made.
TEST_F(EndToEndTest, ADryRunWritesItsLinesInPiecesAndEachReportAfterTheLinesBeforeIt) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0) << strerror(errno);
  std::string laterLines;
  for (int n = 1; n <= 100; ++n) laterLines += "app" + std::to_string(n) + ".log\r\n";
  WriteBytes(list, "one\r\n" + OVERLONG + "\r\n" + laterLines);
  stdoutTo = stderrTo = sockets[1];
  ToolResult result = WaitForTool(StartTool({"--dry-run", list.string()}));
  close(sockets[1]);

  std::vector<std::string> writes;
  std::vector<char> message(1 << 16);
  for (ssize_t got; (got = recv(sockets[0], message.data(), message.size(), MSG_DONTWAIT)) > 0;)
    writes.emplace_back(message.data(), static_cast<size_t>(got));
  close(sockets[0]);
  std::string shown;
  for (int n = 100; n >= 1; --n)
    shown += "line " + std::to_string(n + 2) + ": " + UninstallerPath() + " -y -f\"app" +
             std::to_string(n) + ".log\"\n";
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 3) << result.status;
  EXPECT_EQ(writes, (std::vector<std::string>{
                        shown,
                        "Line 2 of the uninstall list " + list.string() +
                            " is longer than 263 bytes; it is not run.\n",
                        "line 1: " + UninstallerPath() + " -y -f\"one\"\n",
                        "Of the 102 entries of the uninstall list " + list.string() +
                            ", 101 would run and 1 would not: line 2. This was a dry run: nothing "
                            "is run and the list is left as it is.\n"}));
}

// A report longer than the tool's line is cut with a mark, still one line.
TEST_F(EndToEndTest, AReportLongerThanALineIsCutWithAMark) {
  fs::path deep = dir;
  while (deep.string().size() < 2100) deep /= Repeat('d', 200);
  fs::create_directories(deep);
  fs::path longList = deep / "uninstall.lst";
  WriteBytes(longList, "");
  ToolResult result = RunTool({longList.string()});
  ASSERT_EQ(result.err.size(), 2047u) << result.err;
  EXPECT_EQ(result.err.substr(0, 19), "The uninstall list ");
  EXPECT_EQ(result.err.substr(result.err.size() - 7), " [...]\n");
}

}  // namespace

namespace {

// A dry run's record says what it was, never that lines ran.
TEST_F(LogTest, ADryRunsClosingLineSaysItWasADryRun) {
  WriteBytes(list, "one\r\n" + OVERLONG + "\r\n");
  EXPECT_EQ(RunTool({"--dry-run", "--log", batchLog.string(), list.string()}).status, 3);
  std::vector<std::string> texts = Texts(ReadLog(batchLog));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(),
            "finished: a dry run: some lines would not run; nothing ran and the list is as it "
            "was (outcome 3); exit code 3");
  EXPECT_EQ(ReadBytes(list), "one\r\n" + OVERLONG + "\r\n");
}

// A log named as the list, or as a link to it, is refused before a line is
// written: its lines would be run by the next call. Named so while the list
// is not there, it tells that the list is not there.
TEST_F(LogTest, ALogThatIsTheListIsRefusedBeforeAnythingIsWritten) {
  fs::path link = dir / "link.log";
  WriteBytes(list, TWO_LINES);
  fs::create_symlink(list.filename(), link);
  for (const fs::path &logPath : {list, link}) {
    SCOPED_TRACE(logPath);
    ToolResult result = RunTool({"--exit-codes", "--log", logPath.string(), list.string()});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "The log " + logPath.string() +
                              " is the uninstall list itself; nothing is run and the uninstall "
                              "list " +
                              list.string() + " is kept.\n");
    EXPECT_EQ(ReadBytes(list), TWO_LINES);
  }
  // Named so while the list is not there, it is made and taken away again,
  // and the call ends as any on a list that is not there.
  fs::path missing = dir / "missing.lst";
  ToolResult result = RunTool({"--exit-codes", "--log", missing.string(), missing.string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "The uninstall list " + missing.string() +
                            " is not there; nothing is run, and the log " + missing.string() +
                            ", which this call made at its path, is removed.\n");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(Runs().size(), 0u);
}

}  // namespace

namespace {

// The log is opened before anything else can fail, so that it takes what
// a wrong command line is told, and a caller needs no redirection.
TEST_F(LogTest, TakesWhatAWrongCommandLineIsTold) {
  WriteBytes(list, "one\r\n");
  ToolResult result = RunTool({"--log", batchLog.string(), "--timeout", "soon", list.string()});
  EXPECT_EQ(result.status, 255);
  std::vector<std::string> texts = Texts(ReadLog(batchLog));
  ASSERT_EQ(texts.size(), 2u) << ReadBytes(batchLog);
  EXPECT_EQ(texts[0] + "\n", result.err);
  EXPECT_NE(texts[0].find("\"soon\" is not one"), std::string::npos);
  EXPECT_EQ(texts[1], "finished: the command line is wrong; exit code -1");
  EXPECT_EQ(ReadBytes(list), "one\r\n");
}

// Lines that the log did not take are counted and said once, at the end.
TEST_F(LogTest, LinesTheLogDidNotTakeAreSaidOnStandardError) {
  WriteBytes(list, "one\r\n");
  environment["BATCHUNINST_FAULTS"] = "WriteFile:1:disk_full";  // the log's first line
  ToolResult result = WaitForTool(StartTool(
      {"--exit-codes", "--log", batchLog.string(), list.string()}, "tool", BATCHUNINST_TEST_PATH));
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_EQ(result.err,
            "The log " + batchLog.string() + " did not take 1 of its lines; they are lost.\n");
  EXPECT_EQ(Texts(ReadLog(batchLog)).size(), 3u) << "the runs and the end are logged";
}

// Started with standard output closed, the tool's log never takes its
// number, so a dry run's lines never land in the log.
TEST_F(LogTest, ADryRunWithStandardOutputClosedWritesNothingIntoTheLog) {
  WriteBytes(list, TWO_LINES);
  closeStdout = true;
  ToolResult result = RunTool({"--dry-run", "--log", batchLog.string(), list.string()});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "The dry run's lines could not be written to standard output.\n");
  for (const std::string &text : Texts(ReadLog(batchLog)))
    EXPECT_EQ(text.find("line 1: "), std::string::npos) << text;
}

}  // namespace

namespace {

// A control character of each class, in UTF-8, and how the dry run, the log
// and the reports show it: never as it stands, where it could end, hide or
// garble a line.
struct ControlCase {
  const char *name;
  std::string character;
  std::string shown;
};

void PrintTo(const ControlCase &c, std::ostream *out) { *out << c.name; }

const ControlCase CONTROL_CASES[] = {
    {"escape", "\x1B", "\\x1B"},
    {"carriage_return", "\r", "\\x0D"},
    {"delete", "\x7F", "\\x7F"},
    {"next_line", "\xC2\x85", "\\u{0085}"},
    {"control_sequence_introducer", "\xC2\x9B", "\\u{009B}"},
    {"line_separator", "\xE2\x80\xA8", "\\u{2028}"},
    {"paragraph_separator", "\xE2\x80\xA9", "\\u{2029}"},
    {"right_to_left_mark", "\xE2\x80\x8F", "\\u{200F}"},
    {"right_to_left_override", "\xE2\x80\xAE", "\\u{202E}"},
    {"first_strong_isolate", "\xE2\x81\xA8", "\\u{2068}"},
};

// A path may hold a line feed too, which no entry can.
std::vector<ControlCase> PathControlCases() {
  std::vector<ControlCase> cases(std::begin(CONTROL_CASES), std::end(CONTROL_CASES));
  cases.push_back({"line_feed", "\n", "\\x0A"});
  return cases;
}

// No line holds the control as it stands: each is whole, and ends where
// its reader takes it to end.
void ExpectNoLineHolds(const std::vector<std::string> &lines, const ControlCase &c) {
  for (const std::string &line : lines)
    EXPECT_EQ(line.find(c.character), std::string::npos) << line;
}

std::vector<std::string> LinesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ControlShownTest : public LogTest, public ::testing::WithParamInterface<ControlCase> {};

// The dry run and the log show the entry escaped; the uninstaller gets it
// as it stands.
TEST_P(ControlShownTest, InAnEntry) {
  const ControlCase &c = GetParam();
  WriteBytes(list, "a" + c.character + "b\r\n");
  ToolResult dryRun = RunTool({"--dry-run", list.string()});
  EXPECT_EQ(dryRun.out, "line 1: " + Command("a" + c.shown + "b") + "\n");
  EXPECT_EQ(dryRun.err, "");

  ToolResult batch = RunTool({"--exit-codes", "--log", batchLog.string(), list.string()});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(RunArguments(),
            (std::vector<std::vector<std::string>>{ArgumentsFor("a" + c.character + "b")}));
  std::vector<std::string> texts = Texts(ReadLog(batchLog));
  ASSERT_EQ(texts.size(), 4u) << ReadBytes(batchLog);
  EXPECT_EQ(texts[1], "line 1: started " + Command("a" + c.shown + "b"));
  EXPECT_EQ(
      texts[2].rfind("line 1: " + Command("a" + c.shown + "b") + " ended with exit code 0 ", 0), 0u)
      << texts[2];
  ExpectNoLineHolds(texts, c);
}

INSTANTIATE_TEST_SUITE_P(Classes, ControlShownTest, ::testing::ValuesIn(CONTROL_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

class ControlInAPathTest : public ControlShownTest {};

// Reports on standard error and the log name the list escaped.
TEST_P(ControlInAPathTest, InTheListsPath) {
  const ControlCase &c = GetParam();
  fs::path missing = dir / ("list" + c.character + ".lst");
  std::string shown = (dir / ("list" + c.shown + ".lst")).string();
  ToolResult result = RunTool({"--log", batchLog.string(), missing.string()});
  EXPECT_EQ(result.err, "The uninstall list " + shown + " could not be opened; nothing is run:\n" +
                            "No such file or directory\n");
  std::vector<std::string> texts = Texts(ReadLog(batchLog));
  ASSERT_EQ(texts.size(), 4u) << ReadBytes(batchLog);
  EXPECT_NE(texts[0].find(") started a batch on the uninstall list " + shown), std::string::npos)
      << texts[0];
  EXPECT_EQ(texts[1], "The uninstall list " + shown + " could not be opened; nothing is run:");
  ExpectNoLineHolds(texts, c);
}

// The report of a log that cannot be opened names it escaped.
TEST_P(ControlInAPathTest, InTheLogsPath) {
  const ControlCase &c = GetParam();
  WriteBytes(list, TWO_LINES);
  fs::path log = dir / ("no such folder" + c.character) / "batch.log";
  std::string shown = (dir / ("no such folder" + c.shown) / "batch.log").string();
  ToolResult result = RunTool({"--exit-codes", "--log", log.string(), list.string()});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err.rfind("The log " + shown + " could not be opened", 0), 0u) << result.err;
  ExpectNoLineHolds(LinesOf(result.err), c);
  EXPECT_EQ(ReadBytes(list), TWO_LINES);
}

INSTANTIATE_TEST_SUITE_P(Classes, ControlInAPathTest, ::testing::ValuesIn(PathControlCases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
