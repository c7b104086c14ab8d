// An uninstaller run launched, let go and waited for through the calls of
// the core's test build: its end is its work's end, a process that never
// ends is left at the hand-off bound, the time limit ends all of it, a run
// without a job is waited for alone, and an earlier batch's run is found
// again by its id and creation time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "process_watch.h"
#include "test_support.h"
#include "uninstaller.h"

namespace {

// A run of sh with the script, let go.
bool StartRun(const std::string &script, UninstallerRun *run) {
  std::string commandLine = "sh -c \"" + script + "\"";
  if (!LaunchUninstaller("/bin/sh", commandLine.data(), run)) {
    ADD_FAILURE() << "launch failed: " << GetLastError();
    return false;
  }
  if (!ResumeUninstaller(run)) {
    ADD_FAILURE() << "resume failed: " << GetLastError();
    return false;
  }
  return true;
}

class RunWaitTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir = MakeTempDir();
  fs::path worked = dir / "worked";
  fs::path leftPid = dir / "left.pid";
};

TEST_F(RunWaitTest, EndsWhenTheWorkThatTheUninstallerHandedOnEnds) {
  UninstallerRun run;
  // The uninstaller ends at once; the work it hands on takes a while.
  ASSERT_TRUE(StartRun("(sleep 0.3; echo done > " + worked.string() + ") & exit 4", &run));
  EXPECT_EQ(run.jobError, 0u);
  EXPECT_EQ(WaitForUninstaller(&run, INFINITE), RUN_ENDED);
  EXPECT_EQ(run.exitCode, 4u);
  EXPECT_EQ(ReadBytes(worked), "done\n") << "the wait ended before the work it handed on";
  EXPECT_EQ(run.process, nullptr) << "the run is released";
  EXPECT_EQ(run.job, nullptr);
}

TEST_F(RunWaitTest, AProcessStillRunningAtTheHandOffBoundIsLeftRunningAndNamed) {
  // The test build takes the bound from the environment.
  setenv("BATCHUNINST_HANDOFF_LIMIT_MS", "100", 1);
  UninstallerRun run;
  ASSERT_TRUE(StartRun("sleep 600 & echo $! > " + leftPid.string() + "; exit 2", &run));
  pid_t handedOn = WaitForProcessIdIn(leftPid);
  ASSERT_NE(handedOn, 0);
  RunEnd end = WaitForUninstaller(&run, INFINITE);
  unsetenv("BATCHUNINST_HANDOFF_LIMIT_MS");
  EXPECT_EQ(end, RUN_ENDED_LEAVING_PROCESSES);
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_EQ(run.leftCount, 1u);
  EXPECT_EQ(run.leftIds[0], static_cast<DWORD>(handedOn));
  EXPECT_TRUE(IsRunning(handedOn)) << "a process left behind was killed";
  kill(handedOn, SIGKILL);
  waitpid(handedOn, nullptr, 0);
}

TEST_F(RunWaitTest, TheTimeLimitEndsEveryProcessOfTheRun) {
  UninstallerRun run;
  ASSERT_TRUE(StartRun("sleep 600 & echo $! > " + leftPid.string() + "; exec sleep 600", &run));
  DWORD uninstaller = run.processId;
  pid_t handedOn = WaitForProcessIdIn(leftPid);
  ASSERT_NE(handedOn, 0);
  EXPECT_EQ(WaitForUninstaller(&run, 50), RUN_TIMED_OUT);
  EXPECT_FALSE(IsRunning(static_cast<pid_t>(uninstaller)));
  EXPECT_FALSE(IsRunning(handedOn));
}

TEST_F(RunWaitTest, WithoutAJobTheUninstallerAloneIsWaitedFor) {
  // The layer has one job at a time: one held here leaves the run none.
  HANDLE held = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(held, nullptr);
  UninstallerRun run;
  ASSERT_TRUE(StartRun("sleep 600 & echo $! > " + leftPid.string() + "; exit 6", &run));
  EXPECT_EQ(run.job, nullptr);
  EXPECT_EQ(run.jobError, ERROR_NOT_SUPPORTED);
  pid_t handedOn = WaitForProcessIdIn(leftPid);
  EXPECT_EQ(WaitForUninstaller(&run, INFINITE), RUN_ENDED);
  EXPECT_EQ(run.exitCode, 6u);
  EXPECT_TRUE(IsRunning(handedOn));
  kill(handedOn, SIGKILL);
  waitpid(handedOn, nullptr, 0);
  // At the time limit, the uninstaller is ended.
  ASSERT_TRUE(StartRun("exec sleep 600", &run));
  DWORD uninstaller = run.processId;
  EXPECT_EQ(WaitForUninstaller(&run, 50), RUN_TIMED_OUT);
  EXPECT_FALSE(IsRunning(static_cast<pid_t>(uninstaller)));
  CloseHandle(held);
}

TEST_F(RunWaitTest, AnEarlierRunIsFoundByItsIdAndCreationTimeAndWaitedFor) {
  fs::path gate = dir / "gate";
  UninstallerRun run;
  ASSERT_TRUE(StartRun("while [ ! -e " + gate.string() + " ]; do sleep 0.01; done; exit 7", &run));
  DWORD processId = run.processId;
  FILETIME startTime = run.startTime;
  ReleaseUninstaller(&run);  // as a batch killed mid-run leaves it
  FILETIME otherTime = startTime;
  otherTime.dwLowDateTime ^= 1;
  EXPECT_EQ(OpenEarlierRun(processId, &otherTime), nullptr) << "another process by its time";
  HANDLE earlier = OpenEarlierRun(processId, &startTime);
  ASSERT_NE(earlier, nullptr);
  ASSERT_NE(earlier, INVALID_HANDLE_VALUE) << GetLastError();
  WriteBytes(gate, "");
  DWORD exitCode = 0;
  EXPECT_EQ(WaitForEarlierRun(earlier, INFINITE, &exitCode), RUN_ENDED);
  // The layer's child gives its code; another process's would be STILL_ACTIVE.
  EXPECT_EQ(exitCode, 7u);
  EXPECT_EQ(OpenEarlierRun(processId, &startTime), nullptr) << "gone";

  ASSERT_TRUE(StartRun("exec sleep 600", &run));
  processId = run.processId;
  startTime = run.startTime;
  ReleaseUninstaller(&run);
  earlier = OpenEarlierRun(processId, &startTime);
  ASSERT_NE(earlier, nullptr);
  EXPECT_EQ(WaitForEarlierRun(earlier, 50, &exitCode), RUN_TIMED_OUT);
  EXPECT_FALSE(IsRunning(static_cast<pid_t>(processId)));
}

TEST_F(RunWaitTest, NamesTheProgramThatAProcessRuns) {
  UninstallerRun run;
  ASSERT_TRUE(StartRun("exec sleep 600", &run));
  WCHAR program[MAX_PATH];
  std::string expected = fs::canonical("/bin/sleep").string();
  for (int tries = 0; tries < 3000; ++tries) {
    LPWSTR named = QueryProcessProgram(run.processId, program, MAX_PATH);
    if (named && std::string(named, named + expected.size()) == expected) break;
    usleep(10000);  // until the shell has made way for sleep
  }
  EXPECT_EQ(std::string(program, program + expected.size()), expected);
  EXPECT_EQ(WaitForUninstaller(&run, 0), RUN_TIMED_OUT);
  EXPECT_EQ(QueryProcessProgram(run.processId, program, MAX_PATH), nullptr);
}

}  // namespace
