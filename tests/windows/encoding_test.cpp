// Lists and paths as Windows makes them: lists at paths that the ANSI code
// page cannot spell or that hold control characters, lists in every
// encoding that editors save, and text in code pages shown with its
// controls escaped.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "outputbuffer.h"
#include "scan_cases.h"
#include "windows_fixture.h"

namespace {

std::string Utf8(const std::wstring &text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr);
  bytes.pop_back();
  return bytes;
}

// The text in the ANSI code page, or nothing when the code page lacks one
// of its characters.
std::string InAnsiCodePage(const std::wstring &text) {
  BOOL lost = FALSE;
  char bytes[1024];
  int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, bytes,
                                 sizeof bytes, nullptr, &lost);
  return size > 0 && !lost ? std::string(bytes, static_cast<size_t>(size - 1)) : std::string();
}

// Starts a program beside the tests with a wide command line, as Explorer
// or a script starts it with a path that the ANSI code page cannot spell.
HANDLE StartWide(const std::wstring &arguments, const fs::path &dir,
                 const std::wstring &programName = L"batchuninst.exe") {
  std::wstring program = fs::path(PathBesideTests("")).wstring() + programName;
  std::wstring commandLine = L"batchuninst.exe" + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = CreateInheritableFile(dir / "tool.stdout");
  startup.hStdError = CreateInheritableFile(dir / "tool.stderr");
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &process);
  if (!started) ADD_FAILURE() << "cannot start the program: " << GetLastError();
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (started) CloseHandle(process.hThread);
  return started ? process.hProcess : nullptr;
}

std::wstring Quoted(const fs::path &path) { return L" \"" + path.wstring() + L"\""; }

struct PathCase {
  const char *name;
  const wchar_t *folder;  // under the test's folder; empty for none
  const wchar_t *file;
};

void PrintTo(const PathCase &c, std::ostream *out) { *out << c.name; }

const PathCase PATH_CASES[] = {
    {"name", L"", L"\u0142\u00f3d\u017a-\u0441\u043f\u0438\u0441\u043e\u043a.lst"},
    {"folder", L"\u0141ukasz", L"uninstall.lst"},
    {"both", L"\u65e5\u672c\u8a9e", L"\u65e5\u672c\u8a9e.lst"},
};

class PathTest : public WindowsTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  fs::path Folder() const { return *GetParam().folder ? dir / GetParam().folder : dir; }
  fs::path WideList() const { return Folder() / GetParam().file; }
  fs::path batchLog = dir / "batch.log";
  fs::path gate = dir / "gate";
};

// The list runs and goes, moved aside in its folder first like any other;
// the log names it whole, in UTF-8.
TEST_P(PathTest, AListAtAPathOutsideTheCodePageRunsAndIsMovedAsideAndDeleted) {
  fs::create_directories(Folder());
  WriteBytes(WideList(), "one\r\ntwo\r\n");
  SetEnvironmentVariableA("BATCHUNINST_PAUSE_AT", "list-moved-aside");
  SetEnvironmentVariableA("BATCHUNINST_PAUSE_GATE", gate.string().c_str());
  HANDLE tool = StartWide(L" --exit-codes --log" + Quoted(batchLog) + Quoted(WideList()), dir,
                          L"batchuninst_test.exe");
  SetEnvironmentVariableA("BATCHUNINST_PAUSE_AT", nullptr);
  SetEnvironmentVariableA("BATCHUNINST_PAUSE_GATE", nullptr);
  for (int tries = 0; tool && tries < 3000 && !fs::exists(gate.string() + ".reached"); ++tries)
    Sleep(10);
  ASSERT_TRUE(fs::exists(gate.string() + ".reached")) << "the batch never moved its list aside";
  fs::path aside = FindAsideName(Folder(), GetProcessId(tool));
  EXPECT_FALSE(fs::exists(WideList()));
  // Held open without shared writing, the file can be looked at, not read.
  EXPECT_TRUE(fs::exists(aside)) << "moved aside in its own folder";
  EXPECT_EQ(fs::file_size(aside), 10u);
  WriteBytes(gate, "");
  ProcessResult result = FinishTool(tool, dir);

  EXPECT_EQ(result.exitCode, 0u) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Lines(commandLines),
            (std::vector<std::string>{CommandLineFor("two"), CommandLineFor("one")}));
  EXPECT_FALSE(fs::exists(aside));
  std::string logged = ReadBytes(batchLog);
  EXPECT_NE(
      logged.find("started a batch on the uninstall list " + Utf8(WideList().wstring()) + "\r\n"),
      std::string::npos)
      << logged;
}

// Standard error shows the name as far as its code page can, a character
// it cannot hold as "?"; the log has it whole.
TEST_P(PathTest, AMissingListIsReportedByANameTheReaderCanRecognise) {
  ProcessResult result = FinishTool(
      StartWide(L" --exit-codes --log" + Quoted(batchLog) + Quoted(WideList()), dir), dir);
  EXPECT_EQ(result.exitCode, 2u);
  std::string err = result.err;
  EXPECT_EQ(err.rfind("The uninstall list " + dir.string(), 0), 0u) << err;
  EXPECT_NE(err.find(".lst could not be opened; nothing is run:\r\n"), std::string::npos) << err;
  if (GetConsoleOutputCP() != CP_UTF8) {
    std::string shown = err.substr(0, err.find(" could not be opened"));
    EXPECT_NE(shown.find('?'), std::string::npos) << "no character was left out unseen: " << err;
  }
  EXPECT_NE(ReadBytes(batchLog).find("The uninstall list " + Utf8(WideList().wstring()) +
                                     " could not be opened; nothing is run:\r\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathTest, ::testing::ValuesIn(PATH_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A name that turns the direction of what follows it, or hides a line's end
// from a reader: reports and the log show its control escaped, wherever the
// code page of standard error has the name's other characters.
TEST_F(WindowsTest, AListNamedWithAControlCharacterIsShownWithItEscaped) {
  fs::path batchLog = dir / "batch.log";
  for (const auto &[character, shown] :
       {std::make_pair(L"\u202E", "\\u{202E}"), std::make_pair(L"\u2028", "\\u{2028}"),
        std::make_pair(L"\u0085", "\\u{0085}")}) {
    SCOPED_TRACE(shown);
    fs::remove(batchLog);
    fs::path missing = dir / (L"list" + std::wstring(character) + L"gol.lst");
    ProcessResult result = FinishTool(
        StartWide(L" --exit-codes --log" + Quoted(batchLog) + Quoted(missing), dir), dir);
    EXPECT_EQ(result.exitCode, 2u);
    std::string shownList = dir.string() + "\\list" + shown + "gol.lst";
    EXPECT_EQ(result.err.rfind("The uninstall list " + shownList + " could not be opened", 0), 0u)
        << result.err;
    std::string logged = ReadBytes(batchLog);
    EXPECT_NE(logged.find("The uninstall list " + shownList +
                          " could not be opened; nothing is "
                          "run:\r\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(Utf8(character)), std::string::npos) << "as it stands";
  }
}

// Lists as editors save them. {E} stands for "é" in the ANSI code page.
struct EncodingCase {
  const char *name;
  std::string listBytes;
  std::vector<std::string> entriesRun;  // last line first
  std::string err;                      // {LIST} for the list's path
  bool listKept;
};

void PrintTo(const EncodingCase &c, std::ostream *out) { *out << c.name; }

std::string Times(const std::string &text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

const std::string E_UTF8 = "\xC3\xA9";
const std::string L_STROKE_UTF8 = "\xC5\x82";  // U+0142, in few Western code pages
const std::string WIDE_REFUSED =
    ", which is not read here; nothing is run and the list is kept. Save it as ANSI, or UTF-8.\n";

// clang-format off
const EncodingCase ENCODING_CASES[] = {
    {"utf8_without_a_mark", "caf" + E_UTF8 + ".log\r\none.log\r\n",
     {"one.log", "caf{E}.log"}, "", false},
    {"utf8_with_a_character_the_code_page_lacks", "caf" + E_UTF8 + ".log\r\n" + L_STROKE_UTF8 +
     "od.log\r\none.log\r\n", {"one.log", "caf{E}.log"},
     "Line 2 of the uninstall list {LIST} holds a character that the system's code page ({ACP}) "
     "cannot hold; it is not run.\n"
     "Of the 3 entries of the uninstall list {LIST}, 2 ran and 1 did not: line 2. The list is "
     "deleted, so it will not run again.\n", false},
    {"code_page_list_left_as_it_is", "caf\xE9.log\r\n", {"caf\xE9.log"}, "", false},
    {"marked_utf8_of_200_characters_that_fit_once_converted",
     "\xEF\xBB\xBF" + Times(E_UTF8, 200) + "\r\n", {"{200E}"}, "", false},
    {"utf32", std::string("\xFF\xFE\0\0o\0\0\0\r\0\0\0\n\0\0\0", 16), {},
     "The uninstall list {LIST} is in UTF-32 (little-endian)" + WIDE_REFUSED, true},
    {"utf16_without_a_mark", std::string("o\0n\0e\0\r\0\n\0", 10), {},
     "The uninstall list {LIST} is in UTF-16 (little-endian)" + WIDE_REFUSED, true},
};
// clang-format on

class EncodingTest : public WindowsTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(EncodingTest, EachEncodingIsReadAsItIsWrittenOrRefused) {
  const EncodingCase &c = GetParam();
  const std::string e = InAnsiCodePage(L"\u00e9");
  if (e.empty()) GTEST_SKIP() << "the ANSI code page has no \u00e9";
  if (std::string(c.name) == "utf8_with_a_character_the_code_page_lacks" &&
      !InAnsiCodePage(L"\u0142").empty())
    GTEST_SKIP() << "the ANSI code page holds \u0142";
  WriteBytes(list, c.listBytes);
  ProcessResult result = RunTool(" " + list.string(), dir);
  std::vector<std::string> expectedRuns;
  for (const std::string &entry : c.entriesRun)
    expectedRuns.push_back(
        CommandLineFor(ExpandNames(entry, {{"{E}", e}, {"{200E}", Times(e, 200)}})));
  EXPECT_EQ(Lines(commandLines), expectedRuns);
  EXPECT_EQ(result.err,
            AsWrittenInTextMode(ExpandNames(
                c.err, {{"{LIST}", list.string()}, {"{ACP}", std::to_string(GetACP())}})));
  EXPECT_EQ(fs::exists(list), c.listKept);
  if (c.listKept) {
    EXPECT_EQ(ReadBytes(list), c.listBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, EncodingTest, ::testing::ValuesIn(ENCODING_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Text in code pages other than UTF-8, shown as a dry run shows its lines:
// a byte that is a control character there escaped, the rest as it stands.
struct CodePageShownCase {
  const char *name;
  UINT codePage;
  std::string text;
  std::string shown;
};

void PrintTo(const CodePageShownCase &c, std::ostream *out) { *out << c.name; }

// clang-format off
const CodePageShownCase CODE_PAGE_SHOWN_CASES[] = {
    // The five bytes that code page 1252 has no letter for are C1 controls;
    // 0x9B is a letter there (U+203A), and so is 0xE9.
    {"code_page_1252", 1252, "a\x81" "b\x8D\x8F\x90\x9D\x9B\xE9\x1B\x7F",
     "a\\u{0081}b\\u{008D}\\u{008F}\\u{0090}\\u{009D}\x9B\xE9\\x1B\\x7F"},
    // A character of two bytes in code page 932 whose second byte alone
    // would be the C1 control U+0080.
    {"code_page_932_two_bytes", 932, "\x81\x80\x1B\x82\xA0", "\x81\x80\\x1B\x82\xA0"},
};
// clang-format on

class CodePageShownTest : public ::testing::TestWithParam<std::tuple<CodePageShownCase, ScanCase>> {
};

TEST_P(CodePageShownTest, ShowsTheCodePagesControlsEscaped) {
  const auto &[c, scan] = GetParam();
  SKIP_UNLESS_RUNNABLE(scan.scan);
  if (!IsValidCodePage(c.codePage)) GTEST_SKIP() << "no code page " << c.codePage << " here";
  CHAR shown[256];
  LPSTR end = CopyShowingControls(shown, sizeof shown, c.text.data(),
                                  static_cast<DWORD>(c.text.size()), c.codePage, scan.scan);
  EXPECT_EQ(std::string(shown), c.shown);
  EXPECT_EQ(end, shown + c.shown.size());
}

INSTANTIATE_TEST_SUITE_P(Texts, CodePageShownTest,
                         ::testing::Combine(::testing::ValuesIn(CODE_PAGE_SHOWN_CASES),
                                            ::testing::ValuesIn(SCANS)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
