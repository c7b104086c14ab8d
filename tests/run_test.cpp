// A run's end as a batch sees it: the end of the work that the uninstaller
// hands to a copy of itself, a copy that never ends left at the hand-off
// bound, and without a job the uninstaller alone.
#include <signal.h>

#include "end_to_end_fixture.h"

namespace {

struct RunCase {
  const char *name;
  int lineCount;
  std::map<std::string, std::string> variables;  // for the stand-in and the test build
  bool copyOutlivesTheBatch;                     // the batch ends while the last copy still runs
  size_t records;                                // once every copy has ended
  std::string logSays;                           // {COPY} stands for the copy's process id
};

void PrintTo(const RunCase &c, std::ostream *out) { *out << c.name; }

// clang-format off
const RunCase RUN_CASES[] = {
    // Each uninstaller ends at once; its copy works for 200 ms.
    {"hand_off", 3, {{STAND_IN_HAND_OFF_MS, "200"}}, false, 3,
     "line 3: started "},
    // The copy never ends: the batch leaves it at the shortened bound.
    {"left_behind", 1,
     {{STAND_IN_HAND_OFF_MS, "1"}, {STAND_IN_HANG, "1"}, {"BATCHUNINST_HANDOFF_LIMIT_MS", "300"}},
     true, 0,
     "line 1: the uninstaller ended, but 1 process that it started still ran when the wait for "
     "them ended; it is left running\n"},
    // Without a job the batch waits for the uninstaller alone: its copy,
    // held at the gate, still runs when the batch has ended.
    {"jobless", 1,
     {{STAND_IN_HAND_OFF_MS, "1"}, {"BATCHUNINST_FAULTS", "AssignProcessToJobObject:1:1"}},
     true, 1,
     "line 1: the run has no job of its own (system error 1; a job that this batch runs in may "
     "forbid one): the wait is for the uninstaller alone, not for processes it starts\n"},
};
// clang-format on

class RunTest : public EndToEndTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunTest, TheBatchWaitsForTheRunsWorkAsFarAsItShould) {
  const RunCase &c = GetParam();
  std::string listBytes;
  for (int i = 1; i <= c.lineCount; ++i) listBytes += "line" + std::to_string(i) + "\r\n";
  WriteBytes(list, listBytes);
  fs::path copyPid = dir / "copy.pid";
  environment[STAND_IN_PID_FILE] = copyPid.string();
  environment[STAND_IN_GATE] = gate.string();
  for (const auto &[name, value] : c.variables) environment[name] = value;
  if (!c.copyOutlivesTheBatch) OpenGate();

  fs::path batchLog = dir / "batch.log";
  pid_t tool =
      StartTool({"--log", batchLog.string(), list.string()}, "tool", BATCHUNINST_TEST_PATH);
  // Should the batch wait for a copy that outlives it, the copy is let go
  // (the gate opened, or killed) after a minute, and the test fails.
  int status = 0;
  bool ended = false;
  for (int tries = 0; tries < 6000 && !ended; ++tries) {
    ended = waitpid(tool, &status, WNOHANG) == tool;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  long long toolEndedAt = StandInClock();
  // The copy writes its id once it has started, which may be after the
  // batch has ended: the test waits for it.
  pid_t copy = WaitForProcessIdIn(copyPid);
  bool copyRanOnAfterTheBatch = copy != 0 && IsRunning(copy);
  if (!ended) {
    if (copy) kill(copy, SIGKILL);
    waitpid(tool, &status, 0);
  }
  OpenGate();
  EXPECT_TRUE(ended) << "the batch waited for a copy that outlives it";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  EXPECT_EQ(ReadBytes(dir / "tool.stderr"), "");
  EXPECT_FALSE(fs::exists(list));
  ASSERT_NE(copy, 0) << "no uninstaller handed its work on";
  EXPECT_EQ(copyRanOnAfterTheBatch, c.copyOutlivesTheBatch);
  std::string logged = ReadBytes(batchLog);
  EXPECT_NE(logged.find(c.logSays), std::string::npos) << logged;
  if (c.name == std::string("left_behind")) {
    EXPECT_NE(logged.find("line 1: left running: process " + std::to_string(copy) + ", "),
              std::string::npos)
        << logged;
  }
  if (environment.count(STAND_IN_HANG)) kill(copy, SIGKILL);

  for (int tries = 0; tries < 3000 && Runs().size() < c.records; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<StandInRun> runs = Runs();
  ASSERT_EQ(runs.size(), c.records);
  for (size_t i = 0; i + 1 < runs.size(); ++i)
    EXPECT_LE(runs[i].end, runs[i + 1].start) << "run " << i << " overlaps the next";
  if (!c.copyOutlivesTheBatch && !runs.empty()) {
    EXPECT_LE(runs.back().end, toolEndedAt) << "the batch ended before the last copy's work";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunTest, ::testing::ValuesIn(RUN_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A run that does not end within --timeout is ended, every process of it,
// and counts as not run; the batch goes on with the next line.
TEST_F(EndToEndTest, ARunPastItsTimeLimitIsEndedAndCountsAsNotRun) {
  const struct {
    const char *name;
    const char *hanging;  // the entry whose run never ends; every run where null
    int status;
    std::vector<std::string> ran;
    std::string lastReport;
  } cases[] = {
      {"one line hangs",
       "l2",
       3,
       {"l3", "l1"},
       "Of the 3 entries of the uninstall list {LIST}, 2 ran and 1 did not: line 2. The list is "
       "deleted, so it will not run again.\n"},
      {"every line hangs",
       nullptr,
       4,
       {},
       "Not one uninstaller run for the uninstall list {LIST} could be started or ended within "
       "its time limit, so it is kept.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    WriteBytes(list, "l1\r\nl2\r\nl3\r\n");
    fs::path pidFile = dir / "hanging.pid";
    fs::remove(pidFile);
    environment[STAND_IN_HANG] = "1";
    environment[STAND_IN_PID_FILE] = pidFile.string();
    if (c.hanging) environment[STAND_IN_GATE_ENTRY] = c.hanging;
    ToolResult result = RunTool({"--exit-codes", "--timeout", "0.3", list.string()});
    environment.erase(STAND_IN_GATE_ENTRY);
    EXPECT_EQ(result.status, c.status) << result.err;
    std::vector<std::string> ran;
    for (const StandInRun &run : Runs()) ran.push_back(run.argv.at(2).substr(2));
    EXPECT_EQ(ran, c.ran);
    EXPECT_NE(result.err.find(WithListAndProgram(
                  "The uninstaller run of line 2 of the uninstall list {LIST} did not end within "
                  "0.300 s; it was ended and counts as not run.\n")),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1),
              WithListAndProgram(c.lastReport));
    pid_t hanging = static_cast<pid_t>(ProcessIdIn(ReadBytes(pidFile)));
    ASSERT_NE(hanging, 0);
    EXPECT_TRUE(WaitUntilGone(hanging)) << "the run's process outlived its time limit";
    EXPECT_EQ(fs::exists(list), c.status == 4);
  }
}

}  // namespace
