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
  bool copyOutlivesTheBatch;  // the batch ends while the last copy still runs
  size_t records;             // once every copy has ended
};

void PrintTo(const RunCase &c, std::ostream *out) { *out << c.name; }

// clang-format off
const RunCase RUN_CASES[] = {
    // Each uninstaller ends at once; its copy works for 200 ms.
    {"hand_off", 3, {{STAND_IN_HAND_OFF_MS, "200"}}, false, 3},
    // The copy never ends: the batch leaves it at the shortened bound.
    {"left_behind", 1,
     {{STAND_IN_HAND_OFF_MS, "1"}, {STAND_IN_HANG, "1"}, {"BATCHUNINST_HANDOFF_LIMIT_MS", "300"}},
     true, 0},
    // Without a job the batch waits for the uninstaller alone: its copy,
    // held at the gate, still runs when the batch has ended.
    {"jobless", 1,
     {{STAND_IN_HAND_OFF_MS, "1"}, {"BATCHUNINST_FAULTS", "AssignProcessToJobObject:1:1"}},
     true, 1},
};
// clang-format on

bool IsRunning(pid_t pid) {
  std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
  size_t afterName = stat.rfind(')');
  return afterName != std::string::npos && stat.size() > afterName + 2 &&
         stat[afterName + 2] != 'Z';
}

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

  pid_t tool = StartTool({list.string()}, "tool", BATCHUNINST_TEST_PATH);
  // Should the batch wait for a copy that outlives it, the copy is let go
  // (the gate opened, or killed) after a minute, and the test fails.
  int status = 0;
  bool ended = false;
  for (int tries = 0; tries < 6000 && !ended; ++tries) {
    ended = waitpid(tool, &status, WNOHANG) == tool;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  long long toolEndedAt = StandInClock();
  pid_t copy = static_cast<pid_t>(ProcessIdIn(ReadBytes(copyPid)));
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

}  // namespace
