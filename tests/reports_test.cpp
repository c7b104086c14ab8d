#include "reports.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "core_call.h"

namespace {

// The layer's texts end with CR LF, as the system's do on Windows: the
// report ends each of its lines once.
TEST(ReportSystemErrorTest, WritesTheToolsLineThenTheSystemTextOnALineOfItsOwn) {
  ::testing::internal::CaptureStderr();
  Reports reports = StandardErrorReports();
  ReportSystemError(&reports, ENOENT,
                    "The uninstall list %s could not be opened; nothing is run:", "a.lst");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The uninstall list a.lst could not be opened; nothing is run:\n"
            "No such file or directory\n");
}

TEST(ReportSystemErrorTest, NamesACodeThatHasNoText) {
  ::testing::internal::CaptureStderr();
  Reports reports = StandardErrorReports();
  ReportSystemError(&reports, 0xF0000000u, "Something failed:");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Something failed:\nSystem error 4026531840 (the system has no text for it).\n");
}

TEST(ReportToolErrorTest, FormatsItsTextOnALineOfItsOwn) {
  ::testing::internal::CaptureStderr();
  Reports reports = StandardErrorReports();
  ReportToolError(&reports, "Line %lu of the uninstall list is too long.", 42ul);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Line 42 of the uninstall list is too long.\n");
}

// A wide text as a report shows it: in UTF-8 made by rule, so it cannot
// fail; where it does not fit, cut between characters, and the cut marked,
// so that a report never names a path that is not there as if it were.
TEST(ShowWideTextTest, ShowsWholeCharactersAndMarksACut) {
  const struct {
    const char *name;
    std::u16string text;
    int size;
    std::string shown;
  } cases[] = {
      {"fits", u"C:\\a.lst", 16, "C:\\a.lst"},
      {"fits exactly", u"abcdefghi", 10, "abcdefghi"},
      {"cut", u"abcdefghijkl", 10, "abc [...]"},
      {"two-byte characters", u"\u00e9\u00e9\u00e9", 7, "\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"a four-byte character not split", u"ab\U0001F600cdefgh", 12, "ab [...]"},
      {"a four-byte character whole", u"\U0001F600", 5, "\xf0\x9f\x98\x80"},
      {"a lone half of a pair",
       u"a\xd800"
       "b",
       8,
       "a\xef\xbf\xbd"
       "b"},
      {"too small for the mark", u"abcdefgh", 4, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::basic_string<WCHAR> wide(c.text.begin(), c.text.end());
    char shown[64];
    EXPECT_EQ(std::string(ShowWideText(wide.c_str(), shown, c.size)), c.shown);
  }
}

}  // namespace
