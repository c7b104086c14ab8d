// What a caller that runs the program unattended can read of a call on
// Windows: the exit status with and without --exit-codes, the log with its
// CR LF line ends, and the dry run.
#include <algorithm>
#include <regex>
#include <sstream>

#include "../outcome_cases.h"
#include "windows_fixture.h"

namespace {

// A list cannot change or be replaced during a batch here: writers are
// refused. The shared rows are all this suite needs.
const std::vector<OutcomeCase> OUTCOME_CASES = SharedOutcomeCases();

class OutcomeTest : public WindowsTest,
                    public ::testing::WithParamInterface<std::tuple<OutcomeCase, bool>> {
 protected:
  // The command line's arguments, once the condition is set up.
  std::string Prepare(const OutcomeCase &c, bool exitCodes) {
    std::string arguments = exitCodes ? " --exit-codes" : "";
    if (c.setup == FOLDER_AS_LIST) fs::create_directory(list);
    if (c.setup != NO_LIST && c.setup != FOLDER_AS_LIST && c.setup != LOG_AT_THE_MISSING_LIST)
      WriteBytes(list, c.listBytes);
    if (c.setup == NO_UNINSTALLER) DeleteFileA((WindowsDirectory() + "\\Dolm0411.exe").c_str());
    if (c.setup == LOG_AT_THE_MISSING_LIST) arguments += " --log \"" + list.string() + "\"";
    if (c.setup == LOG_IS_THE_UNINSTALLER)
      arguments += " --log \"" + WindowsDirectory() + "\\Dolm0411.exe\"";
    if (c.setup == LOG_CANNOT_BE_OPENED) {
      fs::create_directory(dir / "log");  // a folder cannot be a log
      arguments += " --log \"" + (dir / "log").string() + "\"";
    }
    if (c.setup == LIST_NOT_DELETABLE)
      SetEnvironmentVariableA(STAND_IN_READ_ONLY, list.string().c_str());
    return arguments + " \"" + list.string() + "\"";
  }

  // Runs the call while another batch holds the list, held in its first run.
  ProcessResult RunBesideAnotherBatch(const std::string &arguments) {
    fs::path pidFile = dir / "uninstaller.pid";
    fs::path gate = dir / "gate";
    SetEnvironmentVariableA(STAND_IN_PID_FILE, pidFile.string().c_str());
    SetEnvironmentVariableA(STAND_IN_GATE, gate.string().c_str());
    HANDLE first = StartTool(" \"" + list.string() + "\"", dir, "first");
    EXPECT_NE(WaitForUninstallerStart(pidFile), 0u) << "the first batch started no uninstaller";
    ProcessResult result = RunTool(arguments, dir);
    WriteBytes(gate, "");
    FinishTool(first, dir, "first");
    return result;
  }
};

TEST_P(OutcomeTest, TheExitStatusTellsTheOutcomeOnlyWhenAskedTo) {
  const auto &[c, exitCodes] = GetParam();
  std::string arguments = Prepare(c, exitCodes);
  ProcessResult result =
      c.setup == LIST_TAKEN ? RunBesideAnotherBatch(arguments) : RunTool(arguments, dir);
  EXPECT_EQ(result.exitCode, static_cast<DWORD>(exitCodes ? c.outcome : 1)) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.empty(), c.outcome == 0) << result.err;
  if (c.outcome == 4 && c.setup != FOLDER_AS_LIST) {
    EXPECT_EQ(ReadBytes(list), c.listBytes) << "kept as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, OutcomeTest,
                         ::testing::Combine(::testing::ValuesIn(OUTCOME_CASES), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_with_exit_codes" : "_by_default");
                         });

// A log line: local date and time to the second with its offset from UTC,
// the process id, the text, and CR LF.
const std::regex LOG_LINE(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d \[(\d+)\] ([^\r\n]*)\r)");

// A log line's process id and text.
struct LogLine {
  DWORD pid;
  std::string text;
};

// The log's lines, each checked against LOG_LINE.
std::vector<LogLine> LogLines(const std::string &bytes) {
  std::istringstream in(bytes);
  std::vector<LogLine> lines;
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, LOG_LINE)) << line;
    if (match.empty()) continue;
    lines.push_back({static_cast<DWORD>(std::stoul(match[1])), match[2]});
  }
  return lines;
}

// The texts of the lines that the process logged.
std::vector<std::string> TextsOf(const std::vector<LogLine> &lines, DWORD pid) {
  std::vector<std::string> texts;
  for (const LogLine &line : lines)
    if (line.pid == pid) texts.push_back(line.text);
  return texts;
}

// The closing lines name every run that ended with an exit code other than
// 0; one of 0xC0000000 and above, as a crash ends a process, in hex too.
TEST_F(WindowsTest, TheLogRecordsEachRunWithItsExitCodeEachReportAndTheEndInCrLfLines) {
  SetEnvironmentVariableA(STAND_IN_EXIT_CODES, "three=7,one=3221225477");
  WriteBytes(list, "one\r\n" + OVERLONG + "\r\nthree\r\n");
  fs::path batchLog = dir / "batch.log";
  WriteBytes(batchLog, "kept\r\n");
  HANDLE tool = StartTool(" --log " + batchLog.string() + " --exit-codes " + list.string(), dir);
  DWORD pid = GetProcessId(tool);
  ProcessResult result = FinishTool(tool, dir);
  EXPECT_EQ(result.exitCode, 3u);

  std::string bytes = ReadBytes(batchLog);
  ASSERT_EQ(bytes.rfind("kept\r\n", 0), 0u) << "the log was truncated";
  std::vector<LogLine> lines = LogLines(bytes.substr(6));
  std::vector<std::string> texts = TextsOf(lines, pid);
  ASSERT_EQ(texts.size(), 10u) << bytes;
  EXPECT_EQ(lines.size(), texts.size()) << "lines of another process";
  EXPECT_EQ(texts[0], "batchuninst " BATCHUNINST_VERSION " (process " + std::to_string(pid) +
                          ") started a batch on the uninstall list " + list.string());
  EXPECT_EQ(texts[1], "line 3: started " + CommandLineFor("three"));
  EXPECT_EQ(
      texts[2].rfind("line 3: " + CommandLineFor("three") + " ended with exit code 7 after ", 0),
      0u)
      << texts[2];
  EXPECT_EQ(
      texts[3] + "\r\n",
      TextOfTheTool(
          "Line 2 of the uninstall list {LIST} is longer than 263 bytes; it is not run.\n", list));
  EXPECT_EQ(texts[4], "line 1: started " + CommandLineFor("one"));
  EXPECT_EQ(texts[5].rfind(
                "line 1: " + CommandLineFor("one") + " ended with exit code 3221225477 after ", 0),
            0u)
      << texts[5];
  EXPECT_EQ(texts[6].rfind("Of the 3 entries of the uninstall list ", 0), 0u) << texts[6];
  EXPECT_EQ(texts[7], "line 3 ended with exit code 7");
  EXPECT_EQ(texts[8], "line 1 ended with exit code 3221225477 (0xC0000005)");
  EXPECT_EQ(texts[9],
            "finished: some lines could not run; the list is deleted, so they will not run again "
            "(outcome 3); exit code 3");
  // Standard error got the same report lines.
  EXPECT_EQ(result.err, texts[3] + "\r\n" + texts[6] + "\r\n");
}

// Starts the command line as a scheduled task starts its program: the
// line as it stands, no shell, no redirection, no handles inherited. A task
// keeps no standard error, so the process gets none (DETACHED_PROCESS):
// all that it says goes to its log. Null after a failure.
HANDLE StartAsTask(std::string commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start " << commandLine << ": " << GetLastError();
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// The README's scheduled task, run twice at the same moment: two processes
// of its exact command line started back to back, the one that takes the
// list held in its first run. The other is refused, and both end; the log
// holds every line of both calls, whole.
TEST_F(WindowsTest, TwoRunsOfTheScheduledTaskAtOnceBothEndAndLogEveryLineWhole) {
  fs::path pidFile = dir / "uninstaller.pid";
  fs::path gate = dir / "gate";
  SetEnvironmentVariableA(STAND_IN_PID_FILE, pidFile.string().c_str());
  SetEnvironmentVariableA(STAND_IN_GATE, gate.string().c_str());
  WriteBytes(list, TWO_LINES);
  fs::path taskLog = dir / "uninstall.log";
  std::string commandLine = PathBesideTests("batchuninst.exe") + " --exit-codes --log " +
                            taskLog.string() + " " + list.string();
  ASSERT_EQ(std::count(commandLine.begin(), commandLine.end(), ' '), 4) << "a path with a space";

  HANDLE tasks[] = {StartAsTask(commandLine), StartAsTask(commandLine)};
  ASSERT_TRUE(tasks[0] && tasks[1]);
  DWORD held = WaitForUninstallerStart(pidFile);
  // The batch that has the list waits at the gate: the other one ends.
  DWORD firstEnded = WaitForMultipleObjects(2, tasks, FALSE, 30000);
  WriteBytes(gate, "");
  DWORD bothEnded = WaitForMultipleObjects(2, tasks, TRUE, 30000);
  DWORD statuses[2] = {};
  DWORD pids[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (WaitForSingleObject(tasks[i], 0) != WAIT_OBJECT_0) TerminateProcess(tasks[i], 99);
    GetExitCodeProcess(tasks[i], &statuses[i]);
    pids[i] = GetProcessId(tasks[i]);
    CloseHandle(tasks[i]);
  }
  ASSERT_NE(held, 0u) << "no batch started an uninstaller";
  ASSERT_LT(firstEnded, WAIT_OBJECT_0 + 2) << "neither call ended while one was held";
  ASSERT_EQ(bothEnded, WAIT_OBJECT_0) << "a call did not end";
  int refused = static_cast<int>(firstEnded - WAIT_OBJECT_0);
  int ran = 1 - refused;
  EXPECT_EQ(statuses[refused], 6u);
  EXPECT_EQ(statuses[ran], 0u);

  std::string bytes = ReadBytes(taskLog);
  std::vector<LogLine> lines = LogLines(bytes);
  std::string started = "batchuninst " BATCHUNINST_VERSION " (process ";
  std::string batchOn = ") started a batch on the uninstall list " + list.string();
  EXPECT_EQ(
      TextsOf(lines, pids[refused]),
      (std::vector<std::string>{
          started + std::to_string(pids[refused]) + batchOn,
          "The uninstall list " + list.string() +
              " is being worked through by another batch; nothing is run.",
          "finished: another batch has the list, or has finished it: nothing ran here (outcome 6); "
          "exit code 6"}))
      << bytes;
  std::vector<std::string> ranTexts = TextsOf(lines, pids[ran]);
  ASSERT_EQ(ranTexts.size(), 6u) << bytes;
  EXPECT_EQ(ranTexts[0], started + std::to_string(pids[ran]) + batchOn);
  EXPECT_EQ(ranTexts[1], "line 2: started " + CommandLineFor("two"));
  EXPECT_EQ(ranTexts[3], "line 1: started " + CommandLineFor("one"));
  EXPECT_EQ(ranTexts[5], "finished: every line ran; the list is deleted (outcome 0); exit code 0");
  EXPECT_EQ(lines.size(), 9u) << bytes;
  EXPECT_FALSE(fs::exists(list));
}

// A log that is no log is refused before a line is written into it: the
// uninstaller, this tool, any program, a device. Windows itself refuses
// this tool while it runs; Wine lets it be opened, and the tool refuses it.
TEST_F(WindowsTest, ALogThatIsNoLogIsRefusedAndLeftAsItWas) {
  WriteBytes(list, TWO_LINES);
  std::string program = dir.string() + "\\program.log";
  ASSERT_TRUE(CopyFileA(StandInPath().c_str(), program.c_str(), FALSE));
  std::string tool = PathBesideTests("batchuninst.exe");
  const std::string notALogFile = "is not a log file; ";
  const struct {
    std::string path;
    std::string refusal;
    bool isFile;  // otherwise a device, never read here
  } cases[] = {
      {WindowsDirectory() + "\\Dolm0411.exe", notALogFile, true},
      {tool, RunsUnderWine() ? notALogFile : "could not be opened; ", true},
      {program, notALogFile, true},
      {"CON", "is not a file; ", false},
      {dir.string() + "\\Nul.log", "is not a file; ", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    std::string before = c.isFile ? ReadBytes(c.path) : "";
    ProcessResult result =
        RunTool(" --exit-codes --log \"" + c.path + "\" \"" + list.string() + "\"", dir);
    EXPECT_EQ(result.exitCode, 4u);
    std::string expected = "The log " + c.path + " " + c.refusal +
                           "nothing is run and the uninstall list " + list.string() + " is kept";
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    if (c.isFile) {
      EXPECT_EQ(ReadBytes(c.path), before);
    }
  }
  EXPECT_FALSE(fs::exists(commandLines)) << "nothing is run";
  EXPECT_EQ(ReadBytes(list), TWO_LINES);
}

// Named as the list while the list is not there, the log is made, taken
// away again through the handle that made it, and the call ends as any on
// a missing list.
TEST_F(WindowsTest, ALogNamedAsTheMissingListIsTakenAwayAgain) {
  ProcessResult result =
      RunTool(" --exit-codes --log \"" + list.string() + "\" \"" + list.string() + "\"", dir);
  EXPECT_EQ(result.exitCode, 2u);
  EXPECT_EQ(result.err, TextOfTheTool("The uninstall list {LIST} is not there; nothing is run, and "
                                      "the log {LIST}, which this call made at its path, is "
                                      "removed.\n",
                                      list));
  EXPECT_FALSE(fs::exists(list));
}

// A log that a batch made is held without the right to delete it: a reader
// that does not share deleting, as many do, reads it while the batch runs.
TEST_F(WindowsTest, ALogMadeByARunningBatchLetsInReadersThatDoNotShareDeleting) {
  fs::path pidFile = dir / "uninstaller.pid";
  fs::path gate = dir / "gate";
  SetEnvironmentVariableA(STAND_IN_PID_FILE, pidFile.string().c_str());
  SetEnvironmentVariableA(STAND_IN_GATE, gate.string().c_str());
  WriteBytes(list, TWO_LINES);
  fs::path batchLog = dir / "batch.log";
  HANDLE tool = StartTool(" --log \"" + batchLog.string() + "\" \"" + list.string() + "\"", dir);
  EXPECT_NE(WaitForUninstallerStart(pidFile), 0u) << "the batch started no uninstaller";
  HANDLE reader =
      CreateFileA(batchLog.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = GetLastError();
  WriteBytes(gate, "");
  FinishTool(tool, dir);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "error " << error;
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
}

struct DryRunCase {
  const char *name;
  std::string listBytes;
  bool uninstallerThere;
  DWORD status;
  std::string out;  // {PROGRAM} stands for the uninstaller's path
};

void PrintTo(const DryRunCase &c, std::ostream *out) { *out << c.name; }

// clang-format off
const DryRunCase DRY_RUN_CASES[] = {
    {"every_line_would_run", "one\r\n\r\nthree\r\n", true, 0,
     "line 3: {PROGRAM} -y -f\"three\"\nline 2: {PROGRAM} -y -f\"\"\nline 1: {PROGRAM} -y -f\"one\"\n"},
    {"some_lines_would_not_run", "one\r\n" + OVERLONG + "\r\nthree\r\n", true, 3,
     "line 3: {PROGRAM} -y -f\"three\"\nline 1: {PROGRAM} -y -f\"one\"\n"},
    {"no_line_would_run", OVERLONG + "\r\n", true, 4, ""},
    {"line_with_a_double_quote_would_not_run", "one\r\nbad\" -x \"two\r\n", true, 3,
     "line 1: {PROGRAM} -y -f\"one\"\n"},
    {"end_of_file_mark_not_shown", "one\r\ntwo\x1A", true, 0,
     "line 2: {PROGRAM} -y -f\"two\"\nline 1: {PROGRAM} -y -f\"one\"\n"},
    {"no_uninstaller", TWO_LINES, false, 4, ""},
};
// clang-format on

class DryRunTest : public WindowsTest, public ::testing::WithParamInterface<DryRunCase> {};

TEST_P(DryRunTest, ShowsWhatWouldRunInOrderRunsNothingAndLeavesTheList) {
  const DryRunCase &c = GetParam();
  WriteBytes(list, c.listBytes);
  if (!c.uninstallerThere) DeleteFileA((WindowsDirectory() + "\\Dolm0411.exe").c_str());
  ProcessResult result = RunTool(" --dry-run " + list.string(), dir);
  EXPECT_EQ(result.exitCode, c.status);
  EXPECT_EQ(result.out, TextOfTheTool(c.out, list));
  EXPECT_EQ(result.err.empty(), c.status == 0) << result.err;
  EXPECT_FALSE(fs::exists(commandLines)) << "nothing is run";
  EXPECT_EQ(ReadBytes(list), c.listBytes);
}

INSTANTIATE_TEST_SUITE_P(DryRuns, DryRunTest, ::testing::ValuesIn(DRY_RUN_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// An ANSI list in code page 1252, whose byte 0x81 has no letter and is the
// control U+0081, and whose 0x9B is a letter (U+203A), not the control it
// is in Latin-1: the dry run shows its lines in the code page, the log in
// UTF-8, each with the control escaped, and the uninstaller gets the bytes
// as they stand.
TEST_F(WindowsTest, ACodePageListShowsItsControlsEscapedInTheDryRunAndTheLog) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
  const std::string entry =
      "a\x81"
      "b\x9B"
      "c";
  WriteBytes(list, entry + "\r\n");
  ProcessResult dryRun = RunTool(" --dry-run " + list.string(), dir);
  EXPECT_EQ(dryRun.exitCode, 0u) << dryRun.err;
  EXPECT_EQ(dryRun.out, TextOfTheTool("line 1: {PROGRAM} -y -f\"a\\u{0081}b\x9B"
                                      "c\"\n",
                                      list));

  fs::path batchLog = dir / "batch.log";
  HANDLE tool = StartTool(" --log " + batchLog.string() + " --exit-codes " + list.string(), dir);
  DWORD pid = GetProcessId(tool);
  ProcessResult batch = FinishTool(tool, dir);
  EXPECT_EQ(batch.exitCode, 0u) << batch.err;
  EXPECT_EQ(Lines(commandLines), std::vector<std::string>{CommandLineFor(entry)});
  std::string bytes = ReadBytes(batchLog);
  std::vector<std::string> texts = TextsOf(LogLines(bytes), pid);
  ASSERT_EQ(texts.size(), 4u) << bytes;
  EXPECT_EQ(texts[1], "line 1: started " + CommandLineFor("a\\u{0081}b\xE2\x80\xBA"
                                                          "c"));
  EXPECT_EQ(bytes.find("\xC2\x81"), std::string::npos) << "U+0081 as it stands";
}

}  // namespace
