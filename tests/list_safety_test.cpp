// The list is the only record of the uninstalls still to do: never lost,
// never run twice. When it is kept and when deleted, a second batch on it,
// changes made to it during a batch, and what the process around the tool
// may throw at it (an unread standard error, ignored signals, a FIFO).
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "end_to_end_fixture.h"

namespace {

const std::string LIST_BYTES = "one\r\ntwo\r\nthree\r\n";

std::string Changed(const fs::path &list) {
  return "The uninstall list " + list.string() +
         " changed during the batch, so it is kept as it now is; the next call runs every entry "
         "in it, this batch's included.\n";
}

std::string SystemText(int error) { return std::string(strerror(error)) + "\n"; }

TEST_F(EndToEndTest, ASecondBatchOnTheSameListIsRefusedWhileTheFirstRuns) {
  WriteBytes(list, LIST_BYTES);
  pid_t first = StartBatchHeldInItsFirstRun("first");
  ToolResult second = WaitForTool(StartTool({list.string()}, "second"), "second");
  OpenGate();
  ToolResult result = WaitForTool(first, "first");

  EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 1);
  EXPECT_EQ(second.err, "The uninstall list " + list.string() +
                            " is being worked through by another batch; nothing is run.\n");
  std::vector<StandInRun> runs = Runs();
  ASSERT_EQ(runs.size(), 3u) << "every entry runs exactly once";
  EXPECT_LT(second.endedAt, runs[0].end) << "the second batch waited for the first";
  EXPECT_EQ(RunArguments(), (std::vector<std::vector<std::string>>{
                                ArgumentsFor("three"), ArgumentsFor("two"), ArgumentsFor("one")}));
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(EndToEndTest, AReaderReadsTheListDuringTheBatch) {
  fs::path copy = dir / "copy.lst";
  environment[STAND_IN_COPY_FROM] = list.string();
  environment[STAND_IN_COPY_TO] = copy.string();
  WriteBytes(list, "one\r\n");
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadBytes(copy), "one\r\n");
  EXPECT_FALSE(fs::exists(list));
}

// Nothing stops a writer here, so a list that changed is kept as it is now.
TEST_F(EndToEndTest, AListChangedOrReplacedDuringTheBatchIsKept) {
  const struct {
    const char *variable;
    std::string listAfter;
    std::string err;
  } cases[] = {
      {STAND_IN_APPEND, "one\r\ntwo\r\nadded.log\r\nadded.log\r\n", Changed(list)},
      {STAND_IN_REPLACE, "new.log\r\n",
       "The uninstall list " + list.string() +
           " was replaced during the batch; the new list is kept for the next call, and the one "
           "that ran is deleted.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.variable);
    fs::remove(log);
    environment.erase(STAND_IN_APPEND);
    environment.erase(STAND_IN_REPLACE);
    environment[c.variable] = list.string();
    WriteBytes(list, "one\r\ntwo\r\n");
    ToolResult result = RunTool({list.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(RunArguments(),
              (std::vector<std::vector<std::string>>{ArgumentsFor("two"), ArgumentsFor("one")}));
    EXPECT_EQ(ReadBytes(list), c.listAfter);
  }
}

TEST_F(EndToEndTest, AListDeletedByAnotherDuringTheBatchIsSimplyGone) {
  environment[STAND_IN_DELETE] = list.string();
  WriteBytes(list, "one\r\n");
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(RunArguments(), (std::vector<std::vector<std::string>>{ArgumentsFor("one")}));
  EXPECT_FALSE(fs::exists(list));
}

std::string Taken(const fs::path &list) {
  return "The uninstall list " + list.string() +
         " is being worked through by another batch; nothing is run.\n";
}

std::string NotThere(const fs::path &list) {
  return "The uninstall list " + list.string() +
         " could not be opened; nothing is run:\nNo such file or directory\n";
}

std::string Replaced(const fs::path &list) {
  return "The uninstall list " + list.string() +
         " was replaced during the batch; the new list is kept for the next call, and the one "
         "that ran is deleted.\n";
}

// What the batch leaves in the list's folder besides the list: files of
// its own, such as a file it moved aside and failed to delete, or the
// list's progress record.
std::vector<std::string> LeftInFolder(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &item : fs::directory_iterator(dir))
    if (item.path().filename().string().find("batchuninst-") != std::string::npos)
      names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A step of the batch's end where a test holds it, and what is expected
// there.
struct HeldStep {
  const char *point;
  std::string err;
};

// The end of a batch, held at its steps with the test build of the tool.
class BatchEndTest : public EndToEndTest {
 protected:
  // Runs a batch on a fresh three-line list, held at the point while
  // `meanwhile` runs, then let go to its end; false when the batch never got
  // to the point.
  bool RunBatchHeldAt(const char *point, const std::string &name,
                      const std::function<void()> &meanwhile, ToolResult *result,
                      std::vector<std::string> arguments = {}) {
    fs::remove(log);
    WriteBytes(list, LIST_BYTES);
    pid_t held = 0;
    arguments.push_back(list.string());
    if (!StartHeldAt(point, arguments, name, &held)) return false;
    meanwhile();
    OpenGate();
    *result = WaitForTool(held, name);
    return true;
  }
};

// The end of a batch, held at each of its steps in turn: from the last run
// to the moment the list is gone, a second batch finds the list taken or
// not there at all, and never runs an entry again.
TEST_F(BatchEndTest, ASecondBatchAtAnyStepOfTheEndIsRefusedAndEveryEntryRunsOnce) {
  const HeldStep steps[] = {
      {"list-ran", Taken(list)},
      {"list-checked", Taken(list)},
      {"list-moved-aside", NotThere(list)},
      {"list-deleted", NotThere(list)},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.point);
    ToolResult second = {}, result = {};
    ASSERT_TRUE(RunBatchHeldAt(
        step.point, "first",
        [&] { second = WaitForTool(StartTool({list.string()}, "second"), "second"); }, &result));

    EXPECT_EQ(second.err, step.err);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(RunArguments(),
              (std::vector<std::vector<std::string>>{ArgumentsFor("three"), ArgumentsFor("two"),
                                                     ArgumentsFor("one")}));
    EXPECT_FALSE(fs::exists(list));
    EXPECT_EQ(LeftInFolder(dir), std::vector<std::string>{});
  }
}

// A batch that opened the list a moment before another batch deleted it
// gets the list's mark only after that batch let go: by then the path names
// nothing, or a new list, and it runs nothing. It says what the path shows,
// for it cannot know who took the list away.
TEST_F(BatchEndTest, ABatchThatOpenedTheListJustBeforeItsDeletionRunsNothing) {
  for (bool newListPutThere : {false, true}) {
    SCOPED_TRACE(newListPutThere ? "a new list at the path" : "nothing at the path");
    ToolResult first = {}, result = {};
    ASSERT_TRUE(RunBatchHeldAt("list-opened", "late",
                               [&] {
                                 first = RunTool({list.string()});
                                 if (newListPutThere) WriteBytes(list, "new.log\r\n");
                               },
                               &result, {"--exit-codes"}));

    EXPECT_EQ(first.err, "");
    EXPECT_EQ(Runs().size(), 3u) << "every entry runs exactly once";
    if (newListPutThere) {
      EXPECT_EQ(WEXITSTATUS(result.status), 4);
      EXPECT_EQ(result.err, "The uninstall list " + list.string() +
                                " was replaced just as this batch took it; nothing is run, and "
                                "the new list is kept for the next call.\n");
      EXPECT_EQ(ReadBytes(list), "new.log\r\n");
    } else {
      EXPECT_EQ(WEXITSTATUS(result.status), 2);
      EXPECT_EQ(result.err, "The uninstall list " + list.string() +
                                " was deleted just as this batch took it; nothing is run.\n");
      EXPECT_FALSE(fs::exists(list));
    }
  }
}

// A setup program puts a new list in place of the old one (write, then
// rename over) while the batch ends: the new list is never deleted unread.
TEST_F(BatchEndTest, AListPutInPlaceOfTheOldAtTheEndIsKeptByteForByte) {
  const HeldStep steps[] = {
      {"list-ran", Replaced(list)},
      {"list-checked", Replaced(list)},
      {"list-moved-aside", ""},
      {"list-deleted", ""},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.point);
    ToolResult result = {};
    ASSERT_TRUE(RunBatchHeldAt(
        step.point, "first",
        [&] {
          fs::path fresh = dir / "fresh.lst";
          WriteBytes(fresh, "new.log\r\n");
          fs::rename(fresh, list);
        },
        &result));

    EXPECT_EQ(result.err, step.err);
    EXPECT_EQ(Runs().size(), 3u);
    EXPECT_EQ(ReadBytes(list), "new.log\r\n");
    EXPECT_EQ(LeftInFolder(dir), std::vector<std::string>{});
  }
}

// Decided by the bytes, never by file times, which are coarse on some file
// systems and can be set back.
TEST_F(EndToEndTest, ASameSizeRewriteWithItsOldTimesSetBackIsKept) {
  environment[STAND_IN_REWRITE] = list.string();
  WriteBytes(list, "one\r\ntwo\r\n");
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.err, Changed(list));
  EXPECT_EQ(Runs().size(), 2u);
  EXPECT_EQ(ReadBytes(list), "ONE\r\nTWO\r\n");
}

// The batch's mark lies beyond the list's bytes, as on Windows: readers'
// locks on the file neither stop a batch nor wait for one.
TEST_F(EndToEndTest, ReadersLocksNeitherStopABatchNorAreStoppedByOne) {
  WriteBytes(list, LIST_BYTES);
  int reader = open(list.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0) << strerror(errno);
  struct flock bytes = {};
  bytes.l_type = F_RDLCK;
  bytes.l_whence = SEEK_SET;
  bytes.l_len = static_cast<off_t>(LIST_BYTES.size());
  ASSERT_EQ(flock(reader, LOCK_SH | LOCK_NB), 0) << strerror(errno);
  ASSERT_EQ(fcntl(reader, F_SETLK, &bytes), 0) << strerror(errno);
  fs::path lockLog = dir / "locks.log";
  environment[STAND_IN_LOCK_LOG] = lockLog.string();
  environment[STAND_IN_LOCK] = list.string();

  ToolResult result = RunTool({list.string()});
  close(reader);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_FALSE(fs::exists(list));
  EXPECT_EQ(ReadBytes(lockLog),
            "flock granted\nfcntl granted\nflock granted\nfcntl granted\n"
            "flock granted\nfcntl granted\n");
}

// The file that was read is deleted; a link given as the list's path never
// is, for it may not be the caller's to delete (/dev/stdin, say).
TEST_F(EndToEndTest, AListGivenThroughASymbolicLinkIsDeletedButNeverTheLink) {
  fs::path real = dir / "real.lst";
  WriteBytes(real, LIST_BYTES);
  fs::create_symlink(real.filename(), list);
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_FALSE(fs::exists(real));
  EXPECT_EQ(fs::symlink_status(list).type(), fs::file_type::symlink);
}

// A list that cannot be deleted: immutable where the file system and the
// tests' rights allow, otherwise in a folder that cannot be written.
class UndeletableListTest : public EndToEndTest {
 protected:
  void TearDown() override {
    SetImmutable(false);
    fs::permissions(dir, fs::perms::owner_all);
    EndToEndTest::TearDown();
  }

  bool SetImmutable(bool immutable) {
    int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }
};

// Kept with its progress record, which says that every line ran: the next
// call runs nothing, and says why.
TEST_F(UndeletableListTest, AFailedDeletionKeepsTheListWithARecordThatNoCallRunsAgain) {
  WriteBytes(list, "one\r\n");
  int expectedError = EPERM;
  if (!SetImmutable(true)) {
    if (geteuid() == 0) GTEST_SKIP() << "root, and the file system takes no immutable flag";
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    expectedError = EACCES;
  }
  ToolResult result = RunTool({"--exit-codes", list.string()});
  EXPECT_EQ(result.status, 5);
  const std::string notDeleted = "The uninstall list " + list.string() +
                                 " could not be deleted, so it is kept; a new call on it runs only "
                                 "the lines that its progress record does not show as run:\n" +
                                 SystemText(expectedError);
  EXPECT_EQ(result.err, notDeleted);
  EXPECT_EQ(Runs().size(), 1u);
  EXPECT_EQ(ReadBytes(list), "one\r\n");

  ToolResult next = RunTool({"--exit-codes", list.string()});
  EXPECT_EQ(next.status, 6);
  EXPECT_EQ(next.err.substr(0, next.err.find(" (process")),
            "The uninstall list " + list.string() + " was finished by an earlier batch");
  EXPECT_NE(next.err.find("nothing of it runs again, and this batch deletes it.\n" + notDeleted),
            std::string::npos)
      << next.err;
  EXPECT_EQ(Runs().size(), 1u) << "no line runs again";
}

// A read-only list, as Windows has them: moved aside, refused deletion, and
// put back where the next call finds it, with its record. A list whose own
// name looks like a name a batch moves its list aside to is a list like any
// other.
TEST_F(EndToEndTest, AReadOnlyListIsKeptAtItsPathAfterItsBatch) {
  for (const char *name :
       {"uninstall.lst", "batchuninst-7.done", "batchuninst-7-01dc6a0b12345678.done"}) {
    SCOPED_TRACE(name);
    fs::remove(log);
    list = dir / name;
    WriteBytes(list, "one\r\n");
    fs::permissions(list, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ToolResult result = RunTool({"--exit-codes", list.string()});
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.err, "The uninstall list " + list.string() +
                              " could not be deleted, so it is kept; a new call on it runs only "
                              "the lines that its progress record does not show as "
                              "run:\nPermission denied\n");
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_EQ(ReadBytes(list), "one\r\n");
    std::vector<std::string> left = {list.filename().string() + ".batchuninst-progress"};
    if (list.filename().string().rfind("batchuninst-", 0) == 0)
      left.insert(left.begin(), list.filename().string());
    EXPECT_EQ(LeftInFolder(dir), left) << "the list and its record, nothing else";
    fs::permissions(list, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(list);
    fs::remove(list.string() + ".batchuninst-progress");
  }
}

// The POSIX build meets what a Windows program never does.

TEST_F(EndToEndTest, AnUnreadStandardErrorCostsTheDiagnosticNotTheBatch) {
  stderrUnread = true;
  WriteBytes(list, "first\r\n" + Repeat('L', 300) + "\r\nlast\r\n");
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(RunArguments(),
            (std::vector<std::vector<std::string>>{ArgumentsFor("last"), ArgumentsFor("first")}));
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(EndToEndTest, AnInheritedIgnoredSigchldDoesNotBreakTheWait) {
  ignoredSignals = "CHLD";
  environment[STAND_IN_SLEEP_MS] = "100";
  WriteBytes(list, LIST_BYTES);
  ToolResult result = RunTool({list.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  std::vector<StandInRun> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  for (size_t i = 0; i + 1 < runs.size(); ++i)
    EXPECT_LE(runs[i].end, runs[i + 1].start) << "run " << i << " overlaps the next";
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(EndToEndTest, UninstallersGetSigpipeAsTheToolWasGivenIt) {
  fs::path signalLog = dir / "signals.log";
  environment[STAND_IN_SIGNAL_LOG] = signalLog.string();
  for (const char *given : {"", "PIPE"}) {
    SCOPED_TRACE(given);
    ignoredSignals = given;
    fs::remove(signalLog);
    WriteBytes(list, "one\r\n");
    RunTool({list.string()});
    EXPECT_EQ(ReadBytes(signalLog), *given ? "SIGPIPE ignored\n" : "SIGPIPE default\n");
  }
}

TEST_F(EndToEndTest, AFifoAsTheListIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(mkfifo(list.c_str(), 0644), 0) << strerror(errno);
  pid_t tool = StartTool({list.string()});
  int status = 0;
  pid_t ended = 0;
  // A tool that waits for a writer never ends; ten seconds is ample for one that does not.
  for (int tries = 0; tries < 1000 && ended == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = waitpid(tool, &status, WNOHANG);
  }
  if (ended == 0) {
    kill(tool, SIGKILL);
    waitpid(tool, &status, 0);
    FAIL() << "the tool still waits on the FIFO";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(ReadBytes(dir / "tool.stderr"),
            "The uninstall list " + list.string() + " is not a file; nothing is run.\n");
  EXPECT_EQ(Runs().size(), 0u);
  EXPECT_TRUE(fs::is_fifo(list));
}

}  // namespace

namespace {

// The end of a batch decided from the file it holds, and checked once its
// handles are closed: each case holds the batch at a step, does what a
// hostile user or another program would, and lets it go.
struct HeldEndCase {
  const char *name;
  const char *point;
  enum Meddling {
    RENAME_FOLDER,  // the list's folder renamed
    LINK_BACK,      // the file moved aside linked back at the list's path
    APPEND_ASIDE,   // a line appended to the file moved aside
    SECOND_NAME,    // the list given a second name before its end
    MOVE_BACK,      // the file moved aside moved back to the list's path
  } meddling;
  std::string err;  // {LIST} for the list's path
  int status;       // with --exit-codes
  // Where the list's bytes are afterwards; null for nowhere, the folder
  // renamed, "" for nowhere, the folder where it was.
  const char *keptAt;
  std::string keptBytes;
};

void PrintTo(const HeldEndCase &c, std::ostream *out) { *out << c.name; }

const std::string HELD_LIST = "one\r\ntwo\r\n";

// clang-format off
const HeldEndCase HELD_END_CASES[] = {
    {"folder_renamed_before_the_end", "list-ran", HeldEndCase::RENAME_FOLDER,
     "The uninstall list {LIST} is no longer at its path, but the file that ran still is (it was "
     "moved, or its folder renamed), so it is not deleted where it is "
     "now.\n", 5, "moved/uninstall.lst", HELD_LIST},
    // Deleted through its handle in the folder's new place: nothing is left.
    {"folder_renamed_after_the_final_check", "list-checked", HeldEndCase::RENAME_FOLDER, "", 0,
     nullptr, ""},
    {"folder_renamed_once_moved_aside", "list-moved-aside", HeldEndCase::RENAME_FOLDER, "", 0,
     nullptr, ""},
    // The file held is deleted wherever it is: nothing is left to run again.
    {"moved_back_to_its_path_once_moved_aside", "list-moved-aside", HeldEndCase::MOVE_BACK, "", 0,
     "", ""},
    {"linked_back_at_its_path_once_moved_aside", "list-moved-aside", HeldEndCase::LINK_BACK,
     "The uninstall list {LIST} is still there after the batch deleted it, so it is kept with its "
     "progress record; a new call on it runs only the lines that its progress record does not "
     "show as run.\n", 5, "folder/uninstall.lst", HELD_LIST},
    {"appended_to_once_moved_aside", "list-moved-aside", HeldEndCase::APPEND_ASIDE,
     "The uninstall list {LIST} changed during the batch, so it is kept as it now is; the next "
     "call runs every entry in it, this batch's included.\n", 5, "folder/uninstall.lst",
     HELD_LIST + "added.log\r\n"},
    {"given_a_second_name", "list-checked", HeldEndCase::SECOND_NAME,
     "The uninstall list {LIST} has run and is deleted, but the same file has another name, "
     "which still holds its entries; a call on that name would run them again.\n", 5,
     "folder/second.lst", HELD_LIST},
};
// clang-format on

class HeldEndTest : public EndToEndTest, public ::testing::WithParamInterface<HeldEndCase> {
 protected:
  void Meddle(HeldEndCase::Meddling meddling, pid_t batch) {
    fs::path aside = FindAsideName(folder, batch);
    switch (meddling) {
      case HeldEndCase::RENAME_FOLDER:
        fs::rename(folder, dir / "moved");
        break;
      case HeldEndCase::LINK_BACK:
        fs::create_hard_link(aside, folderList);
        break;
      case HeldEndCase::APPEND_ASIDE:
        std::ofstream(aside, std::ios::binary | std::ios::app) << "added.log\r\n";
        break;
      case HeldEndCase::SECOND_NAME:
        fs::create_hard_link(folderList, folder / "second.lst");
        break;
      case HeldEndCase::MOVE_BACK:
        fs::rename(aside, folderList);
        break;
    }
  }

  fs::path folder = dir / "folder";
  fs::path folderList = folder / "uninstall.lst";
};

TEST_P(HeldEndTest, DecidesFromTheFileHeldAndSaysWhatBecameOfIt) {
  const HeldEndCase &c = GetParam();
  fs::create_directory(folder);
  WriteBytes(folderList, HELD_LIST);
  pid_t batch = 0;
  ASSERT_TRUE(StartHeldAt(c.point, {"--exit-codes", folderList.string()}, "tool", &batch));
  Meddle(c.meddling, batch);
  OpenGate();
  ToolResult result = WaitForTool(batch);

  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), c.status);
  EXPECT_EQ(result.err, ExpandNames(c.err, {{"{LIST}", folderList.string()}}));
  EXPECT_EQ(Runs().size(), 2u);
  if (!c.keptAt)
    EXPECT_TRUE(fs::is_empty(dir / "moved")) << "something of the list's is left";
  else if (!*c.keptAt)
    EXPECT_TRUE(fs::is_empty(folder)) << "something of the list's is left";
  else
    EXPECT_EQ(ReadBytes(dir / c.keptAt), c.keptBytes);
}

INSTANTIATE_TEST_SUITE_P(HeldEnds, HeldEndTest, ::testing::ValuesIn(HELD_END_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The file deleted, given its aside name again while the batch still holds
// it: once the batch lets go, it says where the file is left, and the exit
// code is a kept list's. Linux unlinks at once and links no file that has
// no name left (linkat of its /proc/<pid>/fd entry is refused with ENOENT),
// so a second name, given to the list before the batch and dropped once it
// is linked again, keeps it linkable.
TEST_F(EndToEndTest, ADeletedListNamedAgainAtItsAsideNameIsLeftThereWithAReport) {
  WriteBytes(list, HELD_LIST);
  fs::path spare = dir / "spare.lst";
  fs::create_hard_link(list, spare);
  pid_t batch = 0;
  ASSERT_TRUE(StartHeldAt("list-deletion-taken", {"--exit-codes", list.string()}, "tool", &batch));
  const std::string asideStart = (dir / ("batchuninst-" + std::to_string(batch) + "-")).string();
  fs::path held, aside;
  for (const fs::directory_entry &fd :
       fs::directory_iterator("/proc/" + std::to_string(batch) + "/fd")) {
    std::string target = fs::read_symlink(fd.path()).string();
    if (target.rfind(asideStart, 0) == 0 && target.size() > 10 &&
        target.compare(target.size() - 10, 10, " (deleted)") == 0) {
      held = fd.path();
      aside = target.substr(0, target.size() - 10);
    }
  }
  ASSERT_FALSE(held.empty()) << "the batch holds no deleted file named " << asideStart << "...";
  ASSERT_EQ(linkat(AT_FDCWD, held.c_str(), AT_FDCWD, aside.c_str(), AT_SYMLINK_FOLLOW), 0)
      << strerror(errno);
  fs::remove(spare);
  OpenGate();
  ToolResult result = WaitForTool(batch);

  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 5);
  EXPECT_EQ(result.err, "The uninstall list " + list.string() +
                            " has run but is still there after the batch deleted it; it is left "
                            "as " +
                            aside.string() + ", where no call will find it.\n");
  EXPECT_EQ(Runs().size(), 2u);
  EXPECT_FALSE(fs::exists(list));
  EXPECT_EQ(ReadBytes(aside), HELD_LIST);
}

// Another program's lock on the whole file is not another batch's.
TEST_F(EndToEndTest, AWholeFileLockOfAnotherProgramIsNamedAsSuch) {
  WriteBytes(list, LIST_BYTES);
  int fd = open(list.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lockf(fd, F_LOCK, 0), 0) << strerror(errno);
  ToolResult result = RunTool({"--exit-codes", list.string()});
  close(fd);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "The uninstall list " + list.string() +
                            " is locked whole by another program; nothing is run and the list is "
                            "kept.\n");
  EXPECT_EQ(Runs().size(), 0u);
  EXPECT_EQ(ReadBytes(list), LIST_BYTES);
}

}  // namespace

namespace {

// A list in a folder deeper than MAX_PATH, and deeper than twice that, held
// by a reader that shares its deletion (a virus scanner, say), moved aside
// or, where the move is refused, deleted where it is: each line runs once,
// and a second batch while the reader still holds the list runs nothing.
TEST_F(EndToEndTest, AListHeldByAReaderThatSharesDeletionRunsOnceAtAnyDepth) {
  const struct {
    const char *name;
    size_t depth;     // of the list's folder, in characters at least
    bool movedAside;  // otherwise the test build finds the move refused
  } cases[] = {
      {"shallow, moved aside", 0, true},
      {"deep, moved aside", 1200, true},
      {"deep, deleted where it is", 1200, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = dir / "deep";
    fs::remove_all(folder);
    fs::remove(log);
    while (folder.string().size() < c.depth) folder /= std::string(100, 'd');
    fs::create_directories(folder);
    list = folder / "uninstall.lst";
    WriteBytes(list, "one\r\ntwo\r\n");
    int reader = open(list.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    if (!c.movedAside) environment["BATCHUNINST_MOVE_ASIDE"] = "0";
    ToolResult result =
        WaitForTool(StartTool({"--exit-codes", list.string()}, "tool", BATCHUNINST_TEST_PATH));
    environment.erase("BATCHUNINST_MOVE_ASIDE");
    ToolResult second = RunTool({"--exit-codes", list.string()});
    close(reader);

    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_EQ(Runs().size(), 2u) << "each line runs once";
    EXPECT_TRUE(fs::is_empty(folder)) << "something of the list's was left";
  }
}

}  // namespace
