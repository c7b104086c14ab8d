// A device told by its name alone, and this process's own program told by
// its identity: the same in both builds.
#include "fileidentity.h"

#include <gtest/gtest.h>

#include <string>

#include "core_call.h"
#include "test_support.h"

namespace {

// Each row pairs a path with whether IsDeviceName must take it for a device. Every path goes
// through TestPath to reach the wide form the call takes, so one table covers both separators,
// drive prefixes, trailing dots, spaces and colons, and the `\\.\` form.
const struct {
  const char *path;
  bool device;
} DEVICE_NAMES[] = {
    {"CON", true},
    {"con", true},
    {"nul", true},
    {"Prn", true},
    {"aux", true},
    {"COM1", true},
    {"com9", true},
    {"LPT1", true},
    {"lpt9", true},
    {"nul.txt", true},
    {"Com3.log", true},
    {"con.tar.gz", true},
    {"C:\\x\\con.txt", true},
    {"a\\nul", true},
    {"a/nul", true},
    {"C:nul", true},
    {"nul .txt", true},
    {"nul. .txt", true},
    {"con  ", true},
    {"con.", true},
    {"con:", true},
    {"\\\\.\\COM10", true},
    {"\\\\.\\C:", true},
    // The extended form takes a path as it stands: no device name there.
    {"\\\\?\\C:\\x\\aux.log", false},
    {"console", false},
    {"com10", false},
    {"com0", false},
    {"lpt0", false},
    {"comx", false},
    {"nul\\a", false},
    {"C:\\nul\\a.txt", false},
    {"nuls", false},
    {"anul", false},
    {" nul", false},
    {"con_x.txt", false},
    {"uninstall.lst", false},
    {"", false},
    {"C:", false},
    {"\\\\.\\C:\\x.txt", false},
    {"\\\\server\\share\\a.lst", false},
};

TEST(DeviceNameTest, TellsADeviceByItsLastNameWhateverItsCaseExtensionOrFolder) {
  for (const auto &c : DEVICE_NAMES) {
    TestPath path(c.path);
    // IsDeviceName gives a BOOL, so the expected bool is turned into TRUE or FALSE before the
    // comparison. Streaming c.path names the row that failed.
    EXPECT_EQ(IsDeviceName((&path)->wide), c.device ? TRUE : FALSE) << c.path;
  }
}

// This test's program file, as the system names it.
fs::path TestProgram() {
#if defined(_WIN32)
  // A MAX_PATH buffer of narrow characters; the path it receives is returned as an fs::path.
  CHAR path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
#else
  // On Linux the link /proc/self/exe names the running program's file.
  return fs::read_symlink("/proc/self/exe");
#endif
}

TEST(OwnProgramTest, IsThisProcesssProgramFileAndNoOther) {
  fs::path dir = MakeTempDir();
  WriteBytes(dir / "other", "not a program");
  for (const auto &[path, identity] :
       {std::make_pair(TestProgram(), SAME_FILE), std::make_pair(dir / "other", OTHER_FILE)}) {
    TestPath given(path.string());
    // Only FILE_READ_ATTRIBUTES is asked for, and read, write and delete sharing are all granted,
    // so the running program's own file can be opened while it runs.
    HANDLE file = CreateFileW((&given)->wide, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    // The identity is judged from the open handle alone. The path is streamed so a failure names
    // the case.
    EXPECT_EQ(IdentifyOwnProgram(file), identity) << path;
    CloseHandle(file);
  }
  // Removes the folder holding the other file.
  fs::remove_all(dir);
}

}  // namespace
