// Batches cut short and taken up again: the progress record beside the list,
// a batch killed at each point of its work and called again, records
// damaged in every way, and lists changed after an interruption. (The exit
// codes by which a run asks for a restart are above 255: only the Windows
// suite can have a run end with one.)
#include <signal.h>

#include <algorithm>
#include <functional>

#include "end_to_end_fixture.h"

namespace {

void AppendBytes(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

const std::string SIX_LINES = "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\n";

class ResumeTest : public EndToEndTest {
 protected:
  fs::path Record() const { return list.string() + ".batchuninst-progress"; }

  // The entries that ran, in the order they ran.
  std::vector<std::string> EntriesRun() const {
    std::vector<std::string> entries;
    for (const StandInRun &run : Runs()) entries.push_back(run.argv.at(2).substr(2));
    return entries;
  }

  // Every pair of runs, one ended before the other started.
  void ExpectNoOverlap() const {
    std::vector<StandInRun> runs = Runs();
    std::sort(runs.begin(), runs.end(),
              [](const StandInRun &a, const StandInRun &b) { return a.start < b.start; });
    for (size_t i = 1; i < runs.size(); ++i)
      EXPECT_LT(runs[i - 1].end, runs[i].start)
          << runs[i - 1].argv.at(2) << " and " << runs[i].argv.at(2) << " overlap";
  }

  // The process of the last run that the record says started.
  pid_t LastRecordedRun() const {
    std::string record = ReadBytes(Record());
    size_t start = record.rfind("\nstart ");
    if (start == std::string::npos) return 0;
    std::istringstream fields(record.substr(start + 7));
    unsigned long line = 0, pid = 0;
    fields >> line >> pid;
    return static_cast<pid_t>(pid);
  }

  // Kills the batch held at the pause point; a run that it started but
  // never let go ends with it.
  void KillHeldAt(const std::string &point, const std::vector<std::string> &arguments) {
    pid_t batch = 0;
    ASSERT_TRUE(StartHeldAt(point, arguments, "killed", &batch)) << "never reached " << point;
    kill(batch, SIGKILL);
    WaitForTool(batch, "killed");
    if (point == "run-recorded") {
      EXPECT_TRUE(WaitUntilGone(LastRecordedRun()));
    }
  }
};

// Killed at each point of its work, a batch is taken up by the next call:
// a line whose run ended never runs again, a run still going on is waited
// for and never started beside itself, and only a run whose process is
// gone runs again, said so.
TEST_F(ResumeTest, ABatchKilledAnywhereIsTakenUpWithoutRunningALineTwice) {
  const struct {
    const char *name;
    const char *pausePoint;  // the batch is killed there; or in l3's run where null
    bool runGoesOn;          // a run cut with the batch goes on, and ends later
    std::vector<std::string> secondCallRuns;
    const char *said;  // on the second call's standard error
    int status = 0;    // of the second call, with --exit-codes
  } cases[] = {
      {"right after a run's start is recorded",
       "run-recorded",
       false,
       {"l6", "l5", "l4", "l3", "l2", "l1"},
       "gone without its end recorded; it is run again."},
      {"right after a run's end is recorded",
       "run-end-recorded",
       false,
       {"l5", "l4", "l3", "l2", "l1"},
       "Line 6 of the uninstall list {LIST} ran in an earlier batch"},
      {"in a run that is killed too",
       nullptr,
       false,
       {"l3", "l2", "l1"},
       "Line 3 of the uninstall list {LIST} was running in an earlier batch"},
      {"in a run that goes on",
       nullptr,
       true,
       {"l2", "l1"},
       "is still running from an earlier batch"},
      // The batch's end is recorded before the list's deletion begins.
      {"once every line has run",
       "list-ran",
       false,
       {},
       "The uninstall list {LIST} was finished by an earlier batch (process",
       6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    WriteBytes(list, SIX_LINES);
    std::vector<std::string> firstCallRuns;
    pid_t cutRun = 0;
    if (c.pausePoint) {
      KillHeldAt(c.pausePoint, {list.string()});
    } else {
      fs::path pidFile = dir / "cut.pid";
      fs::remove(pidFile);
      fs::remove(gate);
      environment[STAND_IN_GATE_ENTRY] = "l3";
      environment[STAND_IN_GATE] = gate.string();
      environment[STAND_IN_PID_FILE] = pidFile.string();
      pid_t batch = StartTool({list.string()}, "killed");
      cutRun = WaitForProcessIdIn(pidFile);
      ASSERT_NE(cutRun, 0);
      kill(batch, SIGKILL);
      WaitForTool(batch, "killed");
      if (!c.runGoesOn) {
        kill(cutRun, SIGKILL);
        EXPECT_TRUE(WaitUntilGone(cutRun));
      }
      environment.erase(STAND_IN_PID_FILE);
      environment.erase(STAND_IN_GATE_ENTRY);
      environment.erase(STAND_IN_GATE);
    }
    firstCallRuns = EntriesRun();
    EXPECT_EQ(ReadBytes(list), SIX_LINES);
    EXPECT_TRUE(fs::exists(Record()));

    pid_t second = StartTool({"--exit-codes", list.string()}, "second");
    if (c.runGoesOn) {
      // The second batch waits for the run cut from the first: it starts
      // nothing until that run has ended.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(EntriesRun(), firstCallRuns) << "a run started beside the cut one";
      OpenGate();
    }
    ToolResult result = WaitForTool(second, "second");
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), c.status) << result.err;
    std::vector<std::string> all = EntriesRun();
    std::vector<std::string> expected = firstCallRuns;
    if (c.runGoesOn) expected.push_back("l3");
    expected.insert(expected.end(), c.secondCallRuns.begin(), c.secondCallRuns.end());
    EXPECT_EQ(all, expected);
    for (const char *entry : {"l1", "l2", "l3", "l4", "l5", "l6"})
      EXPECT_EQ(std::count(all.begin(), all.end(), entry), 1) << entry << " did not run once";
    ExpectNoOverlap();
    EXPECT_NE(result.err.find(WithListAndProgram(c.said)), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("earlier"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(list));
    EXPECT_FALSE(fs::exists(Record())) << "the record outlived its list";
  }
}

// A record that is not whole, not the list's, or not a plain file is never
// used to skip a line: a damaged one is reported and replaced, and one
// that could lead the batch to write elsewhere stops it.
TEST_F(ResumeTest, ARecordThatCannotBeTrustedSkipsNothing) {
  const struct {
    const char *name;
    std::function<void(const fs::path &record, const fs::path &dir)> damage;
    const char *said;
    int status;
    std::vector<std::string> secondCallRuns;
  } cases[] = {
      {"a byte changed",
       [](const fs::path &r, const fs::path &) {
         std::string bytes = ReadBytes(r);
         bytes[bytes.rfind("end 3 0") + 6] = '1';
         WriteBytes(r, bytes);
       },
       "is damaged at its line 4; it is not used, and this batch replaces it.",
       0,
       {"l3", "l2", "l1"}},
      {"a line of garbage",
       [](const fs::path &r, const fs::path &) { AppendBytes(r, "start 2 77 garbage\n"); },
       "is damaged at its line 5",
       0,
       {"l3", "l2", "l1"}},
      // As a batch killed before its first run leaves it.
      {"emptied",
       [](const fs::path &r, const fs::path &) { WriteBytes(r, ""); },
       "",
       0,
       {"l3", "l2", "l1"}},
      {"cut in its header",
       [](const fs::path &r, const fs::path &) { WriteBytes(r, ReadBytes(r).substr(0, 20)); },
       "is damaged at its line 1",
       0,
       {"l3", "l2", "l1"}},
      // The write a batch was making as it stopped: left out, the rest used.
      {"cut in its last line",
       [](const fs::path &r, const fs::path &) { AppendBytes(r, "start 2 12"); },
       "Line 3 of the uninstall list {LIST} ran in an earlier batch",
       0,
       {"l2", "l1"}},
      {"a folder in its place",
       [](const fs::path &r, const fs::path &) {
         fs::remove(r);
         fs::create_directory(r);
       },
       "could not be opened; nothing is run and the list is kept",
       4,
       {}},
      {"a link to another file",
       [](const fs::path &r, const fs::path &d) {
         fs::remove(r);
         WriteBytes(d / "precious", "keep me\n");
         fs::create_symlink(d / "precious", r);
       },
       "is not a plain file of the tool's own",
       4,
       {}},
      {"another name of another file",
       [](const fs::path &r, const fs::path &d) {
         fs::remove(r);
         WriteBytes(d / "precious", "keep me\n");
         fs::create_hard_link(d / "precious", r);
       },
       "is not a plain file of the tool's own",
       4,
       {}},
      // Someone's list, say, named as the record: never replaced.
      {"someone else's file in its place",
       [](const fs::path &r, const fs::path &) { WriteBytes(r, "keep me\n"); },
       "is not a progress record of this tool; nothing is run, and the list and that file are "
       "kept.",
       4,
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    fs::remove_all(Record());
    fs::remove(dir / "precious");
    WriteBytes(list, "l1\r\nl2\r\nl3\r\n");
    KillHeldAt("run-end-recorded", {list.string()});
    ASSERT_EQ(EntriesRun(), std::vector<std::string>{"l3"});
    c.damage(Record(), dir);
    ToolResult result = RunTool({"--exit-codes", list.string()});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(WithListAndProgram(c.said)), std::string::npos) << result.err;
    std::vector<std::string> expected = {"l3"};
    expected.insert(expected.end(), c.secondCallRuns.begin(), c.secondCallRuns.end());
    EXPECT_EQ(EntriesRun(), expected);
    EXPECT_EQ(fs::exists(list), c.status != 0);
    if (fs::exists(dir / "precious")) {
      EXPECT_EQ(ReadBytes(dir / "precious"), "keep me\n");
    }
    if (std::string(c.name) == "someone else's file in its place") {
      EXPECT_EQ(ReadBytes(Record()), "keep me\n");
    }
  }
}

// A list changed after an interruption, in place or written anew with the
// same bytes, is another list to its record: nothing of it is skipped.
TEST_F(ResumeTest, AListChangedAfterAnInterruptionRunsWhole) {
  const struct {
    const char *name;
    std::string newBytes;
    bool anew;  // a new file at the list's path, not the old one rewritten
  } cases[] = {
      {"changed in place", "L1\r\nL2\r\nL3\r\n", false},
      {"written anew with the same bytes", "l1\r\nl2\r\nl3\r\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    WriteBytes(list, "l1\r\nl2\r\nl3\r\n");
    KillHeldAt("run-end-recorded", {list.string()});
    if (c.anew) fs::remove(list);
    WriteBytes(list, c.newBytes);
    ToolResult result = RunTool({"--exit-codes", list.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("belongs to another uninstall list than " + list.string() +
                              ", or to this one before it changed; it is not used"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(EntriesRun().size(), 4u) << "the earlier run and every line of the list";
    EXPECT_FALSE(fs::exists(Record()));
  }
}

// A dry run shows only what the next batch would run, and leaves the
// record as it is.
TEST_F(ResumeTest, ADryRunShowsOnlyWhatTheNextBatchWouldRun) {
  WriteBytes(list, "l1\r\nl2\r\nl3\r\n");
  KillHeldAt("run-end-recorded", {list.string()});
  std::string record = ReadBytes(Record());
  ToolResult result = RunTool({"--dry-run", list.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "line 2: " + UninstallerPath() +
                            " -y -f\"l2\"\nline 1: " + UninstallerPath() + " -y -f\"l1\"\n");
  EXPECT_NE(
      result.err.find("Line 3 of the uninstall list " + list.string() + " ran in an earlier batch"),
      std::string::npos)
      << result.err;
  EXPECT_EQ(ReadBytes(Record()), record);
  EXPECT_EQ(EntriesRun(), std::vector<std::string>{"l3"});
}

// The record belongs to the file, whatever path reaches it: a batch killed
// on the list through a link is taken up by a call on the list's own path,
// and the other way round, without running a line twice; the record goes
// with the list.
TEST_F(ResumeTest, ABatchIsTakenUpWhicheverPathReachesItsList) {
  fs::path link = dir / "link.lst";
  fs::create_symlink(list, link);
  const struct {
    const char *name;
    fs::path killedOn, takenUpOn;
  } cases[] = {{"killed through the link", link, list}, {"taken up through the link", list, link}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    WriteBytes(list, "l1\r\nl2\r\nl3\r\n");
    KillHeldAt("run-end-recorded", {c.killedOn.string()});
    ToolResult result = RunTool({"--exit-codes", c.takenUpOn.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Line 3 of the uninstall list " + c.takenUpOn.string() +
                              " ran in an earlier batch"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(EntriesRun(), (std::vector<std::string>{"l3", "l2", "l1"}));
    EXPECT_FALSE(fs::exists(list));
    EXPECT_FALSE(fs::exists(Record()));
    EXPECT_FALSE(fs::exists(link.string() + ".batchuninst-progress"));
  }
}

// A batch killed once it had recorded its end, before its list was gone:
// a dry run shows that nothing would run, and leaves list and record as
// they are.
TEST_F(ResumeTest, ADryRunOnAListThatAnEarlierBatchFinishedShowsNothing) {
  WriteBytes(list, "l1\r\nl2\r\n");
  KillHeldAt("list-ran", {list.string()});
  std::string record = ReadBytes(Record());
  ToolResult result = RunTool({"--dry-run", list.string()});
  EXPECT_EQ(result.status, 6) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.substr(0, result.err.find(" (process")),
            "The uninstall list " + list.string() + " was finished by an earlier batch");
  EXPECT_NE(result.err.find("; nothing of it runs again. This was a dry run: nothing is run and "
                            "the list is left as it is.\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ReadBytes(Record()), record);
  EXPECT_EQ(ReadBytes(list), "l1\r\nl2\r\n");
  EXPECT_EQ(EntriesRun(), (std::vector<std::string>{"l2", "l1"}));
}

// The record costs one flush for each event: each run's start (the
// record's header and the batch's line with the first) and end, and the
// batch's end.
TEST_F(ResumeTest, TheRecordIsFlushedOnceForEachEvent) {
  WriteBytes(list, "l1\r\nl2\r\nl3\r\n");
  fs::path counts = dir / "call.counts";
  environment["BATCHUNINST_FAULT_COUNTS"] = counts.string();
  ToolResult result = WaitForTool(StartTool({list.string()}, "tool", BATCHUNINST_TEST_PATH));
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadCallCounts(counts)["FlushFileBuffers"], 2u * 3u + 1u);
  EXPECT_FALSE(fs::exists(Record()));
}

// A list whose path leaves no room for the record's suffix within MAX_PATH
// has its record beside it all the same.
TEST_F(ResumeTest, ARecordBesideAListAtALongPath) {
  fs::path folder = dir / std::string(240 - dir.string().size(), 'f');
  fs::create_directory(folder);
  list = folder / "u.lst";
  ASSERT_LT(list.string().size(), 260u);
  ASSERT_GE(list.string().size() + std::string(".batchuninst-progress").size(), 260u);
  WriteBytes(list, "l1\r\nl2\r\n");
  KillHeldAt("run-end-recorded", {list.string()});
  EXPECT_TRUE(fs::exists(Record()));
  ToolResult result = RunTool({"--exit-codes", list.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(EntriesRun(), (std::vector<std::string>{"l2", "l1"}));
  EXPECT_FALSE(fs::exists(Record()));
}

// A progress record given as the list is never run as one.
TEST_F(ResumeTest, ARecordGivenAsTheListIsNotRun) {
  WriteBytes(list, "l1\r\nl2\r\n");
  KillHeldAt("run-end-recorded", {list.string()});
  ToolResult result = RunTool({"--exit-codes", Record().string()});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "The file " + Record().string() +
                            " is a progress record of this tool, not an uninstall list; nothing "
                            "is run.\n");
  EXPECT_EQ(EntriesRun(), std::vector<std::string>{"l2"});
}

}  // namespace
