// What a run's end makes of a batch, end to end with the built program:
// the exit codes by which a run asks for a restart (3010) or has started one
// (1641), which only a Windows process can end with, and a run ended at
// --timeout.
#include "windows_fixture.h"

namespace {

const std::string THREE_LINES = "l1\r\nl2\r\nl3\r\n";
const std::string OVERLONG = std::string(264, 'L');

std::string RestartAsked(int line) {
  return "Line " + std::to_string(line) +
         " of the uninstall list {LIST} asked for a restart (exit code 3010): the machine must be "
         "restarted to finish the uninstall.\n";
}

std::string RestartStarted(int line, const std::string &next) {
  return "The uninstaller run of line " + std::to_string(line) +
         " of the uninstall list {LIST} started a restart of the machine (exit code 1641), so the "
         "batch stops for the restart: no further run starts. The list is kept with its progress "
         "record {LIST}.batchuninst-progress; " +
         next + ".\n";
}

const std::string LINE_2_LOST =
    "Of the 3 entries of the uninstall list {LIST}, 2 ran and 1 did not: line 2. The list is "
    "deleted, so it will not run again.\n";

struct RunEndCase {
  const char *name;
  std::string listBytes;
  std::vector<std::pair<const char *, const char *>> variables;  // for the stand-in
  const char *options;                                           // before the list
  DWORD status;
  std::vector<std::string> ran;  // entries, in the order they ran
  std::string err;               // {LIST} stands for the list's path
  // A batch stopped for a restart keeps its list and record: the next call
  // runs these and ends the list.
  bool kept;
  std::vector<std::string> nextCallRuns;
};

void PrintTo(const RunEndCase &c, std::ostream *out) { *out << c.name; }

// clang-format off
const RunEndCase RUN_END_CASES[] = {
    {"restart_asked_on_line_2", THREE_LINES, {{STAND_IN_EXIT_CODES, "l2=3010"}}, " --exit-codes",
     3010, {"l3", "l2", "l1"}, RestartAsked(2), false, {}},
    {"restart_asked_by_default", THREE_LINES, {{STAND_IN_EXIT_CODES, "l2=3010"}}, "",
     1, {"l3", "l2", "l1"}, RestartAsked(2), false, {}},
    {"restart_asked_beside_a_line_that_cannot_run", "l1\r\n" + OVERLONG + "\r\nl3\r\n",
     {{STAND_IN_EXIT_CODES, "l3=3010"}}, " --exit-codes",
     3, {"l3", "l1"},
     "Line 2 of the uninstall list {LIST} is longer than 263 bytes; it is not run.\n" +
     RestartAsked(3) + LINE_2_LOST, false, {}},
    {"restart_started_on_line_2", THREE_LINES, {{STAND_IN_EXIT_CODES, "l2=1641"}}, " --exit-codes",
     1641, {"l3", "l2"}, RestartStarted(2, "the next call goes on with line 1"), true, {"l1"}},
    {"restart_started_by_the_last_run", THREE_LINES, {{STAND_IN_EXIT_CODES, "l1=1641"}},
     " --exit-codes",
     1641, {"l3", "l2", "l1"},
     RestartStarted(1, "every line has run, and the next call ends the list"), true, {}},
    {"run_past_its_time_limit", THREE_LINES,
     {{STAND_IN_HANG, "1"}, {STAND_IN_GATE_ENTRY, "l2"}}, " --exit-codes --timeout 1",
     3, {"l3", "l1"},
     "The uninstaller run of line 2 of the uninstall list {LIST} did not end within 1 s; it was "
     "ended and counts as not run.\n" + LINE_2_LOST, false, {}},
};
// clang-format on

class RunEndTest : public WindowsTest, public ::testing::WithParamInterface<RunEndCase> {
 protected:
  fs::path runsLog = dir / "runs.log";
  fs::path pidFile = dir / "run.pid";
};

TEST_P(RunEndTest, TheRunsEndSteersTheBatch) {
  const RunEndCase &c = GetParam();
  SetEnvironmentVariableA(STAND_IN_LOG, runsLog.string().c_str());
  SetEnvironmentVariableA(STAND_IN_PID_FILE, pidFile.string().c_str());
  for (const auto &[name, value] : c.variables) SetEnvironmentVariableA(name, value);
  WriteBytes(list, c.listBytes);

  ProcessResult result = RunTool(std::string(c.options) + " " + list.string(), dir);
  EXPECT_EQ(result.exitCode, c.status) << result.err;
  EXPECT_EQ(result.err, TextOfTheTool(c.err, list));
  EXPECT_EQ(EntriesRun(runsLog), c.ran);
  // A run ended at the time limit is gone with every process of it.
  if (DWORD held = ProcessIdIn(ReadBytes(pidFile))) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, held);
    if (process && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the held run still runs after the batch";
      TerminateProcess(process, 1);
    }
    if (process) CloseHandle(process);
  }
  if (!c.kept) {
    EXPECT_FALSE(fs::exists(list));
    EXPECT_FALSE(fs::exists(RecordOf(list)));
    return;
  }
  EXPECT_EQ(ReadBytes(list), c.listBytes) << "kept byte for byte";
  EXPECT_TRUE(fs::exists(RecordOf(list)));

  ProcessResult next = RunTool(" --exit-codes " + list.string(), dir);
  EXPECT_EQ(next.exitCode, 0u) << next.err;
  EXPECT_NE(next.err.find("of the uninstall list " + list.string() + " ran in an earlier batch"),
            std::string::npos)
      << next.err;
  std::vector<std::string> all = c.ran;
  all.insert(all.end(), c.nextCallRuns.begin(), c.nextCallRuns.end());
  EXPECT_EQ(EntriesRun(runsLog), all);
  EXPECT_FALSE(fs::exists(list));
  EXPECT_FALSE(fs::exists(RecordOf(list)));
}

INSTANTIATE_TEST_SUITE_P(RunEnds, RunEndTest, ::testing::ValuesIn(RUN_END_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
