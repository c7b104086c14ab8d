// Batches cut short under Windows and taken up by the next call: the tool
// ended by TerminateProcess in a run, or at a pause point of its test
// build, with the run it started killed too, left running, or never let go.
#include <algorithm>

#include "windows_fixture.h"

namespace {

const std::string SIX_LINES = "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\n";

// Waits up to thirty seconds for the process to be gone; whether it is.
bool WaitUntilGone(DWORD processId) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD woken = WaitForSingleObject(process, 30000);
  CloseHandle(process);
  return woken == WAIT_OBJECT_0;
}

class ResumeTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    SetEnvironmentVariableA(STAND_IN_LOG, runsLog.string().c_str());
  }

  // Every pair of runs, one ended before the other started.
  void ExpectNoOverlap() const {
    std::vector<StandInRun> runs = ReadStandInRuns(runsLog);
    std::sort(runs.begin(), runs.end(),
              [](const StandInRun &a, const StandInRun &b) { return a.start < b.start; });
    for (size_t i = 1; i < runs.size(); ++i)
      EXPECT_LT(runs[i - 1].end, runs[i].start)
          << runs[i - 1].argv.at(2) << " and " << runs[i].argv.at(2) << " overlap";
  }

  // The process of the last run that the record says started; 0 if none.
  DWORD LastRecordedRun() const {
    std::string record = ReadBytes(RecordOf(list));
    size_t start = record.rfind("\nstart ");
    if (start == std::string::npos) return 0;
    std::istringstream fields(record.substr(start + 7));
    unsigned long line = 0, processId = 0;
    fields >> line >> processId;
    return processId;
  }

  // Ends the batch with TerminateProcess and waits for its end.
  static void Kill(HANDLE tool, const fs::path &dir) {
    TerminateProcess(tool, 9);
    FinishTool(tool, dir, "killed");
  }

  fs::path runsLog = dir / "runs.log";
  fs::path gate = dir / "gate";
  fs::path pidFile = dir / "cut.pid";
};

// Killed at each point of its work, a batch is taken up by the next call:
// a line whose run ended never runs again, a run still going on is waited
// for and never started beside itself, and only a run whose process is
// gone runs again, said so.
TEST_F(ResumeTest, ABatchKilledAnywhereIsTakenUpWithoutRunningALineTwice) {
  // clang-format off
  const struct {
    const char *name;
    const char *pausePoint;  // the batch is killed there; or in l4's run where null
    bool runGoesOn;          // the run cut with the batch is left running
    std::vector<std::string> secondCallRuns;
    const char *said;  // on the second call's standard error
  } cases[] = {
      // Never let go, the run ends as its job closes with the batch.
      {"right after a run's start is recorded", "run-recorded", false,
       {"l6", "l5", "l4", "l3", "l2", "l1"},
       "Line 6 of the uninstall list {LIST} was running in an earlier batch"},
      {"right after a run's end is recorded", "run-end-recorded", false,
       {"l5", "l4", "l3", "l2", "l1"}, "Line 6 of the uninstall list {LIST} ran in an earlier batch"},
      {"in a run that is killed too", nullptr, false, {"l4", "l3", "l2", "l1"},
       "Line 4 of the uninstall list {LIST} was running in an earlier batch"},
      {"in a run that goes on", nullptr, true, {"l3", "l2", "l1"},
       "Line 4 of the uninstall list {LIST} is still running from an earlier batch"},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path &path : {runsLog, gate, pidFile, fs::path(gate.string() + ".reached")})
      fs::remove(path);
    WriteBytes(list, SIX_LINES);
    if (c.pausePoint) {
      HANDLE tool = StartToolHeldAt(c.pausePoint, gate, " " + list.string(), dir, "killed");
      ASSERT_NE(tool, nullptr);
      Kill(tool, dir);
      if (c.pausePoint == std::string("run-recorded")) {
        DWORD neverLetGo = LastRecordedRun();
        ASSERT_NE(neverLetGo, 0u) << ReadBytes(RecordOf(list));
        // Should the job's close not end it, the next call would wait for
        // a run that never starts: it is ended here, and the test fails.
        if (!WaitUntilGone(neverLetGo)) {
          ADD_FAILURE() << "the run never let go outlived its job's last handle";
          HANDLE left = OpenProcess(PROCESS_TERMINATE, FALSE, neverLetGo);
          TerminateProcess(left, 9);
          CloseHandle(left);
        }
      }
    } else {
      SetEnvironmentVariableA(STAND_IN_GATE_ENTRY, "l4");
      SetEnvironmentVariableA(STAND_IN_GATE, gate.string().c_str());
      SetEnvironmentVariableA(STAND_IN_PID_FILE, pidFile.string().c_str());
      HANDLE tool = StartTool(" " + list.string(), dir, "killed");
      DWORD cutRun = WaitForUninstallerStart(pidFile);
      Kill(tool, dir);
      ASSERT_NE(cutRun, 0u) << "line 4's run never started";
      if (!c.runGoesOn) {
        HANDLE cut = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, cutRun);
        TerminateProcess(cut, 9);
        WaitForSingleObject(cut, INFINITE);
        CloseHandle(cut);
      }
      for (const char *name : {STAND_IN_GATE_ENTRY, STAND_IN_GATE, STAND_IN_PID_FILE})
        SetEnvironmentVariableA(name, nullptr);
    }
    std::vector<std::string> firstCallRuns = EntriesRun(runsLog);
    EXPECT_EQ(ReadBytes(list), SIX_LINES);
    EXPECT_TRUE(fs::exists(RecordOf(list)));

    HANDLE second = StartTool(" --exit-codes " + list.string(), dir, "second");
    if (c.runGoesOn) {
      // The second batch waits for the run cut from the first, held at its
      // gate: it starts nothing until that run has ended.
      Sleep(300);
      EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT))
          << "the second batch did not wait for the cut run";
      EXPECT_EQ(EntriesRun(runsLog), firstCallRuns) << "a run started beside the cut one";
      WriteBytes(gate, "");
    }
    ProcessResult result = FinishTool(second, dir, "second");
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    std::vector<std::string> all = EntriesRun(runsLog);
    std::vector<std::string> expected = firstCallRuns;
    if (c.runGoesOn) expected.push_back("l4");
    expected.insert(expected.end(), c.secondCallRuns.begin(), c.secondCallRuns.end());
    EXPECT_EQ(all, expected);
    for (const char *entry : {"l1", "l2", "l3", "l4", "l5", "l6"})
      EXPECT_EQ(std::count(all.begin(), all.end(), entry), 1) << entry << " did not run once";
    ExpectNoOverlap();
    EXPECT_NE(result.err.find(WithListAndProgram(c.said, list)), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(list));
    EXPECT_FALSE(fs::exists(RecordOf(list))) << "the record outlived its list";
  }
}

// The record belongs to the file, whatever path reaches it: a batch killed
// on the list by its long name is taken up by a call on its short name, or
// on its name with a trailing dot, which Windows takes off, without running
// a line twice; the record goes with the list.
TEST_F(ResumeTest, ABatchIsTakenUpWhicheverNameReachesItsList) {
  const fs::path longList = dir / "uninstall-list-long-name.lst";
  for (bool shortName : {true, false}) {
    SCOPED_TRACE(shortName ? "its short name" : "a trailing dot");
    fs::remove(runsLog);
    fs::remove(gate);
    fs::remove(gate.string() + ".reached");
    WriteBytes(longList, "l1\r\nl2\r\nl3\r\n");
    std::string other = longList.string() + ".";
    if (shortName) {
      CHAR shortPath[MAX_PATH];
      DWORD length = GetShortPathNameA(longList.string().c_str(), shortPath, MAX_PATH);
      ASSERT_TRUE(length > 0 && length < MAX_PATH) << GetLastError();
      other = shortPath;
      ASSERT_NE(other, longList.string()) << "the file system gives no short names";
    }
    HANDLE killed =
        StartToolHeldAt("run-end-recorded", gate, " " + longList.string(), dir, "killed");
    ASSERT_NE(killed, nullptr);
    Kill(killed, dir);
    ProcessResult result = RunTool(" --exit-codes " + other, dir);
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_NE(result.err.find(" ran in an earlier batch"), std::string::npos) << result.err;
    EXPECT_EQ(EntriesRun(runsLog), (std::vector<std::string>{"l3", "l2", "l1"}));
    EXPECT_FALSE(fs::exists(longList));
    EXPECT_FALSE(fs::exists(RecordOf(longList)));
  }
}

}  // namespace
