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

}  // namespace
