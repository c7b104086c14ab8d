// Logs that are no log, and lists and logs named as devices: each refused
// before anything runs or is written, with a report that says why.
#include "end_to_end_fixture.h"

namespace {

const std::string TWO_LINES = "one\r\ntwo\r\n";
// The start of a Windows program.
const std::string PROGRAM_BYTES = std::string("MZ\x90\0\3\0\0\0", 8) + "program";

class LogRefusalTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    WriteBytes(list, TWO_LINES);
  }
  fs::path Uninstaller() const { return windowsDir / "Dolm0411.exe"; }
  std::string Refused(const fs::path &logPath, const std::string &why) const {
    return "The log " + logPath.string() + " " + why + "; nothing is run and the uninstall list " +
           list.string() + " is kept.\n";
  }
};

// What stands at the log's path before the call.
enum LogSetup { THE_UNINSTALLER, A_LINK_TO_THE_UNINSTALLER, A_PROGRAM, A_RECORD, NOTHING };

const struct {
  const char *name;
  LogSetup setup;
  const char *logName;  // in the test's folder; null for the uninstaller's own path
  bool uninstallerThere;
  const char *why;
} NOT_A_LOG[] = {
    {"the uninstaller", THE_UNINSTALLER, nullptr, true, "is not a log file"},
    {"the uninstaller by another name", A_LINK_TO_THE_UNINSTALLER, "uninstall.log", true,
     "is not a log file"},
    {"a program", A_PROGRAM, "program.log", true, "is not a log file"},
    // A record written into would be found damaged, and its lines run again.
    {"a progress record", A_RECORD, "uninstall.lst.batchuninst-progress", true,
     "is not a log file"},
    {"the uninstaller's path, with no uninstaller there", NOTHING, nullptr, false,
     "is not a log file"},
    {"a device name with an extension", NOTHING, "Com3.log", true, "is not a file"},
    {"a device name in any case", NOTHING, "aUx", true, "is not a file"},
};

// Nothing is written into such a file, not even a line of the log, and a
// log that the call made for it is taken away again.
TEST_F(LogRefusalTest, ALogThatIsNoLogIsRefusedAndLeftAsItWas) {
  for (const auto &c : NOT_A_LOG) {
    SCOPED_TRACE(c.name);
    fs::remove(Uninstaller());
    if (c.uninstallerThere) InstallUninstaller(windowsDir);
    fs::path logPath = c.logName ? dir / c.logName : Uninstaller();
    if (c.logName) fs::remove(logPath);
    if (c.setup == A_LINK_TO_THE_UNINSTALLER) fs::create_hard_link(Uninstaller(), logPath);
    if (c.setup == A_PROGRAM) WriteBytes(logPath, PROGRAM_BYTES);
    if (c.setup == A_RECORD) WriteBytes(logPath, "batchuninst progress 1 list 0 1 2 ~0\n");
    std::string before = fs::exists(logPath) ? ReadBytes(logPath) : "";
    std::string uninstallerBefore = c.uninstallerThere ? ReadBytes(Uninstaller()) : "";

    ToolResult result = RunTool({"--exit-codes", "--log", logPath.string(), list.string()});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, Refused(logPath, c.why));
    EXPECT_EQ(fs::exists(logPath), c.setup != NOTHING);
    if (c.setup != NOTHING) {
      EXPECT_EQ(ReadBytes(logPath), before);
    }
    EXPECT_EQ(fs::exists(Uninstaller()), c.uninstallerThere);
    if (c.uninstallerThere) {
      EXPECT_EQ(ReadBytes(Uninstaller()), uninstallerBefore);
    }
    EXPECT_EQ(ReadBytes(list), TWO_LINES);
  }
  EXPECT_EQ(Runs().size(), 0u);
}

// Only the file itself tells: a log named as the uninstaller elsewhere, or
// one that starts as a program does not quite, is a log.
TEST_F(LogRefusalTest, ALogNamedAsAProgramOrStartingLikeOneIsALog) {
  fs::create_directory(dir / "logs");
  for (const fs::path &logPath : {dir / "logs" / "Dolm0411.exe", dir / "M.log"}) {
    SCOPED_TRACE(logPath);
    WriteBytes(list, TWO_LINES);
    WriteBytes(logPath, "M");
    ToolResult result = RunTool({"--exit-codes", "--log", logPath.string(), list.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadBytes(logPath).rfind("M2", 0), 0u) << "appended to";
  }
}

// A log that may be appended to but not read is a log: its first bytes go
// unread, and it is told by its identity alone.
TEST_F(LogRefusalTest, ALogThatMayNotBeReadIsAppendedToAllTheSame) {
  fs::path logPath = dir / "batch.log";
  WriteBytes(logPath, "kept\n");
  environment["BATCHUNINST_FAULTS"] = "CreateFileW:1:access_denied";  // the look at its bytes
  ToolResult result = WaitForTool(StartTool(
      {"--exit-codes", "--log", logPath.string(), list.string()}, "tool", BATCHUNINST_TEST_PATH));
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.err;
  std::string bytes = ReadBytes(logPath);
  EXPECT_EQ(bytes.rfind("kept\n", 0), 0u);
  EXPECT_NE(bytes.find("finished: every line ran"), std::string::npos) << bytes;
}

// A log that this call made is taken away through the handle that made it,
// never by its name: a list put at that path meanwhile is left whole.
TEST_F(LogRefusalTest, ANewListPutWhereARefusedLogWasMadeIsLeftWhole) {
  fs::path missing = dir / "missing.lst";
  pid_t tool = 0;
  ASSERT_TRUE(StartHeldAt(
      "log-refused", {"--exit-codes", "--log", missing.string(), missing.string()}, "tool", &tool));
  ASSERT_TRUE(fs::exists(missing)) << "the log made at the list's path";
  fs::path fresh = dir / "fresh.lst";
  WriteBytes(fresh, "new.log\r\n");
  fs::rename(fresh, missing);
  OpenGate();
  ToolResult result = WaitForTool(tool);
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 2);
  EXPECT_EQ(result.err, "The uninstall list " + missing.string() +
                            " is not there; nothing is run, and the log " + missing.string() +
                            ", which this call made at its path, is removed.\n");
  EXPECT_EQ(ReadBytes(missing), "new.log\r\n");
  EXPECT_EQ(Runs().size(), 0u);
}

// A list named as a device is no file, wherever it stands: it is refused
// by its name, never opened, and a file that Linux lets have that name is
// left unrun.
TEST_F(EndToEndTest, AListNamedAsADeviceIsNotAFile) {
  for (const char *name : {"con.txt", "LPT1 .lst", "Nul"}) {
    SCOPED_TRACE(name);
    fs::path device = dir / name;
    WriteBytes(device, TWO_LINES);
    ToolResult result = RunTool({"--exit-codes", device.string()});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err,
              "The uninstall list " + device.string() + " is not a file; nothing is run.\n");
    EXPECT_EQ(ReadBytes(device), TWO_LINES);
  }
  EXPECT_EQ(Runs().size(), 0u);
}

}  // namespace
