#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core_call.h"
#include "linereader.h"
#include "listfile.h"
#include "scan_cases.h"
#include "test_support.h"
#if defined(_WIN32)
#include "windows/windows_support.h"
#endif

namespace {

const std::string TOO_LONG = "<too long>";
// An entry that holds a double quote, as the walk hands it out.
std::string Quoted(const std::string &entry) { return "<holds a quote>" + entry; }

// Walks a list to its start the way the batch run does, with the scan
// given. The list lives in a heap block of exactly its size, so a sanitizer
// build catches any read outside it.
std::vector<std::string> WalkList(const std::string &bytes, ListScan scan) {
  std::unique_ptr<char[]> block(new char[bytes.size()]);
  bytes.copy(block.get(), bytes.size());
  std::vector<std::string> entries;
  LPCSTR scanPosition = FindLinesEnd(block.get(), block.get() + bytes.size());
  if (scanPosition == block.get()) return entries;  // no line
  do {
    CHAR entry[ENTRY_SIZE];
    EntryFlaw flaw = ENTRY_SOUND;
    DWORD length = 0;
    LPCSTR lineStart =
        ReadPreviousEntry(block.get(), scanPosition, entry, ENTRY_SIZE, &flaw, &length, scan);
    entries.push_back(flaw == ENTRY_TOO_LONG      ? TOO_LONG
                      : flaw == ENTRY_HOLDS_QUOTE ? Quoted(entry)
                                                  : std::string(entry));
    EXPECT_EQ(length, strlen(entry)) << "the length given is not the entry's";
    if (lineStart && (lineStart <= block.get() || lineStart >= scanPosition)) {
      ADD_FAILURE() << "scan position does not move towards the list's start";
      break;
    }
    scanPosition = lineStart;
  } while (scanPosition);
  return entries;
}

struct ListCase {
  const char *name;
  std::string list;
  std::vector<std::string> entries;  // in the order handed out
};

// Lines of every length from 0 to 40, and what they give, last line first:
// the LF that ends a line stands at every place in the words and blocks of
// bytes that the reader looks at together.
std::string LinesOfEveryLength() {
  std::string list;
  for (int length = 0; length <= 40; ++length)
    list += Repeat(static_cast<char>('A' + length % 26), length) + "\r\n";
  return list;
}
std::vector<std::string> EntriesOfEveryLength() {
  std::vector<std::string> entries;
  for (int length = 40; length >= 0; --length)
    entries.push_back(Repeat(static_cast<char>('A' + length % 26), length));
  return entries;
}

// Lines of 41 bytes with a zero byte at every place from 0 to 40, and the
// entries they give, last line first.
std::string ZerosAtEveryPlace() {
  std::string list;
  for (int place = 0; place <= 40; ++place)
    list += Repeat('a', place) + '\0' + Repeat('b', 40 - place) + "\r\n";
  return list;
}
std::vector<std::string> EntriesEndedAtEveryPlace() {
  std::vector<std::string> entries;
  for (int place = 40; place >= 0; --place) entries.push_back(Repeat('a', place));
  return entries;
}

// Lines of 41 bytes with a double quote at every place from 0 to 40, each
// with a zero byte after it, and the entries they give, last line first:
// each holds its quote, and ends at its zero.
std::string QuotesAtEveryPlace() {
  std::string list;
  for (int place = 0; place <= 40; ++place)
    list += Repeat('a', place) + '"' + Repeat('b', 40 - place) + '\0' + "c\r\n";
  return list;
}
std::vector<std::string> QuotedEntriesOfEveryPlace() {
  std::vector<std::string> entries;
  for (int place = 40; place >= 0; --place)
    entries.push_back(Quoted(Repeat('a', place) + '"' + Repeat('b', 40 - place)));
  return entries;
}

const ListCase LIST_CASES[] = {
    {"crlf_lines", "AB\r\nCD\r\n", {"CD", "AB"}},
    {"trailing_blank_line", "AB\r\n\r\n", {"", "AB"}},
    {"blank_line_inside", "AB\r\n\r\nCD\r\n", {"CD", "", "AB"}},
    {"cr_cr_lf", "AB\r\r\nCD\r\r\n", {"CD", "AB"}},
    {"lf_only", "AB\nCD\n", {"CD", "AB"}},
    {"two_lf_in_a_row", "AB\n\nCD\n", {"CD", "", "AB"}},
    {"last_line_without_end", "AB\r\nCD", {"CD", "AB"}},
    {"one_line_without_end", "ABCD", {"ABCD"}},
    {"one_byte", "A", {"A"}},
    {"lone_lf", "\n", {""}},
    {"lone_crlf", "\r\n", {""}},
    {"two_lf", "\n\n", {"", ""}},
    {"first_byte_lf", "\nAB\r\n", {"AB", ""}},
    {"mixed_line_ends", "X\nY\r\n", {"Y", "X"}},
    {"cr_inside_line", "AB\r\nC\rD\r\n", {"C\rD", "AB"}},
    {"zero_byte_ends_entry", std::string("A\0B\r\n", 5), {"A"}},
    {"zero_byte_first", std::string("\0\r\n", 3), {""}},
    {"lone_cr", "\r", {""}},
    {"cr_after_last_lf", "AB\r\n\r", {"AB"}},
    // The end-of-file mark: the list's last byte, or followed by nothing but
    // a line end, is no part of the list; anywhere else it is an entry's.
    {"lone_end_of_file_mark", "\x1a", {}},
    {"lone_end_of_file_mark_and_line_end", "\x1a\r\n", {}},
    {"end_of_file_mark_after_last_lf", "AB\r\n\x1a", {"AB"}},
    {"end_of_file_mark_on_a_last_line_of_its_own", "AB\r\n\x1a\r\n", {"AB"}},
    {"end_of_file_mark_on_a_last_line_of_its_own_lf", "AB\n\x1a\n", {"AB"}},
    {"end_of_file_mark_ends_text_of_last_line", "AB\r\nCD\x1a", {"CD", "AB"}},
    {"end_of_file_mark_then_line_end_after_last_entry", "AB\r\nCD\x1a\r\n", {"CD", "AB"}},
    {"end_of_file_mark_after_a_blank_line", "\r\n\x1a", {""}},
    {"crs_and_marks_after_last_lf", "AB\r\n\r\x1a\r", {"AB"}},
    {"end_of_file_mark_inside_a_line",
     "A\x1a"
     "B\r\n",
     {"A\x1a"
      "B"}},
    {"end_of_file_mark_before_other_lines", "AB\r\n\x1a\r\nCD\r\n", {"CD", "\x1a", "AB"}},
    {"end_of_file_mark_then_two_line_ends", "AB\r\n\x1a\r\n\r\n", {"", "\x1a", "AB"}},
    {"end_of_file_mark_then_text",
     "AB\r\n\x1a"
     "CD",
     {"\x1a"
      "CD",
      "AB"}},
    {"two_end_of_file_marks_without_a_line_end", "\x1a\x1a", {"\x1a"}},
    // A double quote keeps the entry from running; one after a zero byte is
    // no part of it.
    {"quotes_spaces_backslashes",
     "C:\\Program Files\\a \"b\".log\\\r\n",
     {Quoted("C:\\Program Files\\a \"b\".log\\")}},
    {"spaces_and_trailing_backslash",
     "C:\\Program Files\\logs\\\r\n",
     {"C:\\Program Files\\logs\\"}},
    {"quote_alone", "\"\r\n", {Quoted("\"")}},
    {"quote_after_a_zero_byte", std::string("A\0\"B\r\n", 6), {"A"}},
    {"quote_in_the_line_before_near_its_end",
     "A\"\nBCDEFGHIJKLMNOPQRSTUVWXYZ\r\n",
     {"BCDEFGHIJKLMNOPQRSTUVWXYZ", Quoted("A\"")}},
    {"quote_in_an_overlong_line", Repeat('a', 300) + "\"\r\n", {TOO_LONG}},
    {"quotes_at_every_place", QuotesAtEveryPlace(), QuotedEntriesOfEveryPlace()},
    {"high_bytes_and_tabs", "\xe9\t\xff\r\n", {"\xe9\t\xff"}},
    {"longest_entry", Repeat('a', 263) + "\r\n", {Repeat('a', 263)}},
    {"longest_entry_crs_not_counted", Repeat('a', 263) + "\r\r\r\n", {Repeat('a', 263)}},
    {"entry_one_too_long", Repeat('a', 264) + "\r\n", {TOO_LONG}},
    {"too_long_without_line_end", Repeat('a', 1000), {TOO_LONG}},
    {"zero_byte_shortens_long_line",
     Repeat('a', 10) + '\0' + Repeat('b', 500) + "\r\n",
     {Repeat('a', 10)}},
    {"zero_byte_right_after_longest", Repeat('a', 263) + '\0' + "b\r\n", {Repeat('a', 263)}},
    {"zero_byte_right_after_too_long", Repeat('a', 264) + '\0' + "\r\n", {TOO_LONG}},
    {"too_long_between_others",
     "first\r\n" + Repeat('L', 300) + "\r\nlast\r\n",
     {"last", TOO_LONG, "first"}},
    {"too_long_first_line", Repeat('L', 300) + "\r\nlast\r\n", {"last", TOO_LONG}},
    {"lines_of_every_length", LinesOfEveryLength(), EntriesOfEveryLength()},
    {"zeros_at_every_place", ZerosAtEveryPlace(), EntriesEndedAtEveryPlace()},
    {"zero_in_the_line_before_near_its_end",
     std::string("A\0\nBCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", 30),
     {"BCDEFGHIJKLMNOPQRSTUVWXYZ", "A"}},
    {"zero_far_from_the_line_end",
     "X\r\n" + Repeat('a', 40) + '\0' + Repeat('b', 40) + "\r\n",
     {Repeat('a', 40), "X"}},
    {"first_of_two_zeros_ends_the_entry",
     Repeat('a', 20) + '\0' + Repeat('b', 20) + '\0' + Repeat('c', 20) + "\r\n",
     {Repeat('a', 20)}},
};

void PrintTo(const ListCase &c, std::ostream *out) { *out << c.name; }

class ReadPreviousEntryTest : public ::testing::TestWithParam<std::tuple<ListCase, ScanCase>> {};

TEST_P(ReadPreviousEntryTest, HandsOutEntriesLastLineFirst) {
  const auto &[c, scan] = GetParam();
  SKIP_UNLESS_RUNNABLE(scan.scan);
  EXPECT_EQ(WalkList(c.list, scan.scan), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Lists, ReadPreviousEntryTest,
                         ::testing::Combine(::testing::ValuesIn(LIST_CASES),
                                            ::testing::ValuesIn(SCANS)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

class LoadListFileTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir); }

  // Opens and loads the list as the batch run does, then lets the file go.
  static LPCSTR Load(const fs::path &path, LPDWORD bytesRead, HGLOBAL *block = nullptr,
                     ListScan scan = SCAN_BYTES, LPDWORD plainAscii = nullptr) {
    HGLOBAL unused;
    DWORD plainAsciiUnused;
    BatchOutcome refusal;
    Reports reports = StandardErrorReports();
    TestPath listPath(path.string());
    HANDLE listFile = OpenListFile(&listPath, &reports, &refusal);
    if (!listFile) return nullptr;
    LPCSTR list =
        LoadListFile(listFile, path.string().c_str(), &reports, scan, bytesRead,
                     plainAscii ? plainAscii : &plainAsciiUnused, block ? block : &unused);
    CloseListFile(listFile);
    return list;
  }

  fs::path dir = MakeTempDir();
};

TEST_F(LoadListFileTest, LoadsEveryByteOfTheFile) {
  std::string bytes = std::string("one\r\ntwo\0\r\n", 11) + Repeat('x', 100000);
  WriteBytes(dir / "list.lst", bytes);
  DWORD bytesRead = 0;
  HGLOBAL block = nullptr;
  LPCSTR list = Load(dir / "list.lst", &bytesRead, &block);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::string(list, bytesRead), bytes);
  UnloadListFile(block);
}

// A list longer than the pieces that the load reads (256 KiB), with its
// first byte that is not plain ASCII anywhere, or none: every byte is
// loaded, and the plain ASCII start counted to that byte, with every scan.
TEST_F(LoadListFileTest, LoadsALongListAndCountsItsPlainAsciiStart) {
  const size_t PIECE = 256 * 1024;
  std::string plain;
  for (size_t at = 0; plain.size() < 3 * PIECE + 100; ++at)
    plain += "C:\\logs\\app" + std::to_string(at) + ".log\r\n";
  for (const ScanCase &scan : SCANS) {
    if (!IsRunnableHere(scan.scan)) continue;
    for (size_t place : {size_t(0), PIECE - 1, PIECE, PIECE + 1, 2 * PIECE + 5, plain.size()}) {
      std::string bytes = plain;
      if (place < bytes.size()) bytes[place] = place % 2 ? '\0' : '\xE9';
      WriteBytes(dir / "list.lst", bytes);
      DWORD bytesRead = 0, plainAscii = 0;
      HGLOBAL block = nullptr;
      LPCSTR list = Load(dir / "list.lst", &bytesRead, &block, scan.scan, &plainAscii);
      ASSERT_NE(list, nullptr);
      EXPECT_TRUE(std::string(list, bytesRead) == bytes) << scan.name << " " << place;
      EXPECT_EQ(plainAscii, place) << scan.name;
      UnloadListFile(block);
    }
  }
}

TEST_F(LoadListFileTest, RefusesAnEmptyListWithItsOwnText) {
  WriteBytes(dir / "list.lst", "");
  DWORD bytesRead = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Load(dir / "list.lst", &bytesRead), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The uninstall list " + (dir / "list.lst").string() +
                " is empty; nothing is run and the list is kept.\n");
}

TEST_F(LoadListFileTest, RefusesAListOf4GiBOrMore) {
  fs::path list = dir / "huge.lst";
  WriteBytes(list, "");
  fs::resize_file(list, 0x100000000ull + 10);  // sparse: takes no room on disk
  DWORD bytesRead = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Load(list, &bytesRead), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The uninstall list " + list.string() +
                " is 4 GiB or larger; nothing is run and the list is kept.\n");
}

// Files under /sys claim a size of a page and deliver less: a short read.
TEST_F(LoadListFileTest, RefusesAListThatCannotBeReadWhole) {
  const char *shortFiles[] = {"/sys/devices/system/cpu/online", "/sys/kernel/profiling",
                              "/sys/kernel/mm/transparent_hugepage/enabled"};
  for (const char *path : shortFiles) {
    std::error_code error;
    if (fs::file_size(path, error) <= ReadBytes(path).size()) continue;
    DWORD bytesRead = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Load(path, &bytesRead), nullptr);
    std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported.rfind("Only ", 0), 0u) << reported;
    EXPECT_NE(reported.find(" bytes of the uninstall list " + std::string(path) +
                            " could be read; nothing is run and the list is kept.\n"),
              std::string::npos)
        << reported;
    return;
  }
  GTEST_SKIP() << "no file here reports more bytes than it delivers";
}

// The system's text for a file that is not there, on a line of its own.
std::string NotFoundLine() {
#if defined(_WIN32)
  return SystemLine(ERROR_FILE_NOT_FOUND);
#else
  return "No such file or directory\n";
#endif
}

TEST_F(LoadListFileTest, ReportsWhatKeepsTheFileFromOpening) {
  fs::create_directory(dir / "folder");
  const struct {
    fs::path path;
    std::string reported;  // after the list's path
  } cases[] = {
      {dir / "missing.lst", " could not be opened; nothing is run:\n" + NotFoundLine()},
      {dir / "folder", " is a folder, not a file; nothing is run.\n"},
  };
  for (const auto &c : cases) {
    DWORD bytesRead = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Load(c.path, &bytesRead), nullptr) << c.path;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "The uninstall list " + c.path.string() + c.reported)
        << c.path;
  }
}

// A list is taken by the batch that opened it until that batch lets it go;
// readers may read it all along.
TEST_F(LoadListFileTest, ASecondOpeningIsRefusedUntilTheFirstClosesButReadersMayRead) {
  fs::path list = dir / "list.lst";
  WriteBytes(list, "one\r\ntwo\r\n");
  BatchOutcome refusal = OUTCOME_ALL_RAN;
  Reports reports = StandardErrorReports();
  TestPath listPath(list.string());
  HANDLE taken = OpenListFile(&listPath, &reports, &refusal);
  ASSERT_NE(taken, nullptr);

  ::testing::internal::CaptureStderr();
  Reports captured = StandardErrorReports();  // standard error as it is now
  EXPECT_EQ(OpenListFile(&listPath, &captured, &refusal), nullptr);
  EXPECT_EQ(refusal, OUTCOME_LIST_TAKEN);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The uninstall list " + list.string() +
                " is being worked through by another batch; nothing is run.\n");
  EXPECT_EQ(ReadBytes(list), "one\r\ntwo\r\n");

  CloseListFile(taken);
  HANDLE next = OpenListFile(&listPath, &reports, &refusal);
  ASSERT_NE(next, nullptr);
  CloseListFile(next);
}

}  // namespace
