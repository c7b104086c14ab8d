// The tool end to end when something goes wrong around it: the tool or an
// uninstaller killed, and a very long batch.
#include <signal.h>

#include "end_to_end_fixture.h"

namespace {

TEST_F(EndToEndTest, KillingTheToolMidBatchLeavesTheListForTheNextCall) {
  const std::string listBytes = "one\r\ntwo\r\nthree\r\n";
  fs::path pidFile = dir / "uninstaller.pid";
  environment[STAND_IN_PID_FILE] = pidFile.string();
  environment[STAND_IN_SLEEP_MS] = "60000";
  WriteBytes(list, listBytes);

  pid_t tool = StartTool({list.string()});
  pid_t uninstaller = WaitForProcessIdIn(pidFile);
  kill(tool, SIGKILL);
  ToolResult result = WaitForTool(tool);
  ASSERT_NE(uninstaller, 0) << "the first uninstaller run never started";
  // The orphaned uninstaller is no longer the tool's to wait for.
  kill(uninstaller, SIGKILL);
  EXPECT_TRUE(WaitUntilGone(uninstaller));

  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGKILL);
  EXPECT_EQ(ReadBytes(list), listBytes);
  EXPECT_EQ(Runs().size(), 0u);

  // The killed batch leaves nothing behind that would refuse the next one;
  // its record tells the next that the cut run's process is gone.
  environment.erase(STAND_IN_SLEEP_MS);
  ToolResult next = RunTool({list.string()});
  EXPECT_NE(next.err.find("Line 3 of the uninstall list " + list.string() +
                          " was running in an earlier batch that did not finish"),
            std::string::npos)
      << next.err;
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(EndToEndTest, GoesOnWhenAnUninstallerIsKilledBySignal) {
  environment[STAND_IN_SIGNAL] = std::to_string(SIGKILL);
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(RunArguments(), (std::vector<std::vector<std::string>>{
                                ArgumentsFor("three"), ArgumentsFor("two"), ArgumentsFor("one")}));
  EXPECT_FALSE(fs::exists(list));
}

// A batch of many entries under a low limit of open descriptors: a
// descriptor kept per entry would soon exhaust it, and no run is handed the
// list's descriptor.
TEST_F(EndToEndTest, RunsALongBatchToItsEndInOrderWithoutHandingOnTheList) {
  const int entryCount = 300;
  std::string listBytes;
  for (int i = 0; i < entryCount; ++i) listBytes += "C:\\logs\\" + std::to_string(i) + ".log\r\n";
  WriteBytes(list, listBytes);
  fs::path descriptorLog = dir / "descriptors.log";
  environment[STAND_IN_FD_LOG] = descriptorLog.string();
  descriptorLimit = 16;

  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  std::vector<std::vector<std::string>> runs = RunArguments();
  ASSERT_EQ(runs.size(), static_cast<size_t>(entryCount));
  for (int i = 0; i < entryCount; ++i) {
    std::vector<std::string> expected =
        ArgumentsFor("C:\\logs\\" + std::to_string(entryCount - 1 - i) + ".log");
    ASSERT_EQ(runs[i], expected) << "run " << i;
  }
  std::istringstream descriptorLines(ReadBytes(descriptorLog));
  int listed = 0;
  for (std::string line; std::getline(descriptorLines, line); ++listed) {
    ASSERT_EQ(line.rfind("open:", 0), 0u) << line;
    ASSERT_EQ(line.find(list.string()), std::string::npos)
        << "uninstaller run " << listed << " was handed a descriptor of the list: " << line;
  }
  EXPECT_EQ(listed, entryCount);
  EXPECT_FALSE(fs::exists(list));
}

// The tool's test build told to make one of its system calls fail: each of
// the tool's error paths, as a user meets it. {LIST} stands for the list's
// path and {ASIDE} for the name that the batch moves its list aside to.
struct FaultCase {
  const char *name;
  const char *faults;
  std::string err;
  size_t runs;
  // KEPT: nothing ran, and the list is as it was; RAN_AND_KEPT: its lines
  // ran, and it is kept with a record that says so.
  enum { KEPT, RAN_AND_KEPT, DELETED, LEFT_ASIDE } list;
};

void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.name; }

const std::string KEPT_FOR_NEXT_CALL =
    "; a new call on it runs only the lines that its progress record does not show as run:\n";

// clang-format off
const FaultCase FAULT_CASES[] = {
    {"open_refused", "CreateFileW:1:access_denied",
     "The uninstall list {LIST} could not be opened; nothing is run and the list is kept:\n"
     "Permission denied\n", 0, FaultCase::KEPT},
    {"lock_fails", "LockFileEx:1:io_error",
     "The uninstall list {LIST} could not be taken for this batch; nothing is run and the list is "
     "kept:\nInput/output error\n", 0, FaultCase::KEPT},
    {"first_look_fails", "GetFileInformationByHandle@list-opened:1:io_error",
     "The uninstall list {LIST} could not be looked at; nothing is run and the list is kept:\n"
     "Input/output error\n", 0, FaultCase::KEPT},
    {"no_memory", "GlobalAlloc:1:no_memory",
     "The uninstall list {LIST} (17 bytes) does not fit in memory; nothing is run and the list is "
     "kept:\nCannot allocate memory\n", 0, FaultCase::KEPT},
    {"read_fails", "ReadFile:1:io_error",
     "The uninstall list {LIST} could not be read; nothing is run and the list is kept:\n"
     "Input/output error\n", 0, FaultCase::KEPT},
    {"start_fails", "CreateProcessA:2:too_many_arguments",
     "The uninstaller {PROGRAM} could not be started for line 2 (\"two\") of the uninstall list "
     "{LIST}; that line is not run:\nArgument list too long\n"
     "Of the 3 entries of the uninstall list {LIST}, 2 ran and 1 did not: line 2. The list is "
     "deleted, so it will not run again.\n", 2, FaultCase::DELETED},
    {"wait_fails", "MsgWaitForMultipleObjects:1:interrupted",
     "The wait for the uninstaller run of line 3 of the uninstall list {LIST} failed; the batch "
     "goes on without waiting for its end:\nInterrupted system call\n", 3, FaultCase::DELETED},
    // A list whose path could not be opened, and then not looked at, is
    // not said to be elsewhere.
    {"open_for_deletion_not_found_and_the_path_cannot_be_looked_at",
     "CreateFileW@list-ran:1:not_found,CreateFileW@list-ran:2:io_error",
     "The uninstall list {LIST} could not be deleted, so it is kept" + KEPT_FOR_NEXT_CALL +
     "No such file or directory\n", 3, FaultCase::RAN_AND_KEPT},
    {"last_look_fails", "GetFileInformationByHandle@list-ran:1:io_error",
     "The uninstall list {LIST} could not be looked at after the batch, so it is kept" +
     KEPT_FOR_NEXT_CALL + "Input/output error\n", 3, FaultCase::RAN_AND_KEPT},
    {"second_read_fails", "ReadFile@list-ran:1:io_error",
     "The uninstall list {LIST} could not be read again after the batch, so it is kept" +
     KEPT_FOR_NEXT_CALL + "Input/output error\n", 3, FaultCase::RAN_AND_KEPT},
    // Where the list cannot be moved aside, it is deleted where it is.
    {"moving_aside_fails", "SetFileInformationByHandle@list-checked:1:io_error", "", 3, FaultCase::DELETED},
    // Where the system names no folder for the file held, the path's is used.
    {"final_path_unknown", "GetFinalPathNameByHandleW@list-checked:1:name_too_long", "", 3, FaultCase::DELETED},
    {"moving_aside_and_deletion_fail", "SetFileInformationByHandle@list-checked:1:io_error,"
     "SetFileInformationByHandle@list-checked:2:io_error",
     "The uninstall list {LIST} could not be deleted, so it is kept" + KEPT_FOR_NEXT_CALL +
     "Input/output error\n", 3, FaultCase::RAN_AND_KEPT},
    {"deletion_fails", "SetFileInformationByHandle@list-moved-aside:1:io_error",
     "The uninstall list {LIST} could not be deleted, so it is kept" + KEPT_FOR_NEXT_CALL +
     "Input/output error\n", 3, FaultCase::RAN_AND_KEPT},
    {"deletion_and_putting_back_fail",
     "SetFileInformationByHandle@list-moved-aside:1:io_error,"
     "SetFileInformationByHandle@list-moved-aside:2:io_error",
     "The uninstall list {LIST} has run but could not be deleted; it is left as {ASIDE}, where no "
     "call will find it:\nInput/output error\n", 3, FaultCase::LEFT_ASIDE},
    // Where it cannot be moved aside, what its path names decides.
    {"moving_aside_fails_and_the_path_names_nothing",
     "SetFileInformationByHandle@list-checked:1:io_error,CreateFileW@list-checked:2:not_found",
     "The uninstall list {LIST} is no longer at its path, but the file that ran still is (it was "
     "moved, or its folder renamed), so it is not deleted where it is "
     "now.\n", 3, FaultCase::RAN_AND_KEPT},
    {"moving_aside_fails_and_the_path_cannot_be_looked_at",
     "SetFileInformationByHandle@list-checked:1:io_error,CreateFileW@list-checked:2:io_error",
     "The uninstall list {LIST} could not be deleted, so it is kept" + KEPT_FOR_NEXT_CALL +
     "Input/output error\n", 3, FaultCase::RAN_AND_KEPT},
    {"aside_unreadable_and_putting_back_fails",
     "ReadFile@list-moved-aside:1:io_error,SetFileInformationByHandle@list-moved-aside:1:io_error",
     "The uninstall list {LIST} changed during the batch, or could not be looked at once moved "
     "aside, and could not be put back; it is left as {ASIDE}, where a call on it would run every "
     "entry in it:\nInput/output error\n", 3, FaultCase::LEFT_ASIDE},
};
// clang-format on

class FaultTest : public EndToEndTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ReportsTheFailureAndKeepsWhatIsStillToDo) {
  const FaultCase &c = GetParam();
  const std::string listBytes = "one\r\ntwo\r\nthree\r\n";
  WriteBytes(list, listBytes);
  environment["BATCHUNINST_FAULTS"] = c.faults;
  fs::path counts = dir / "call.counts";
  environment["BATCHUNINST_FAULT_COUNTS"] = counts.string();
  pid_t tool = StartTool({"--exit-codes", list.string()}, "tool", BATCHUNINST_TEST_PATH);
  ToolResult result = WaitForTool(tool);
  // A run whose wait failed may still be writing its line.
  for (int tries = 0; tries < 1000 && Runs().size() < c.runs; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  fs::path aside = FindAsideName(dir, tool);
  // The status says what became of the list: kept as it was (4), kept or
  // left aside after its runs (5), or deleted (0, or 3 with lines not run).
  const size_t entries = 3;
  int status = c.list == FaultCase::KEPT                           ? 4
               : c.list == FaultCase::DELETED && c.runs == entries ? 0
               : c.list == FaultCase::DELETED                      ? 3
                                                                   : 5;
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == status)
      << "wait status " << result.status;
  // Each fault named was made: the tool made that call that many times.
  EXPECT_EQ(FaultsNotReached(c.faults, counts), std::vector<std::string>{});
  EXPECT_EQ(result.err, ExpandNames(c.err, {{"{LIST}", list.string()},
                                            {"{ASIDE}", aside.string()},
                                            {"{PROGRAM}", UninstallerPath()}}));
  EXPECT_EQ(Runs().size(), c.runs);
  switch (c.list) {
    case FaultCase::KEPT:
      EXPECT_EQ(ReadBytes(list), listBytes);
      break;
    case FaultCase::RAN_AND_KEPT: {
      EXPECT_EQ(ReadBytes(list), listBytes);
      // Every line had its run: the next call runs none again, and ends the list.
      ToolResult next = RunTool({"--exit-codes", list.string()});
      EXPECT_EQ(next.status, 6) << next.err;
      EXPECT_EQ(Runs().size(), c.runs);
      EXPECT_FALSE(fs::exists(list));
      EXPECT_FALSE(fs::exists(list.string() + ".batchuninst-progress"));
      break;
    }
    case FaultCase::DELETED:
      EXPECT_FALSE(fs::exists(list));
      break;
    case FaultCase::LEFT_ASIDE:
      EXPECT_FALSE(fs::exists(list));
      EXPECT_EQ(ReadBytes(aside), listBytes);
      break;
  }
}

// The test build counts, and fails, each call once, at the level the tool
// makes it: what a layer call does on the way is not counted.
TEST_F(EndToEndTest, TheTestBuildCountsEachCallAsTheToolMakesIt) {
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
  fs::path counts = dir / "call.counts";
  environment["BATCHUNINST_FAULT_COUNTS"] = counts.string();
  ToolResult result = WaitForTool(StartTool({list.string()}, "tool", BATCHUNINST_TEST_PATH));
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(result.err, "");
  std::map<std::string, unsigned long> made = ReadCallCounts(counts);
  EXPECT_GE(made["CreateFileW"], 2u) << "the list and the look at its path";
  EXPECT_EQ(made["CreateProcessA"], 3u);
  EXPECT_EQ(made["MsgWaitForMultipleObjects"], 3u);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(FAULT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
