// The tool on Windows: what only Windows has (the child's command line as
// the system hands it over, messages dispatched while the tool waits, exit
// code 259, share modes, the system's own error texts), then the built
// program run as a process, and the list kept safe while it runs. The stand-in uninstaller is
// installed as Dolm0411.exe in the Windows directory, which every test here shares, so the tests
// run one after another.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core_call.h"
#include "outcome.h"
#include "uninstaller.h"
#include "windows_fixture.h"

namespace {

// A backslash at an entry's end stays: the uninstaller reads its own
// command line, where it stands before the closing quote.
TEST_F(WindowsTest, TheChildGetsItsCommandLineByteForByte) {
  const char *entries[] = {"C:\\logs\\app.log", "", "C:\\Program Files\\My App\\uninst.log",
                           "C:\\logs\\"};
  std::string listBytes;
  for (const char *entry : entries) listBytes += std::string(entry) + "\r\n";
  WriteBytes(list, listBytes);

  EXPECT_EQ(RunBatchOn(list.string()), OUTCOME_ALL_RAN);
  std::vector<std::string> expected;
  for (int i = 3; i >= 0; --i) expected.push_back(CommandLineFor(entries[i]));
  EXPECT_EQ(Lines(commandLines), expected);
  EXPECT_FALSE(fs::exists(list));
}

// What the test window and timer saw while the tool waited. The child
// waits at its gate until the timer has ticked this often, so the wait can
// end only if the timer's messages are dispatched during it.
std::vector<WPARAM> receivedMessages;
int timerTicks = 0;
const int TICKS_THAT_OPEN_THE_GATE = 3;
fs::path timerGate;

LRESULT CALLBACK RecordMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    receivedMessages.push_back(wParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) {
  if (++timerTicks == TICKS_THAT_OPEN_THE_GATE) WriteBytes(timerGate, "");
}

TEST_F(WindowsTest, DispatchesMessagesInOrderWhileWaitingAndEndsWithTheChild) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = RecordMessage;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "BatchUninstTestWindow";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr) << GetLastError();
  receivedMessages.clear();
  timerTicks = 0;
  timerGate = dir / "gate";
  for (WPARAM i = 0; i < 5; ++i) PostMessageA(window, WM_APP, i, 0);
  UINT_PTR timer = SetTimer(nullptr, 0, 20, CountTick);
  SetEnvironmentVariableA(STAND_IN_GATE, timerGate.string().c_str());
  // Should the wait dispatch no timer message, the child would wait for
  // ever: after thirty seconds the gate is opened all the same, and the
  // test fails.
  HANDLE waitEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> openedByTheFailsafe{false};
  std::thread failsafe([&] {
    if (WaitForSingleObject(waitEnded, 30000) != WAIT_TIMEOUT) return;
    openedByTheFailsafe = true;
    WriteBytes(timerGate, "");
  });

  CHAR programPath[PROGRAM_PATH_SIZE];
  CHAR commandLine[COMMAND_LINE_SIZE];
  ComposeProgramPath(programPath, "C:\\windows");
  ComposeCommandLine(commandLine, "C:\\windows", "waited.log");
  UninstallerRun run;
  BOOL launched = LaunchUninstaller(programPath, commandLine, &run) && ResumeUninstaller(&run);
  RunEnd end = launched ? WaitForUninstaller(&run, INFINITE) : RUN_WAIT_FAILED;
  SetEvent(waitEnded);
  failsafe.join();
  CloseHandle(waitEnded);
  KillTimer(nullptr, timer);
  DestroyWindow(window);
  ASSERT_TRUE(launched) << GetLastError();
  EXPECT_EQ(end, RUN_ENDED);
  EXPECT_EQ(run.exitCode, 0u);

  EXPECT_EQ(receivedMessages, (std::vector<WPARAM>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(openedByTheFailsafe) << "the timer's messages were not dispatched during the wait";
  EXPECT_GE(timerTicks, TICKS_THAT_OPEN_THE_GATE);
  // The child writes its line as it ends, so the wait lasted to its end.
  EXPECT_EQ(Lines(commandLines).size(), 1u);
}

TEST_F(WindowsTest, AChildThatExitsWith259EndsTheWaitLikeAnyOther) {
  SetEnvironmentVariableA(STAND_IN_EXIT_CODE, "259");
  WriteBytes(list, "one\r\ntwo\r\n");
  EXPECT_EQ(RunBatchOn(list.string()), OUTCOME_ALL_RAN);
  EXPECT_EQ(Lines(commandLines).size(), 2u);
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(WindowsTest, AListHeldOpenForWritingIsRefusedWithTheSystemsText) {
  WriteBytes(list, "one\r\n");
  HANDLE writer = CreateFileA(list.string().c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  ::testing::internal::CaptureStderr();
  BatchOutcome outcome = RunBatchOn(list.string());
  std::string reported = ::testing::internal::GetCapturedStderr();
  CloseHandle(writer);

  EXPECT_EQ(outcome, OUTCOME_NOTHING_RAN);
  EXPECT_EQ(reported, "The uninstall list " + list.string() +
                          " could not be opened; nothing is run and the list is kept:\n" +
                          SystemLine(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(fs::exists(commandLines));
  EXPECT_EQ(ReadBytes(list), "one\r\n");
}

TEST_F(WindowsTest, AMissingListGivesTheSystemsTextForFileNotFound) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunBatchOn(list.string()), OUTCOME_LIST_MISSING);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The uninstall list " + list.string() + " could not be opened; nothing is run:\n" +
                SystemLine(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(fs::exists(commandLines));
}

// The texts that the suite writes out are the system's, which end with a
// line break of their own that reports leave off.
TEST(SystemTextTest, TheTextsWrittenOutAreTheSystemsWithTheirLineBreak) {
  for (const KnownSystemText &known : KNOWN_SYSTEM_TEXTS)
    EXPECT_EQ(SystemText(known.code),
              std::string(RunsUnderWine() ? known.wine : known.windows) + "\r\n")
        << known.code;
}

struct ToolCase {
  const char *name;
  enum { WRITTEN, MISSING, FOLDER, NUL_DEVICE } listKind;
  std::string listBytes;
  const char *arguments;  // after the program; {LIST} stands for the list's path
  enum { STAND_IN, NO_UNINSTALLER, NOT_A_PROGRAM } uninstaller;
  const char *exitCodeOfUninstaller;
  DWORD exitCode;
  std::string out;  // HELP: the usage text followed by the help
  std::string err;  // {LIST} stands for the list's path
  std::vector<std::string> entriesRun;
  bool listKept;
};

const std::string HELP = "HELP";

void PrintTo(const ToolCase &c, std::ostream *out) { *out << c.name; }

const std::string USAGE =
    "usege : batchuninst.exe LogListFileName\nexample :\n\tbatchuninst.exe Kelbo.log\n";
const std::string OVERLONG = std::string(264, 'L');

const std::string VERSION = std::string("batchuninst ") + BATCHUNINST_VERSION + "\n";
const std::string FILE_NOT_FOUND = SystemLine(ERROR_FILE_NOT_FOUND);
const std::string BAD_EXE_FORMAT = SystemLine(ERROR_BAD_EXE_FORMAT);
const std::string KEPT =
    "Not one uninstaller run could be started for the uninstall list {LIST}, so it is kept.\n";

std::string StartFailed(int line, const std::string &entry, const std::string &systemLine) {
  return "The uninstaller {PROGRAM} could not be started for line " + std::to_string(line) +
         " (\"" + entry + "\") of the uninstall list {LIST}; that line is not run:\n" + systemLine;
}

std::string Overlong(int line) {
  return "Line " + std::to_string(line) +
         " of the uninstall list {LIST} is longer than 263 bytes; it is not run.\n";
}

// One case a row: list, arguments, uninstaller and its exit code, then what
// the tool must do.
// clang-format off
const ToolCase TOOL_CASES[] = {
    {"batch", ToolCase::WRITTEN, "one\r\nC:\\Program Files\\two.log\r\n\r\nfour\r\n", " {LIST}",
     ToolCase::STAND_IN, "0", 1, "", "", {"four", "", "C:\\Program Files\\two.log", "one"}, false},
    {"lf_only_and_no_final_line_end", ToolCase::WRITTEN, "one\ntwo", " \"{LIST}\"",
     ToolCase::STAND_IN, "0", 1, "", "", {"two", "one"}, false},
    {"no_argument", ToolCase::WRITTEN, "one\r\n", "",
     ToolCase::STAND_IN, "0", 0xFFFFFFFF, USAGE, "", {}, true},
    {"two_arguments", ToolCase::WRITTEN, "one\r\n", " {LIST} extra",
     ToolCase::STAND_IN, "0", 0xFFFFFFFF, USAGE, "", {}, true},
    {"three_arguments", ToolCase::WRITTEN, "one\r\n", " {LIST} extra more",
     ToolCase::STAND_IN, "0", 0xFFFFFFFF, USAGE, "", {}, true},
    {"slash_question_mark", ToolCase::WRITTEN, "one\r\n", " /?",
     ToolCase::STAND_IN, "0", 0, HELP, "", {}, true},
    {"dash_question_mark", ToolCase::WRITTEN, "one\r\n", " -?",
     ToolCase::STAND_IN, "0", 0, HELP, "", {}, true},
    {"dash_h", ToolCase::WRITTEN, "one\r\n", " -h",
     ToolCase::STAND_IN, "0", 0, HELP, "", {}, true},
    {"slash_h", ToolCase::WRITTEN, "one\r\n", " /h",
     ToolCase::STAND_IN, "0", 0, HELP, "", {}, true},
    {"dash_dash_help", ToolCase::WRITTEN, "one\r\n", " --help",
     ToolCase::STAND_IN, "0", 0, HELP, "", {}, true},
    {"slash_help", ToolCase::WRITTEN, "one\r\n", " /help",
     ToolCase::STAND_IN, "0", 0, HELP, "", {}, true},
    {"unknown_option", ToolCase::WRITTEN, "one\r\n", " --exit-code {LIST}",
     ToolCase::STAND_IN, "0", 0xFFFFFFFF, USAGE, "The option --exit-code is not known.\n", {}, true},
    {"double_dash_ends_the_options", ToolCase::WRITTEN, "one\r\n", " --exit-codes -- {LIST}",
     ToolCase::STAND_IN, "0", 0, "", "", {"one"}, false},
    {"option_after_the_list", ToolCase::WRITTEN, "one\r\n", " {LIST} --exit-codes",
     ToolCase::STAND_IN, "0", 0xFFFFFFFF, USAGE, "", {}, true},
    {"dash_dash_version", ToolCase::WRITTEN, "one\r\n", " --version",
     ToolCase::STAND_IN, "0", 0, VERSION, "", {}, true},
    {"empty_list", ToolCase::WRITTEN, "", " {LIST}",
     ToolCase::STAND_IN, "0", 1, "",
     "The uninstall list {LIST} is empty; nothing is run and the list is kept.\n", {}, true},
    {"missing_list", ToolCase::MISSING, "", " {LIST}",
     ToolCase::STAND_IN, "0", 1, "",
     "The uninstall list {LIST} could not be opened; nothing is run:\n" + FILE_NOT_FOUND, {}, false},
    {"folder_as_list", ToolCase::FOLDER, "", " {LIST}",
     ToolCase::STAND_IN, "0", 1, "",
     "The uninstall list {LIST} is a folder, not a file; nothing is run.\n", {}, true},
    {"overlong_line_among_good_ones", ToolCase::WRITTEN,
     "first\r\n" + OVERLONG + "\r\nlast\r\n", " {LIST}",
     ToolCase::STAND_IN, "0", 1, "",
     Overlong(2) + "Of the 3 entries of the uninstall list {LIST}, 2 ran and 1 did not: line 2. The "
     "list is deleted, so it will not run again.\n",
     {"last", "first"}, false},
    {"uninstaller_exits_with_3", ToolCase::WRITTEN, "one\r\ntwo\r\n", " {LIST}",
     ToolCase::STAND_IN, "3", 1, "", "", {"two", "one"}, false},
    {"no_uninstaller", ToolCase::WRITTEN, "one\r\ntwo\r\n", " {LIST}",
     ToolCase::NO_UNINSTALLER, "0", 1, "",
     StartFailed(2, "two", FILE_NOT_FOUND) + StartFailed(1, "one", FILE_NOT_FOUND) + KEPT, {}, true},
    {"uninstaller_not_a_program", ToolCase::WRITTEN, "one\r\ntwo\r\n", " {LIST}",
     ToolCase::NOT_A_PROGRAM, "0", 1, "",
     StartFailed(2, "two", BAD_EXE_FORMAT) + StartFailed(1, "one", BAD_EXE_FORMAT) + KEPT, {}, true},
    {"only_overlong_lines", ToolCase::WRITTEN, OVERLONG + "\r\n" + OVERLONG, " {LIST}",
     ToolCase::STAND_IN, "0", 1, "", Overlong(2) + Overlong(1) + KEPT, {}, true},
    {"utf16_list", ToolCase::WRITTEN, std::string("\xFF\xFEo\0n\0e\0\r\0\n\0", 12), " {LIST}",
     ToolCase::STAND_IN, "0", 1, "",
     "The uninstall list {LIST} is in UTF-16 (little-endian), which is not read here; nothing is "
     "run and the list is kept. Save it as ANSI, or UTF-8.\n", {}, true},
    {"nul_device_as_list", ToolCase::NUL_DEVICE, "", " NUL",
     ToolCase::STAND_IN, "0", 1, "", "The uninstall list NUL is not a file; nothing is run.\n",
     {}, false},
    // Told by the name, never opened: the console, and a serial port in a
    // folder that is not there, with an extension.
    {"con_device_as_list", ToolCase::NUL_DEVICE, "", " CON",
     ToolCase::STAND_IN, "0", 1, "", "The uninstall list CON is not a file; nothing is run.\n",
     {}, false},
    {"device_name_in_a_folder_as_list", ToolCase::NUL_DEVICE, "", " \"C:\\x\\com3 .log\"",
     ToolCase::STAND_IN, "0", 1, "",
     "The uninstall list C:\\x\\com3 .log is not a file; nothing is run.\n", {}, false},
};
// clang-format on

class ToolProcessTest : public WindowsTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolProcessTest, RunsOrRefusesAsAProcess) {
  const ToolCase &c = GetParam();
  if (c.listKind == ToolCase::FOLDER) fs::create_directory(list);
  if (c.listKind == ToolCase::WRITTEN) WriteBytes(list, c.listBytes);
  std::string uninstaller = WindowsDirectory() + "\\Dolm0411.exe";
  if (c.uninstaller != ToolCase::STAND_IN) DeleteFileA(uninstaller.c_str());
  if (c.uninstaller == ToolCase::NOT_A_PROGRAM) WriteBytes(uninstaller, "plain text");
  SetEnvironmentVariableA(STAND_IN_EXIT_CODE, c.exitCodeOfUninstaller);
  std::string listBefore = fs::is_regular_file(list) ? ReadBytes(list) : "";

  ProcessResult result = RunTool(WithListAndProgram(c.arguments, list), dir);
  EXPECT_EQ(result.exitCode, c.exitCode);
  if (c.out == HELP) {
    EXPECT_EQ(result.out.rfind(AsWrittenInTextMode(USAGE + "\n"), 0), 0u) << result.out;
    for (const char *part : {"--exit-codes", "--log FILE", "--dry-run", "--version", "README.txt",
                             "\r\n   5  lines ran but the list is kept, or its progress record"})
      EXPECT_NE(result.out.find(part), std::string::npos) << part;
  } else {
    EXPECT_EQ(result.out, AsWrittenInTextMode(c.out));
  }
  EXPECT_EQ(result.err, AsWrittenInTextMode(WithListAndProgram(c.err, list)));
  // Each line ends once: no CR before the text mode's CR LF, no blank line.
  EXPECT_EQ(result.err.find("\r\r"), std::string::npos);
  EXPECT_EQ(result.err.find("\n\r\n"), std::string::npos);
  std::vector<std::string> expectedRuns;
  for (const std::string &entry : c.entriesRun) expectedRuns.push_back(CommandLineFor(entry));
  EXPECT_EQ(Lines(commandLines), expectedRuns);
  EXPECT_EQ(fs::exists(list), c.listKept);
  if (fs::is_regular_file(list)) {
    EXPECT_EQ(ReadBytes(list), listBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolProcessTest, ::testing::ValuesIn(TOOL_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowsTest, RunsOneUninstallerAtATimeEachToItsEnd) {
  fs::path runsLog = dir / "runs.log";
  SetEnvironmentVariableA(STAND_IN_LOG, runsLog.string().c_str());
  SetEnvironmentVariableA(STAND_IN_SLEEP_MS, "150");
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
  ProcessResult result = RunTool(" " + list.string(), dir);
  EXPECT_EQ(result.exitCode, 1u);

  std::vector<StandInRun> runs = ReadStandInRuns(runsLog);
  ASSERT_EQ(runs.size(), 3u);
  for (size_t i = 0; i + 1 < runs.size(); ++i)
    EXPECT_LE(runs[i].end, runs[i + 1].start) << "run " << i << " overlaps the next";
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(WindowsTest, OneStartedRunIsEnoughForTheListToBeDeleted) {
  SetEnvironmentVariableA(STAND_IN_MOVE_SELF, "1");  // the next starts find no uninstaller
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
  ProcessResult result = RunTool(" " + list.string(), dir);
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_EQ(
      result.err,
      TextOfTheTool(StartFailed(2, "two", FILE_NOT_FOUND) + StartFailed(1, "one", FILE_NOT_FOUND) +
                        "Of the 3 entries of the uninstall list {LIST}, 1 ran and 2 did not: "
                        "lines 1 and 2. The list is deleted, so they will not run again.\n",
                    list));
  EXPECT_EQ(Lines(commandLines), (std::vector<std::string>{CommandLineFor("three")}));
  EXPECT_FALSE(fs::exists(list));
}

// While the batch runs, readers read the list and nobody else writes or
// replaces it. Deleting it is shared, so that the batch can delete it at its
// end while it still holds it; someone else's deletion is found out there.
TEST_F(WindowsTest, WritersAndReplacersAreRefusedReadersAndDeletersNot) {
  fs::path tries = dir / "tries.log";
  fs::path copy = dir / "copy.lst";
  for (const char *name : {STAND_IN_APPEND, STAND_IN_REPLACE, STAND_IN_DELETE, STAND_IN_COPY_FROM})
    SetEnvironmentVariableA(name, list.string().c_str());
  SetEnvironmentVariableA(STAND_IN_COPY_TO, copy.string().c_str());
  SetEnvironmentVariableA(STAND_IN_TRIES_LOG, tries.string().c_str());
  WriteBytes(list, "one\r\n");

  ProcessResult result = RunTool(" " + list.string(), dir);
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> tried = Lines(tries);
  ASSERT_EQ(tried.size(), 4u);
  EXPECT_EQ(tried[0].rfind("append refused", 0), 0u) << tried[0];
  EXPECT_EQ(tried[1].rfind("replace refused", 0), 0u) << tried[1];
  EXPECT_EQ(tried[2], "copy done");
  EXPECT_EQ(tried[3], "delete done");
  EXPECT_EQ(ReadBytes(copy), "one\r\n");
  EXPECT_EQ(Lines(commandLines), (std::vector<std::string>{CommandLineFor("one")}));
  EXPECT_FALSE(fs::exists(list));
}

// Kept with its progress record, which says that every line ran: the next
// call runs nothing, and says why.
// A list whose own name looks like a name a batch moves its list aside to
// is a list like any other: its failed deletion is no deletion.
TEST_F(WindowsTest, AFailedDeletionKeepsTheListWithARecordThatNoCallRunsAgain) {
  for (const char *name : {"uninstall.lst", "batchuninst-32.done"}) {
    SCOPED_TRACE(name);
    fs::path kept = dir / name;
    fs::remove(commandLines);
    SetEnvironmentVariableA(STAND_IN_READ_ONLY, kept.string().c_str());
    WriteBytes(kept, "one\r\n");
    ProcessResult result = RunTool(" --exit-codes " + kept.string(), dir);
    EXPECT_EQ(result.exitCode, 5u);
    const std::string notDeleted = TextOfTheTool(
        "The uninstall list {LIST} could not be deleted, so it is kept; a new call on "
        "it runs only the lines that its progress record does not show as run:\n" +
            SystemLine(ERROR_ACCESS_DENIED),
        kept);
    EXPECT_EQ(result.err, notDeleted);
    EXPECT_EQ(Lines(commandLines), (std::vector<std::string>{CommandLineFor("one")}));
    EXPECT_EQ(ReadBytes(kept), "one\r\n");

    ProcessResult next = RunTool(" --exit-codes " + kept.string(), dir);
    EXPECT_EQ(next.exitCode, 6u);
    EXPECT_NE(next.err.find(" was finished by an earlier batch (process "), std::string::npos)
        << next.err;
    EXPECT_NE(next.err.find(AsWrittenInTextMode("nothing of it runs again, and this batch "
                                                "deletes it.\n") +
                            notDeleted),
              std::string::npos)
        << next.err;
    EXPECT_EQ(Lines(commandLines), (std::vector<std::string>{CommandLineFor("one")}))
        << "no line runs again";
    SetFileAttributesA(kept.string().c_str(), FILE_ATTRIBUTE_NORMAL);
    SetEnvironmentVariableA(STAND_IN_READ_ONLY, nullptr);
  }
}

TEST_F(WindowsTest, ASecondBatchOnTheSameListIsRefusedWhileTheFirstRuns) {
  fs::path pidFile = dir / "uninstaller.pid";
  fs::path gate = dir / "gate";
  SetEnvironmentVariableA(STAND_IN_PID_FILE, pidFile.string().c_str());
  SetEnvironmentVariableA(STAND_IN_GATE, gate.string().c_str());
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");

  HANDLE first = StartTool(" " + list.string(), dir, "first");
  ASSERT_NE(WaitForUninstallerStart(pidFile), 0u) << "the first batch started no uninstaller";
  ProcessResult second = FinishTool(StartTool(" " + list.string(), dir, "second"), dir, "second");
  size_t runsWhenRefused = Lines(commandLines).size();
  WriteBytes(gate, "");
  ProcessResult result = FinishTool(first, dir, "first");

  EXPECT_EQ(second.exitCode, 1u);
  EXPECT_EQ(second.err, TextOfTheTool("The uninstall list {LIST} is being worked through by "
                                      "another batch; nothing is run.\n",
                                      list));
  EXPECT_EQ(runsWhenRefused, 0u) << "refused while the first batch's first run was held";
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Lines(commandLines),
            (std::vector<std::string>{CommandLineFor("three"), CommandLineFor("two"),
                                      CommandLineFor("one")}));
  EXPECT_FALSE(fs::exists(list));
}

// The end of a batch, held at its steps with the test build of the tool.
class BatchEndTest : public WindowsTest {
 protected:
  // Starts the test build, which holds at the point until OpenGate; null
  // when it ended without getting there.
  HANDLE StartHeldAt(const std::string &point, const std::string &name,
                     const std::string &options = "") {
    return StartToolHeldAt(point, gate, options + " " + list.string(), dir, name);
  }
  void OpenGate() { WriteBytes(gate, ""); }
  void CloseGate() {
    fs::remove(gate);
    fs::remove(gate.string() + ".reached");
  }

  std::string Taken() const {
    return TextOfTheTool(
        "The uninstall list {LIST} is being worked through by another batch; nothing is run.\n",
        list);
  }
  std::string NotThere() const {
    return TextOfTheTool(
        "The uninstall list {LIST} could not be opened; nothing is run:\n" + FILE_NOT_FOUND, list);
  }
  std::vector<std::string> EveryEntryOnce() const {
    return {CommandLineFor("three"), CommandLineFor("two"), CommandLineFor("one")};
  }

  fs::path gate = dir / "gate";
};

TEST_F(BatchEndTest, ASecondBatchAtAnyStepOfTheEndIsRefusedAndEveryEntryRunsOnce) {
  const struct {
    const char *point;
    bool listAtItsPath;
  } steps[] = {{"list-ran", true},
               {"list-checked", true},
               {"list-moved-aside", false},
               {"list-deleted", false}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.point);
    CloseGate();
    fs::remove(commandLines);
    WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
    HANDLE first = StartHeldAt(step.point, "first");
    ASSERT_NE(first, nullptr);
    ProcessResult second = RunTool(" " + list.string(), dir);
    OpenGate();
    ProcessResult result = FinishTool(first, dir, "first");

    EXPECT_EQ(second.err, step.listAtItsPath ? Taken() : NotThere());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Lines(commandLines), EveryEntryOnce());
    EXPECT_FALSE(fs::exists(list));
  }
}

TEST_F(BatchEndTest, ABatchThatOpenedTheListJustBeforeItsDeletionRunsNothing) {
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
  HANDLE late = StartHeldAt("list-opened", "late", " --exit-codes");
  ASSERT_NE(late, nullptr);
  ProcessResult first = RunTool(" " + list.string(), dir);
  OpenGate();
  ProcessResult result = FinishTool(late, dir, "late");

  EXPECT_EQ(first.err, "");
  // Windows shows the late batch the other's deletion of the file it holds
  // as pending. Wine shows no pending deletion to another handle, so there
  // the late batch can tell only that the list is not where it opened it.
  EXPECT_EQ(result.exitCode, 2u);
  EXPECT_EQ(result.err,
            TextOfTheTool(RunsUnderWine() ? "The uninstall list {LIST} was moved away just as this "
                                            "batch took it; nothing is run.\n"
                                          : "The uninstall list {LIST} was deleted just as this "
                                            "batch took it; nothing is run.\n",
                          list));
  EXPECT_EQ(Lines(commandLines), EveryEntryOnce());
  EXPECT_FALSE(fs::exists(list));
}

// A setup program that renames a new list over the old one while the batch
// ends. Windows, and Wine, refuse the replacement while the batch holds the
// list at its path; the setup program tries again once it has let go. Either
// way the new list is never deleted unread, and the batch says what it saw:
// a new list where the old one was still to be deleted, and nothing where
// the old one had gone from the path already.
TEST_F(BatchEndTest, AListPutInPlaceOfTheOldAtTheEndIsKeptByteForByte) {
  const std::string REPLACED =
      "The uninstall list {LIST} was replaced during the batch; the new list is kept for the next "
      "call, and the one that ran is deleted.\n";
  const struct {
    const char *point;
    std::string errWhenReplaced;
  } steps[] = {
      {"list-ran", REPLACED},
      {"list-checked", REPLACED},
      {"list-moved-aside", ""},
      {"list-deleted", ""},
  };
  for (const auto &step : steps) {
    const char *point = step.point;
    SCOPED_TRACE(point);
    CloseGate();
    fs::remove(commandLines);
    WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
    fs::path fresh = dir / "fresh.lst";
    WriteBytes(fresh, "new.log\r\n");
    HANDLE first = StartHeldAt(point, "first");
    ASSERT_NE(first, nullptr);
    BOOL replaced =
        MoveFileExA(fresh.string().c_str(), list.string().c_str(), MOVEFILE_REPLACE_EXISTING);
    OpenGate();
    ProcessResult result = FinishTool(first, dir, "first");
    if (!replaced) {
      ASSERT_TRUE(
          MoveFileExA(fresh.string().c_str(), list.string().c_str(), MOVEFILE_REPLACE_EXISTING))
          << GetLastError();
    }

    EXPECT_EQ(Lines(commandLines), EveryEntryOnce());
    EXPECT_EQ(ReadBytes(list), "new.log\r\n");
    EXPECT_EQ(result.err, replaced ? TextOfTheTool(step.errWhenReplaced, list) : "")
        << (replaced ? "replaced during the batch" : "replaced after it");
  }
}

// A setup program that moves the old list away and puts a new one at its
// path just before the batch moves the list aside. Wine moves a file through
// its handle by the name the handle was opened with, so the new list is
// moved aside in the old one's stead: the batch, held there, finds that,
// puts it back and keeps it unrun. Windows moves the file held, the old one.
TEST_F(BatchEndTest, ANewListMovedAsideInTheOldOnesSteadIsPutBackAndKept) {
  // The list that ran was moved away, not deleted: the batch says so.
  const std::string REPLACED =
      "The uninstall list {LIST} was replaced during the batch; the new list is kept for the next "
      "call, and the one that ran, moved away rather than deleted, is not deleted where it is "
      "now.\n";
  fs::path old = dir / "old.lst";
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
  HANDLE first = StartToolHeldAt("list-checked,list-moved-by-mistake", gate,
                                 " --exit-codes " + list.string(), dir, "first");
  ASSERT_NE(first, nullptr);
  // Held open without shared writing, the list cannot be replaced where it
  // is; moved away, it leaves its path free for a new file.
  ASSERT_TRUE(MoveFileA(list.string().c_str(), old.string().c_str())) << GetLastError();
  WriteBytes(list, "new.log\r\n");
  OpenGate();
  bool movedByMistake = false;
  for (int tries = 0;
       !movedByMistake && tries < 3000 && WaitForSingleObject(first, 10) == WAIT_TIMEOUT; ++tries)
    movedByMistake = ReadBytes(gate.string() + ".reached") == "list-moved-by-mistake\n";
  fs::path aside = FindAsideName(dir, GetProcessId(first));
  if (movedByMistake) {
    EXPECT_FALSE(fs::exists(list));
    EXPECT_EQ(ReadBytes(aside), "new.log\r\n") << "the new list, moved aside by mistake";
    // Held open without shared writing, the list that ran can be looked at, not read.
    EXPECT_EQ(fs::file_size(old), 17u) << "the list that ran, not moved";
  }
  OpenGate();
  ProcessResult result = FinishTool(first, dir, "first");

  EXPECT_EQ(movedByMistake, RunsUnderWine());
  EXPECT_EQ(result.exitCode, movedByMistake ? 5u : 0u) << result.err;
  EXPECT_EQ(result.err, movedByMistake ? TextOfTheTool(REPLACED, list) : "");
  EXPECT_EQ(ReadBytes(list), "new.log\r\n");
  EXPECT_EQ(fs::exists(old), movedByMistake) << "the list that ran is deleted only on Windows";
  EXPECT_TRUE(FindAsideName(dir, GetProcessId(first)).empty());
  EXPECT_EQ(Lines(commandLines), EveryEntryOnce()) << "nothing of the new list ran";
}

// The names in a folder at any depth, looked up in the extended path form,
// which the runtime's own directory calls do not use.
std::vector<std::string> NamesInDeepFolder(const fs::path &folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((L"\\\\?\\" + folder.wstring() + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {"(cannot be listed)"};
  do {
    std::wstring name = found.cFileName;
    // The names looked for are ASCII; any other character shows as '?'.
    std::string narrow;
    for (wchar_t c : name) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    if (narrow != "." && narrow != "..") names.push_back(narrow);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Removes the empty folders from the deepest up to the top one, which the
// runtime cannot past MAX_PATH.
void RemoveDeepFolders(fs::path deepest, const fs::path &top) {
  for (; deepest != top.parent_path(); deepest = deepest.parent_path())
    RemoveDirectoryW((L"\\\\?\\" + deepest.wstring()).c_str());
}

// A reader that shares the list's deletion (a virus scanner, say) holds it
// through the batch's end, at a path deeper than MAX_PATH and twice that, or
// where the move aside is refused and the list is deleted where it is. Each
// line runs once: a second batch meanwhile runs nothing. Windows refuses to
// open a file whose deletion is pending. Wine lets a file deleted where it
// is be opened at its path until its last handle goes, and shows no pending
// deletion; the batch finds it still held there, keeps it with its progress
// record, and the second batch finds in the record that the list is done.
TEST_F(WindowsTest, AListHeldByAReaderThatSharesDeletionRunsOnceAtAnyDepth) {
  const struct {
    const char *name;
    size_t depth;     // of the list's folder, in characters at least
    bool movedAside;  // otherwise the test build finds the move refused
  } cases[] = {
      {"deep, moved aside", 1200, true},
      {"deleted where it is", 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = dir / "deep";
    fs::remove(commandLines);
    while (folder.string().size() < c.depth) folder /= std::string(100, 'd');
    fs::create_directories(folder);
    fs::path deepList = folder / "uninstall.lst";
    WriteBytes(deepList, "one\r\ntwo\r\n");
    HANDLE reader = CreateFileW(deepList.wstring().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    if (!c.movedAside) SetEnvironmentVariableA("BATCHUNINST_MOVE_ASIDE", "0");
    ProcessResult result = FinishTool(
        StartTool(" --exit-codes " + deepList.string(), dir, "tool", "batchuninst_test.exe"), dir);
    SetEnvironmentVariableA("BATCHUNINST_MOVE_ASIDE", nullptr);
    ProcessResult second = RunTool(" --exit-codes " + deepList.string(), dir);
    CloseHandle(reader);
    ProcessResult third = RunTool(" --exit-codes " + deepList.string(), dir);

    bool heldAtItsPath = !c.movedAside && RunsUnderWine();
    EXPECT_EQ(result.exitCode, heldAtItsPath ? 5u : 0u) << result.err;
    if (heldAtItsPath) {
      EXPECT_EQ(result.err,
                TextOfTheTool("The uninstall list {LIST} is deleted, but another program "
                              "holds it open, so it stays at its path until that "
                              "program lets go; meanwhile it is kept with its progress "
                              "record, and a new call on it runs only the lines that "
                              "its progress record does not show as run.\n",
                              deepList));
      EXPECT_EQ(second.exitCode, 6u) << second.err;
    } else {
      EXPECT_EQ(result.err, "");
      // Windows refuses to open a file whose deletion is pending.
      EXPECT_EQ(second.exitCode, c.movedAside ? 2u : 4u) << second.err;
    }
    EXPECT_EQ(third.exitCode, 2u) << third.err;
    EXPECT_EQ(Lines(commandLines),
              (std::vector<std::string>{CommandLineFor("two"), CommandLineFor("one")}))
        << "each line runs once";
    EXPECT_EQ(NamesInDeepFolder(folder), std::vector<std::string>{})
        << "something of the list's was left";
    RemoveDeepFolders(folder, dir / "deep");
  }
}

// Someone who holds the list without sharing its deletion at the moment the
// batch deletes it: the batch waits a little for them to let go. The batch
// is held once it has been refused, so it meets the reader for certain, and
// the reader lets go before it tries again.
TEST_F(BatchEndTest, AReaderThatLetsGoSoonDoesNotStopTheDeletion) {
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
  HANDLE reader = CreateFileA(list.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE first = StartHeldAt("list-deletion-refused", "first");
  CloseHandle(reader);
  ASSERT_NE(first, nullptr) << "the batch was never refused by the reader";
  OpenGate();
  ProcessResult result = FinishTool(first, dir, "first");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Lines(commandLines), EveryEntryOnce());
  EXPECT_FALSE(fs::exists(list));
}

// A reader's lock on the list's bytes does not stand in the batch's way: the
// batch's own mark lies beyond them.
TEST_F(WindowsTest, AReadersLockOnTheListsBytesDoesNotStopABatch) {
  WriteBytes(list, "one\r\n");
  HANDLE reader =
      CreateFileA(list.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  OVERLAPPED start = {};
  ASSERT_TRUE(LockFileEx(reader, LOCKFILE_FAIL_IMMEDIATELY, 0, 5, 0, &start)) << GetLastError();
  ProcessResult result = RunTool(" " + list.string(), dir);
  CloseHandle(reader);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Lines(commandLines), (std::vector<std::string>{CommandLineFor("one")}));
  EXPECT_FALSE(fs::exists(list));
}

// A UTF-8 list's entries reach the uninstaller in the ANSI code page; an
// entry that the code page cannot hold is reported and not run. (Wine shows
// symbolic links as the files they lead to and cannot delete a dangling
// one, so a list given through a link is left to Windows and the POSIX
// suite.)
TEST_F(WindowsTest, AUtf8ListReachesTheUninstallerInTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "expects the Western European code page, not " << GetACP();
  WriteBytes(list,
             "\xEF\xBB\xBF"
             "caf\xC3\xA9.log\r\n\xE6\x97\xA5.log\r\nlast.log\r\n");
  ProcessResult result = RunTool(" " + list.string(), dir);
  EXPECT_EQ(result.err,
            TextOfTheTool("Line 2 of the uninstall list {LIST} holds a character that the system's "
                          "code page (1252) cannot hold; it is not run.\n"
                          "Of the 3 entries of the uninstall list {LIST}, 2 ran and 1 did not: "
                          "line 2. The list is deleted, so it will not run again.\n",
                          list));
  EXPECT_EQ(Lines(commandLines),
            (std::vector<std::string>{CommandLineFor("last.log"), CommandLineFor("caf\xE9.log")}));
  EXPECT_FALSE(fs::exists(list));
}

}  // namespace

// A run's end is the end of the work that its uninstaller hands to a copy
// of itself: the runs of a batch never overlap, though each uninstaller
// ends at once.
TEST_F(WindowsTest, RunsThatHandTheirWorkOnNeverOverlap) {
  fs::path runsLog = dir / "runs.log";
  SetEnvironmentVariableA(STAND_IN_LOG, runsLog.string().c_str());
  SetEnvironmentVariableA(STAND_IN_HAND_OFF_MS, "300");
  WriteBytes(list, "one\r\ntwo\r\nthree\r\n");
  ProcessResult result = RunTool(" " + list.string(), dir);
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_EQ(result.err, "");
  std::vector<StandInRun> runs = ReadStandInRuns(runsLog);
  ASSERT_EQ(runs.size(), 3u);
  for (size_t i = 0; i + 1 < runs.size(); ++i)
    EXPECT_LE(runs[i].end, runs[i + 1].start) << "run " << i << " overlaps the next";
  EXPECT_FALSE(fs::exists(list));
}

// At the time limit the run's processes are ended: the uninstaller's copy
// that would never end among them.
TEST_F(WindowsTest, TheTimeLimitEndsTheWorkThatTheUninstallerHandedOn) {
  fs::path pidFile = dir / "copy.pid";
  SetEnvironmentVariableA(STAND_IN_HAND_OFF_MS, "1");
  SetEnvironmentVariableA(STAND_IN_HANG, "1");
  SetEnvironmentVariableA(STAND_IN_PID_FILE, pidFile.string().c_str());
  CHAR programPath[PROGRAM_PATH_SIZE];
  CHAR commandLine[COMMAND_LINE_SIZE];
  ComposeProgramPath(programPath, "C:\\windows");
  ComposeCommandLine(commandLine, "C:\\windows", "hangs.log");
  UninstallerRun run;
  ASSERT_TRUE(LaunchUninstaller(programPath, commandLine, &run)) << GetLastError();
  EXPECT_NE(run.job, nullptr) << "no job: " << run.jobError;
  ASSERT_TRUE(ResumeUninstaller(&run)) << GetLastError();
  DWORD copyId = WaitForUninstallerStart(pidFile);
  ASSERT_NE(copyId, 0u) << "the uninstaller handed nothing on";
  HANDLE copy = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                            FALSE, copyId);
  ASSERT_NE(copy, nullptr) << GetLastError();
  EXPECT_EQ(WaitForUninstaller(&run, 200), RUN_TIMED_OUT);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0) << "the copy still runs";
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(copy, &exitCode));
  EXPECT_NE(exitCode, STILL_ACTIVE);
  if (WaitForSingleObject(copy, 0) != WAIT_OBJECT_0) TerminateProcess(copy, 1);
  CloseHandle(copy);
}
