// The POSIX stand-in for the Win32 calls: what the tool relies on of each.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "commandline.h"
#include "core_call.h"
#include "shellapi.h"
#include "test_support.h"
#include "uninstaller.h"

namespace {

// Sets environment variables for the length of a scope and gives each back
// the value it had, or takes it away again, however the scope ends: an
// assertion that returns early leaves no variable changed for the next test.
class EnvironmentGuard {
 public:
  // Starts with nothing saved: only Set and Unset record names.
  EnvironmentGuard() = default;
  // Not copyable: two guards holding the same saved list would each restore it.
  EnvironmentGuard(const EnvironmentGuard &) = delete;
  EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;
  // Each saved name gets back the value it had before the guard first touched it, or is unset if
  // it had none. Save keeps one entry per name, so each name is restored exactly once.
  ~EnvironmentGuard() {
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
      if (saved->wasSet)
        setenv(saved->name.c_str(), saved->value.c_str(), 1);
      else
        unsetenv(saved->name.c_str());
    }
  }
  // Records the name, then sets the value, overwriting whatever is there.
  void Set(const char *name, const char *value) {
    Save(name);
    setenv(name, value, 1);
  }
  // Records the name, then removes it from the environment.
  void Unset(const char *name) {
    Save(name);
    unsetenv(name);
  }

 private:
  // One variable as it stood before the guard's first change. The value is empty where wasSet is
  // false.
  struct Saved {
    std::string name;
    bool wasSet;
    std::string value;
  };
  // The value before the first change is the one given back.
  void Save(const char *name) {
    // A name already saved keeps its earliest entry, so a Set followed by an Unset still restores
    // the value from before both.
    for (const Saved &saved : saved_)
      if (saved.name == name) return;
    // The value is copied into a string straight away, since a later setenv or unsetenv may
    // invalidate the pointer that getenv gave.
    const char *value = getenv(name);
    saved_.push_back({name, value != nullptr, value ? value : ""});
  }
  std::vector<Saved> saved_;
};

TEST(EnvironmentGuardTest, GivesBackWhatItChangedHoweverTheScopeEnds) {
  // The outer guard makes the starting state known and undoes it when the test ends.
  EnvironmentGuard outer;
  outer.Set("BATCHUNINST_GUARDED", "before");
  outer.Unset("BATCHUNINST_UNSET");
  {
    EnvironmentGuard guard;
    // The inner guard sets and then unsets the same name. Only the first save counts, so "before"
    // comes back, not "during".
    guard.Set("BATCHUNINST_GUARDED", "during");
    guard.Unset("BATCHUNINST_GUARDED");
    guard.Set("BATCHUNINST_UNSET", "during");
    EXPECT_EQ(getenv("BATCHUNINST_GUARDED"), nullptr);
    EXPECT_STREQ(getenv("BATCHUNINST_UNSET"), "during");
  }
  // Both names are back as the outer guard left them once the inner scope ends.
  EXPECT_STREQ(getenv("BATCHUNINST_GUARDED"), "before");
  EXPECT_EQ(getenv("BATCHUNINST_UNSET"), nullptr);
}

// A command line and the arguments it must split into.
struct SplitCase {
  const char *commandLine;
  std::vector<std::string> arguments;
};

// Backslashes are literal unless a quote follows them. Before a quote, 2n backslashes give n and
// the quote toggles quoting, while 2n+1 give n and a literal quote. Inside quotes, "" gives a
// literal quote. An open quote runs to the end, and an empty line gives one empty argument. For
// example, a\\\"b holds three backslashes before a quote, giving one backslash and a literal
// quote: a\"b.
const SplitCase SPLIT_CASES[] = {
    {"prog a b", {"prog", "a", "b"}},
    {"prog", {"prog"}},
    {"", {""}},
    {"prog  \t a\t\tb \t ", {"prog", "a", "b"}},
    {"\"C:\\Program Files\\x.exe\" -y", {"C:\\Program Files\\x.exe", "-y"}},
    {"C:\\dir\\\"sub dir\"\\x.exe a", {"C:\\dir\\sub dir\\x.exe", "a"}},
    {"pro\"g x\" y", {"prog x", "y"}},
    {"C:\\dir\\ a", {"C:\\dir\\", "a"}},
    {"prog -y -f\"C:\\a b\\x.log\"", {"prog", "-y", "-fC:\\a b\\x.log"}},
    {"prog -f\"\"", {"prog", "-f"}},
    {"prog \"\"", {"prog", ""}},
    {"prog \"\" \"\"", {"prog", "", ""}},
    {"prog \"a\"\"b\"", {"prog", "a\"b"}},
    {"prog \"\"\"\"", {"prog", "\""}},
    {"prog \"a\"b\"c d\"", {"prog", "abc d"}},
    {"prog a\\b", {"prog", "a\\b"}},
    {"prog a\\\\b", {"prog", "a\\\\b"}},
    {"prog a\\\"b", {"prog", "a\"b"}},
    {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
    {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
    {"prog ab\\\\", {"prog", "ab\\\\"}},
    {"prog \"ab\\\\\"", {"prog", "ab\\"}},
    {"prog -f\"C:\\logs\\\"", {"prog", "-fC:\\logs\""}},
    {"prog \"a b", {"prog", "a b"}},
    {"prog \"a\tb\" c", {"prog", "a\tb", "c"}},
    {"prog -f\"a\"b c\"", {"prog", "-fab", "c"}},
    {"prog *.log ?", {"prog", "*.log", "?"}},
};

TEST(SplitCommandLineTest, SplitsAsTheMicrosoftRuntimeDoes) {
  // Each row is streamed, so a failure names the command line.
  for (const SplitCase &c : SPLIT_CASES)
    EXPECT_EQ(SplitCommandLine(c.commandLine), c.arguments) << c.commandLine;
}

// Starts a command line, waits for its end and gives its exit code.
DWORD RunToEnd(LPCSTR applicationName, std::string commandLine) {
  // Zero-filled startup record with only cb set. This is the only form the layer accepts besides
  // the checked flags.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // Inheritance is TRUE; the layer refuses FALSE with ERROR_NOT_SUPPORTED.
  if (!CreateProcessA(applicationName, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    // The layer's last error is an errno value, so strerror names it.
    ADD_FAILURE() << "start failed: " << strerror(static_cast<int>(GetLastError()));
    // 0 on a failed start; ADD_FAILURE has already failed the test.
    return 0;
  }
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT),
            WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exitCode));
  // The process handle is closed after its exit code is read.
  EXPECT_TRUE(CloseHandle(process.hProcess));
  return exitCode;
}

TEST(CreateProcessTest, StartsTheProgramWithTheSplitArguments) {
  // The application name wins over the first token, with slashes for backslashes.
  EXPECT_EQ(RunToEnd("\\bin\\sh", "ignored -c \"exit 7\""), 7u);
  // Inside quotes, \" gives a literal quote, so sh receives -c and the script exit "3", whose
  // quotes the shell strips.
  EXPECT_EQ(RunToEnd("/bin/sh", "sh -c \"exit \\\"3\\\"\""), 3u);
  // A process killed by signal 9 reports 128 + 9 = 137, the way a shell reports a death by signal.
  EXPECT_EQ(RunToEnd("/bin/sh", "sh -c \"kill -9 $$\""), 128u + 9u);
}

// The child runs until the test creates the gate file.
TEST(CreateProcessTest, ReportsARunningProcessAsStillActive) {
  fs::path dir = MakeTempDir();
  fs::path gate = dir / "gate";
  std::string commandLine = "sh -c \"while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA("/bin/sh", commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process));
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exitCode));
  // STILL_ACTIVE while the loop waits for the gate.
  EXPECT_EQ(exitCode, STILL_ACTIVE);
  // The gate ends the loop, and the shell then exits with 0.
  WriteBytes(gate, "");
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT),
            WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  CloseHandle(process.hProcess);
  fs::remove_all(dir);
}

// What the layer does not model it refuses, rather than doing something
// else than Windows would.
TEST(CreateProcessTest, RefusesWhatItDoesNotModel) {
  // Windows' values for two flags that the layer's header leaves out.
  const DWORD STARTF_USESTDHANDLES = 0x100, CREATE_NEW_CONSOLE = 0x10;
  // An environment block: "A=1", then the literal's own terminating zero after the written one,
  // giving the double zero that ends a block.
  char environment[] = "A=1\0";
  const struct {
    const char *name;
    LPCSTR applicationName;
    DWORD startupFlags;
    DWORD creationFlags;
    LPVOID environment;
    LPCSTR currentDirectory;
    DWORD startupSize;
    DWORD error;
  } cases[] = {
      {"program taken from the command line", nullptr, 0, 0, nullptr, nullptr, sizeof(STARTUPINFOA),
       ERROR_NOT_SUPPORTED},
      {"standard handles given", "/bin/true", STARTF_USESTDHANDLES, 0, nullptr, nullptr,
       sizeof(STARTUPINFOA), ERROR_NOT_SUPPORTED},
      {"a console of its own", "/bin/true", 0, CREATE_NEW_CONSOLE, nullptr, nullptr,
       sizeof(STARTUPINFOA), ERROR_NOT_SUPPORTED},
      {"an environment given", "/bin/true", 0, 0, environment, nullptr, sizeof(STARTUPINFOA),
       ERROR_NOT_SUPPORTED},
      {"a folder given", "/bin/true", 0, 0, nullptr, "/", sizeof(STARTUPINFOA),
       ERROR_NOT_SUPPORTED},
      {"a startup record of the wrong size", "/bin/true", 0, 0, nullptr, nullptr, 4,
       ERROR_INVALID_PARAMETER},
  };
  // Each case differs from a call the layer accepts in one argument only, so each refusal is down
  // to that argument.
  for (const auto &c : cases) {
    std::string commandLine = "/bin/true";
    STARTUPINFOA startup = {};
    // cb comes from the case; 4 is no STARTUPINFOA's size.
    startup.cb = c.startupSize;
    startup.dwFlags = c.startupFlags;
    PROCESS_INFORMATION process = {};
    EXPECT_FALSE(CreateProcessA(c.applicationName, commandLine.data(), nullptr, nullptr, TRUE,
                                c.creationFlags, c.environment, c.currentDirectory, &startup,
                                &process))
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

TEST(CreateProcessTest, FailsWithTheErrorCodeWhenTheProgramCannotStart) {
  fs::path dir = MakeTempDir();
  WriteBytes(dir / "plain.txt", "not a program");
  const struct {
    std::string applicationName;
    DWORD error;
  } cases[] = {
      {(dir / "missing.exe").string(), ENOENT},
      {(dir / "plain.txt").string(), EACCES},
      {"sh", ENOENT},  // relative to the current folder: PATH is never searched
  };
  for (const auto &c : cases) {
    std::string commandLine = "x";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // The last error is reset so that a stale value cannot pass the check.
    SetLastError(NO_ERROR);
    EXPECT_FALSE(CreateProcessA(c.applicationName.c_str(), commandLine.data(), nullptr, nullptr,
                                TRUE, 0, nullptr, nullptr, &startup, &process))
        << c.applicationName;
    EXPECT_EQ(GetLastError(), c.error) << c.applicationName;
  }
  fs::remove_all(dir);
}

TEST(FilesTest, OpensReadsAndDeletesLikeWin32) {
  fs::path dir = MakeTempDir();
  fs::path list = dir / "list.lst";
  WriteBytes(list, "abc");
  HANDLE file = CreateFileW(Wide(list.string()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Preset to 1 so that the check below shows the call wrote 0 to it.
  DWORD sizeHigh = 1;
  EXPECT_EQ(GetFileSize(file, &sizeHigh), 3u);
  EXPECT_EQ(sizeHigh, 0u);
  char buffer[8] = {};
  DWORD bytesRead = 0;
  // The buffer is larger than the file; the read stops at the three bytes there and reports 3.
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &bytesRead, nullptr));
  EXPECT_EQ(std::string(buffer, bytesRead), "abc");
  EXPECT_TRUE(CloseHandle(file));

  EXPECT_TRUE(DeleteFileW(Wide(list.string()).c_str()));
  // The second delete finds nothing and fails with the errno value ENOENT.
  EXPECT_FALSE(DeleteFileW(Wide(list.string()).c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  fs::remove_all(dir);
}

TEST(FilesTest, RefusesToOpenMissingFilesAndFolders) {
  const struct {
    const char *path;
    DWORD error;
  } cases[] = {{"/nonexistent/list.lst", ENOENT}, {"/", EACCES}};
  for (const auto &c : cases) {
    EXPECT_EQ(CreateFileW(Wide(c.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE)
        << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

// Windows refuses to delete a read-only file, and so does the layer: a
// list that nobody may write is kept.
TEST(FilesTest, RefusesToDeleteAReadOnlyFile) {
  fs::path dir = MakeTempDir();
  fs::path list = dir / "list.lst";
  WriteBytes(list, "one\r\n");
  // Every write bit is taken away, leaving read for all.
  fs::permissions(list, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A file that nobody may write has FILE_ATTRIBUTE_READONLY and no other attribute.
  EXPECT_EQ(GetFileAttributesA(list.c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(Wide(list.string()).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::exists(list));
  // With owner write given back, the same delete succeeds.
  fs::permissions(list, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(DeleteFileW(Wide(list.string()).c_str()));
  fs::remove_all(dir);
}

TEST(FilesTest, RefusesFlagsItDoesNotModel) {
  // Windows' value for the flag, which the layer's header leaves out.
  const DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
  EXPECT_EQ(CreateFileW(u"/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_DELETE_ON_CLOSE, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// A handle the layer never handed out, or one already closed, is refused
// with ERROR_INVALID_HANDLE, never followed.
TEST(HandlesTest, RefusesStaleAndMadeUpHandles) {
  HANDLE file = CreateFileW(u"/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(file));
  int madeUp = 0;
  char buffer[4];
  DWORD bytesRead = 0;
  // Three handles: one already closed, the address of an int, and null. Each is refused, never
  // followed.
  for (HANDLE handle : {file, static_cast<HANDLE>(&madeUp), static_cast<HANDLE>(nullptr)}) {
    SetLastError(NO_ERROR);
    EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &bytesRead, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // CloseHandle refuses them too, with the same error.
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }

  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
  ASSERT_NE(memory, nullptr);
  LPVOID bytes = GlobalLock(memory);
  // The pointer that GlobalLock gave cannot be passed back as the block's handle.
  EXPECT_EQ(GlobalLock(bytes), nullptr) << "an address is not a handle";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // GlobalFree gives null on success and the handle itself on failure, so the second free shows
  // the block was already gone.
  EXPECT_EQ(GlobalFree(memory), nullptr);
  EXPECT_EQ(GlobalFree(memory), memory) << "freed twice";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A freed block can no longer be locked.
  EXPECT_EQ(GlobalLock(memory), nullptr);
}

TEST(GlobalAllocTest, RefusesKindsOfBlockItDoesNotModel) {
  // Windows' value for GMEM_FIXED; only GMEM_MOVEABLE blocks are modelled.
  const UINT GMEM_FIXED = 0;
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 16), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(FilesTest, TellsAFolderFromAFileByItsAttributes) {
  fs::path dir = MakeTempDir();
  WriteBytes(dir / "list.lst", "one\r\n");
  // A folder reports FILE_ATTRIBUTE_DIRECTORY alone, and a writable file FILE_ATTRIBUTE_NORMAL
  // alone.
  EXPECT_EQ(GetFileAttributesA(dir.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA((dir / "list.lst").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA((dir / "missing.lst").c_str()), INVALID_FILE_ATTRIBUTES);
  // A missing path gives INVALID_FILE_ATTRIBUTES and the errno value ENOENT.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  fs::remove_all(dir);
}

// Opens for reading, shared for reading, on an existing file only.
HANDLE OpenForReading(const fs::path &path) {
  return CreateFileW(Wide(path.string()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FilesTest, TellsFilesFromDevicesAndPipesWithoutWaitingOnAFifo) {
  fs::path dir = MakeTempDir();
  WriteBytes(dir / "file", "abc");
  // A POSIX open of a fifo for reading blocks until a writer opens it. No writer ever comes here,
  // so the test would hang if the layer opened it that way.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    fs::path path;
    DWORD type;
  } cases[] = {{dir / "file", FILE_TYPE_DISK},
               {"/dev/null", FILE_TYPE_CHAR},
               {dir / "fifo", FILE_TYPE_PIPE}};
  for (const auto &c : cases) {
    HANDLE file = OpenForReading(c.path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetFileType(file), c.type) << c.path;
    CloseHandle(file);
  }
  fs::remove_all(dir);
}

TEST(FilesTest, GivesIdentitySizeAndLastWriteOfAnOpenFile) {
  fs::path dir = MakeTempDir();
  WriteBytes(dir / "a", "abc");
  WriteBytes(dir / "b", "abc");
  // a is set back an hour, so its last write time differs from b's.
  fs::last_write_time(dir / "a", fs::file_time_type::clock::now() - std::chrono::hours(1));
  BY_HANDLE_FILE_INFORMATION a, again, b;
  // a is opened twice, to show its index is the same across opens and unlike b's.
  for (auto [path, information] :
       {std::pair{dir / "a", &a}, {dir / "a", &again}, {dir / "b", &b}}) {
    HANDLE file = OpenForReading(path);
    ASSERT_TRUE(GetFileInformationByHandle(file, information)) << path;
    CloseHandle(file);
  }
  EXPECT_EQ(a.nFileSizeLow, 3u);
  EXPECT_EQ(a.nFileSizeHigh, 0u);
  // Both files lie in one folder, so they share a volume.
  EXPECT_EQ(a.dwVolumeSerialNumber, b.dwVolumeSerialNumber);
  EXPECT_EQ(a.nFileIndexLow, again.nFileIndexLow);
  // Only the low halves are compared.
  EXPECT_NE(a.nFileIndexLow, b.nFileIndexLow);
  EXPECT_EQ(a.ftLastWriteTime.dwLowDateTime, again.ftLastWriteTime.dwLowDateTime);
  EXPECT_NE(a.ftLastWriteTime.dwLowDateTime, b.ftLastWriteTime.dwLowDateTime);
  fs::remove_all(dir);
}

// Locks stop other lockers, on any handle, until unlocked or closed; never readers.
TEST(FilesTest, LocksExclusivelyWithoutStoppingReaders) {
  fs::path dir = MakeTempDir();
  WriteBytes(dir / "list", "abc");
  HANDLE first = OpenForReading(dir / "list");
  HANDLE second = OpenForReading(dir / "list");
  // FAIL_IMMEDIATELY makes a refused lock return at once instead of waiting, which the layer does
  // not model.
  const DWORD exclusiveNow = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  OVERLAPPED range = {};
  // One byte at offset 0.
  EXPECT_TRUE(LockFileEx(first, exclusiveNow, 0, 1, 0, &range));
  // The second handle is in the same process and is still refused. Locks belong to the handle,
  // whereas POSIX fcntl locks belong to the process.
  EXPECT_FALSE(LockFileEx(second, exclusiveNow, 0, 1, 0, &range));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  char buffer[4] = {};
  DWORD bytesRead = 0;
  // Reading the locked byte through the other handle still works.
  EXPECT_TRUE(ReadFile(second, buffer, 3, &bytesRead, nullptr));
  EXPECT_EQ(std::string(buffer, bytesRead), "abc");
  EXPECT_TRUE(UnlockFileEx(first, 0, 1, 0, &range));
  // After the first handle's unlock, the second gets the byte. Closing the second handle releases
  // it again for the first.
  EXPECT_TRUE(LockFileEx(second, exclusiveNow, 0, 1, 0, &range));
  CloseHandle(second);
  EXPECT_TRUE(LockFileEx(first, exclusiveNow, 0, 1, 0, &range));
  CloseHandle(first);
  fs::remove_all(dir);
}

TEST(GlobalMemoryTest, GivesZeroFilledWritableBlocksAndCannotLockAnEmptyOne) {
  // Sizes around the one where the C library maps a block of its own.
  const SIZE_T mappedFrom = 128 * 1024;
  // A byte, a page, 48 bytes under the size given above, that size exactly, and 80 times it plus
  // 3.
  for (SIZE_T size : {SIZE_T{1}, SIZE_T{4096}, mappedFrom - 48, mappedFrom, 80 * mappedFrom + 3}) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    ASSERT_NE(memory, nullptr) << size;
    char *bytes = static_cast<char *>(GlobalLock(memory));
    ASSERT_NE(bytes, nullptr) << size;
    // Every byte of the block must be zero.
    EXPECT_EQ(std::string(bytes, size), std::string(size, '\0')) << size;
    bytes[0] = 'a';
    // The first and the last byte must both be writable.
    bytes[size - 1] = 'z';
    GlobalUnlock(memory);
    EXPECT_EQ(GlobalFree(memory), nullptr) << size;
  }

  // A block of 0 bytes can be allocated, but it cannot be locked; locking it fails with
  // ERROR_EMPTY_BLOCK.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalLock(empty), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_EMPTY_BLOCK);
  GlobalFree(empty);
}

TEST(WindowsDirectoryTest, FollowsTheWin32Contract) {
  EnvironmentGuard environment;
  // A value of 10 characters.
  environment.Set("WINDIR", "C:\\WINDOWS");
  char buffer[16] = "untouched";
  // A room of 10 cannot hold 10 characters and the zero. The call gives the 11 it needs and leaves
  // the buffer as it was.
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 10), 11u);  // size needed, zero included
  EXPECT_STREQ(buffer, "untouched");
  // With 11 it fits, and the call gives the length without the zero: 10.
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 11), 10u);
  EXPECT_STREQ(buffer, "C:\\WINDOWS");

  // An empty WINDIR and an unset one both give 0 and ERROR_WINDIR_NOT_SET.
  for (bool set : {true, false}) {
    if (set)
      environment.Set("WINDIR", "");
    else
      environment.Unset("WINDIR");
    // The last error is reset, so the call itself must set it.
    SetLastError(NO_ERROR);
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_WINDIR_NOT_SET);
  }
}

// The system allocates the text; it is freed with LocalFree after the copy. A length of 0 means
// there is no text for the code.
std::string SystemText(DWORD code) {
  LPSTR text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
      nullptr);
  if (length == 0) return "<none>";
  std::string copy(text, length);
  LocalFree(text);
  return copy;
}

// Ended by CR LF, as Windows ends its texts.
TEST(FormatMessageTest, GivesTheSystemTextForEachCode) {
  // errno codes get the C library's text, ended by CR LF.
  EXPECT_EQ(SystemText(ENOENT), "No such file or directory\r\n");
  EXPECT_EQ(SystemText(EACCES), "Permission denied\r\n");
  EXPECT_NE(SystemText(ERROR_WINDIR_NOT_SET).find("WINDIR"), std::string::npos);
  EXPECT_NE(SystemText(ERROR_EMPTY_BLOCK).find("zero bytes"), std::string::npos);
  EXPECT_NE(SystemText(ERROR_MOVE_NOT_UNDONE).find("could not be moved back"), std::string::npos);
  EXPECT_EQ(SystemText(0xF0000000u), "<none>");
}

// One WINDIR value and what the query must leave in the buffer.
struct DirectoryCase {
  const char *value;
  const char *expected;  // null: refused
};

// The Windows directory comes from WINDIR off Windows, so the query can be
// driven through it here.
TEST(QueryWindowsDirectoryTest, DropsATrailingBackslashAndRefusesWhatDoesNotFit) {
  // tooLong is "/" plus MAX_PATH - 1 characters, MAX_PATH in all, and must be refused. longest is
  // one shorter and must still be taken.
  std::string tooLong = "/" + Repeat('w', MAX_PATH - 1);
  std::string longest = "/" + Repeat('w', MAX_PATH - 2);
  // A trailing backslash is dropped, so "C:\" gives "C:", but a trailing forward slash stays. An
  // empty value is refused.
  const DirectoryCase cases[] = {
      {"C:\\WINDOWS", "C:\\WINDOWS"},
      {"C:\\", "C:"},
      {"C:\\WINDOWS\\", "C:\\WINDOWS"},
      {"/ab", "/ab"},
      {"/win/", "/win/"},
      {longest.c_str(), longest.c_str()},
      {tooLong.c_str(), nullptr},
      {"", nullptr},
  };
  EnvironmentGuard environment;
  for (const DirectoryCase &c : cases) {
    environment.Set("WINDIR", c.value);
    CHAR directory[WINDOWS_DIRECTORY_SIZE];
    ::testing::internal::CaptureStderr();
    // Reports go to standard error, which the test captures for the check below.
    Reports reports = StandardErrorReports();
    // The query gives the buffer back on success and null on refusal. The list's name appears in
    // the refusal's text.
    LPSTR result = QueryWindowsDirectory(directory, "list.lst", &reports);
    std::string reported = ::testing::internal::GetCapturedStderr();
    if (c.expected) {
      ASSERT_EQ(result, directory) << c.value;
      EXPECT_STREQ(directory, c.expected);
      // A taken value is reported nowhere.
      EXPECT_EQ(reported, "");
    } else {
      EXPECT_EQ(result, nullptr) << c.value;
      EXPECT_NE(reported.find("nothing is run and the uninstall list list.lst is kept"),
                std::string::npos)
          << reported;
    }
  }
}

}  // namespace

namespace {

// The wide calls name the file system's UTF-8 names in UTF-16, and refuse a
// name that no UTF-8 name can spell instead of making a character up.
TEST(WideCallsTest, NameFilesInUtf16OverUtf8AndRefuseWhatUtf8CannotSpell) {
  fs::path dir = MakeTempDir();
  // A name holding multibyte UTF-8 sequences, written through the file system's own byte name.
  const std::string utf8Name = (dir / "na\xC3\xAFve-\xE6\x97\xA5\xE6\x9C\xAC.lst").string();
  WriteBytes(utf8Name, "one\r\n");
  // Wide turns the test's UTF-8 into the UTF-16 that the wide calls take.
  std::basic_string<WCHAR> name = Wide(utf8Name);

  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  WCHAR finalPath[4096];
  // With flags 0 the call gives the length written without the zero, and the name must come back
  // as the same UTF-16.
  DWORD length = GetFinalPathNameByHandleW(file, finalPath, 4096, 0);
  EXPECT_EQ(std::basic_string<WCHAR>(finalPath, length), name);
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesW(name.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(name.c_str()));
  // The delete through the wide name removed the file under its UTF-8 name.
  EXPECT_FALSE(fs::exists(utf8Name));

  // A byte that is not UTF-8 comes back as a lone surrogate, U+DC00 plus the
  // byte, and a name that holds one is refused with the error for a name
  // that cannot be used. No wide name opens such a file: it is opened under
  // a UTF-8 name and given the other one while open.
  const std::string goodName = (dir / "good.lst").string();
  const std::string badName = (dir / "bad\xFF.lst").string();
  WriteBytes(goodName, "one\r\n");
  file = CreateFileW(Wide(goodName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file is renamed while open, to a name holding a byte that is not UTF-8; the handle still
  // names it.
  fs::rename(goodName, badName);
  length = GetFinalPathNameByHandleW(file, finalPath, 4096, 0);
  CloseHandle(file);
  std::basic_string<WCHAR> spelled(finalPath, length);
  // The expected spelling has the lone surrogate in the byte's place, between the two UTF-8 halves
  // of the name.
  EXPECT_EQ(spelled, Wide((dir / "bad").string()) + static_cast<WCHAR>(0xDCFF) + Wide(".lst"));
  SetLastError(NO_ERROR);
  // Passing that spelling back is refused by opening, by asking for attributes and by deleting,
  // each with ERROR_INVALID_NAME.
  EXPECT_EQ(CreateFileW(spelled.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(GetFileAttributesW(spelled.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_FALSE(DeleteFileW(spelled.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_TRUE(fs::exists(badName)) << "nothing else was named instead";
  fs::remove_all(dir);
}

TEST(WideCallsTest, SplitsAWideCommandLineAsTheNarrowOne) {
  for (const SplitCase &c : SPLIT_CASES) {
    int count = 0;
    // The same table as the narrow split. The array is freed with one LocalFree.
    LPWSTR *argv = CommandLineToArgvW(Wide(c.commandLine).c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::basic_string<WCHAR>> expected;
    for (const std::string &argument : c.arguments) expected.push_back(Wide(argument));
    EXPECT_EQ(std::vector<std::basic_string<WCHAR>>(argv, argv + count), expected) << c.commandLine;
    // The array is ended by a null entry after the last argument.
    EXPECT_EQ(argv[count], nullptr);
    LocalFree(argv);
  }
}

}  // namespace

namespace {

// Windows' values for arguments that the tool never passes, and that the
// layer's header therefore leaves out.
const DWORD FILE_CURRENT_METHOD = 1;
const DWORD FILE_END_METHOD = 2;
const DWORD FILE_NAME_OPENED_FLAG = 0x8;
const DWORD PROCESS_NAME_NATIVE_FLAG = 0x1;
const DWORD VOLUME_NAME_NT_FLAG = 0x2;
const FILE_INFO_BY_HANDLE_CLASS FILE_BASIC_INFO_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(0);
const FILE_INFO_BY_HANDLE_CLASS FILE_NAME_INFO_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(2);
const DWORD QS_POINTER_INPUT = 0x1000;
const DWORD GENERIC_WRITE_ACCESS = 0x40000000;
const DWORD STD_INPUT = static_cast<DWORD>(-10);
const DWORD FORMAT_MESSAGE_FROM_STRING_FLAG = 0x400;
const UINT WESTERN_EUROPEAN_CODE_PAGE = 1252;

// Every call, given an argument that Windows takes and the layer does not
// model, refuses it with ERROR_NOT_SUPPORTED instead of doing something
// else than Windows would; and arguments that Windows refuses too are
// refused as Windows refuses them.
TEST(UnmodelledArgumentsTest, AreRefusedWithNotSupported) {
  fs::path dir = MakeTempDir();
  fs::path path = dir / "list.lst";
  WriteBytes(path, "one\r\n");
  HANDLE file = CreateFileW(Wide(path.string()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A second handle with DELETE, for the set-information cases, which need it.
  HANDLE named =
      CreateFileW(Wide(path.string()).c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(named, INVALID_HANDLE_VALUE);
  std::string trueCommand = "/bin/true";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // A real process for the wait and OpenProcess cases; the test waits on it to the end below.
  ASSERT_TRUE(CreateProcessA("/bin/true", trueCommand.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process));

  OVERLAPPED start = {};
  OVERLAPPED beyondTheModelledRanges = {};
  // beyondTheModelledRanges: a lock offset far above any range the layer models.
  beyondTheModelledRanges.OffsetHigh = 0x40000000;  // 2^62
  CHAR narrow[256];
  WCHAR wide[256];
  char buffer[4];
  DWORD count = 0;
  LONG high = 0;
  // DeleteFile FALSE asks to take a deletion back, which the layer refuses.
  FILE_DISPOSITION_INFO keep = {};
  keep.DeleteFile = FALSE;
  struct {
    FILE_RENAME_INFO info;
    WCHAR room[8];
  } relativeRename = {};
  // A root folder makes the rename relative to it, which the layer refuses.
  relativeRename.info.RootDirectory = named;
  relativeRename.info.FileNameLength = 2 * sizeof(WCHAR);
  relativeRename.info.FileName[0] = u'x';
  FILE_STANDARD_INFO standard;
  LPSTR text = nullptr;
  std::string otherCommand = "/bin/true";

  const struct {
    const char *name;
    std::function<bool()> refused;  // makes the call; whether it failed
    DWORD error;
  } cases[] = {
      {"SetFilePointer from the current position",
       [&] {
         // The layer models only positioning from the start.
         return SetFilePointer(file, 0, nullptr, FILE_CURRENT_METHOD) == INVALID_SET_FILE_POINTER;
       },
       ERROR_NOT_SUPPORTED},
      {"SetFilePointer from the end",
       [&] {
         return SetFilePointer(file, 0, nullptr, FILE_END_METHOD) == INVALID_SET_FILE_POINTER;
       },
       ERROR_NOT_SUPPORTED},
      {"SetFilePointer by a method Windows does not know",
       [&] { return SetFilePointer(file, 0, nullptr, 7) == INVALID_SET_FILE_POINTER; },
       ERROR_INVALID_PARAMETER},
      {"SetFilePointer before the start",
       [&] { return SetFilePointer(file, -1, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER; },
       ERROR_INVALID_PARAMETER},
      {"GetFinalPathNameByHandleW for the name as opened",
       [&] { return GetFinalPathNameByHandleW(file, wide, 256, FILE_NAME_OPENED_FLAG) == 0; },
       ERROR_NOT_SUPPORTED},
      {"GetFinalPathNameByHandleW behind the NT volume name",
       [&] { return GetFinalPathNameByHandleW(file, wide, 256, VOLUME_NAME_NT_FLAG) == 0; },
       ERROR_NOT_SUPPORTED},
      {"GetFinalPathNameByHandleW with flags Windows does not know",
       [&] { return GetFinalPathNameByHandleW(file, wide, 256, 0x100) == 0; },
       ERROR_INVALID_PARAMETER},
      {"GetFileInformationByHandleEx for the basic class",
       [&] {
         return !GetFileInformationByHandleEx(file, FILE_BASIC_INFO_CLASS, &standard,
                                              sizeof standard);
       },
       ERROR_NOT_SUPPORTED},
      {"GetFileInformationByHandleEx for the name",
       [&] {
         return !GetFileInformationByHandleEx(file, FILE_NAME_INFO_CLASS, &standard,
                                              sizeof standard);
       },
       ERROR_NOT_SUPPORTED},
      {"SetFileInformationByHandle for the basic class",
       [&] {
         return !SetFileInformationByHandle(named, FILE_BASIC_INFO_CLASS, &keep, sizeof keep);
       },
       ERROR_NOT_SUPPORTED},
      {"SetFileInformationByHandle taking a deletion back",
       [&] { return !SetFileInformationByHandle(named, FileDispositionInfo, &keep, sizeof keep); },
       ERROR_NOT_SUPPORTED},
      {"SetFileInformationByHandle renaming relative to a folder",
       [&] {
         return !SetFileInformationByHandle(named, FileRenameInfo, &relativeRename,
                                            sizeof relativeRename);
       },
       ERROR_NOT_SUPPORTED},
      {"LockFileEx waiting for the range",
       [&] { return !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &start); },
       ERROR_NOT_SUPPORTED},
      {"LockFileEx beyond 2^62",
       [&] {
         return !LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyondTheModelledRanges);
       },
       ERROR_NOT_SUPPORTED},
      {"LockFileEx with reserved set",
       [&] { return !LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 1, 1, 0, &start); },
       ERROR_INVALID_PARAMETER},
      {"UnlockFileEx with reserved set", [&] { return !UnlockFileEx(file, 1, 1, 0, &start); },
       ERROR_INVALID_PARAMETER},
      {"CreateProcessA without inheritance",
       [&] {
         return !CreateProcessA("/bin/true", otherCommand.data(), nullptr, nullptr, FALSE, 0,
                                nullptr, nullptr, &startup, &process);
       },
       ERROR_NOT_SUPPORTED},
      {"MsgWaitForMultipleObjects for the process and input together",
       [&] {
         // TRUE asks to wait for the process and input together.
         return MsgWaitForMultipleObjects(1, &process.hProcess, TRUE, INFINITE, QS_ALLINPUT) ==
                WAIT_FAILED;
       },
       ERROR_NOT_SUPPORTED},
      {"MsgWaitForMultipleObjects woken by input beyond QS_ALLINPUT",
       [&] {
         return MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE,
                                          QS_ALLINPUT | QS_POINTER_INPUT) == WAIT_FAILED;
       },
       ERROR_NOT_SUPPORTED},
      {"MsgWaitForMultipleObjects for more handles than Windows takes",
       [&] {
         // With MsgWaitForMultipleObjects, the message queue takes one of the MAXIMUM_WAIT_OBJECTS
         // slots, so this many handles is one too many.
         HANDLE many[MAXIMUM_WAIT_OBJECTS];
         for (HANDLE &each : many) each = process.hProcess;
         return MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0, QS_ALLINPUT) ==
                WAIT_FAILED;
       },
       ERROR_INVALID_PARAMETER},
      {"CreateJobObjectW with a name",
       [&] { return CreateJobObjectW(nullptr, u"named") == nullptr; }, ERROR_NOT_SUPPORTED},
      {"CreateIoCompletionPort for a file",
       [&] { return CreateIoCompletionPort(file, nullptr, 0, 1) == nullptr; }, ERROR_NOT_SUPPORTED},
      {"OpenProcess for a handle to inherit",
       [&] { return OpenProcess(SYNCHRONIZE, TRUE, process.dwProcessId) == nullptr; },
       ERROR_NOT_SUPPORTED},
      {"OpenProcess for every right",
       [&] { return OpenProcess(0x1FFFFF, FALSE, process.dwProcessId) == nullptr; },
       ERROR_NOT_SUPPORTED},
      {"QueryFullProcessImageNameW for the native name",
       [&] {
         DWORD size = 256;
         return !QueryFullProcessImageNameW(process.hProcess, PROCESS_NAME_NATIVE_FLAG, wide,
                                            &size);
       },
       ERROR_NOT_SUPPORTED},
      {"CreateFileW for writing",
       [&] {
         return CreateFileW(Wide(path.string()).c_str(), GENERIC_WRITE_ACCESS, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE;
       },
       ERROR_NOT_SUPPORTED},
      {"CreateFileW making a file through a link that leads nowhere",
       [&] {
         // A link to a path with nothing at it; CREATE_NEW through it would make a file there.
         fs::create_symlink(dir / "nowhere", dir / "link");
         return CreateFileW(Wide((dir / "link").string()).c_str(), FILE_APPEND_DATA | DELETE, 0,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr) == INVALID_HANDLE_VALUE;
       },
       ERROR_NOT_SUPPORTED},
      {"ReOpenFile for reading",
       [&] { return ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ, 0) == INVALID_HANDLE_VALUE; },
       ERROR_NOT_SUPPORTED},
      {"GetModuleFileNameW of another module",
       [&] { return GetModuleFileNameW(file, wide, 256) == 0; }, ERROR_NOT_SUPPORTED},
      {"ReadFile at a position of its own",
       [&] { return !ReadFile(file, buffer, sizeof buffer, &count, &start); }, ERROR_NOT_SUPPORTED},
      {"WriteFile at a position of its own",
       [&] { return !WriteFile(file, buffer, sizeof buffer, &count, &start); },
       ERROR_NOT_SUPPORTED},
      {"GetStdHandle for standard input",
       [&] { return GetStdHandle(STD_INPUT) == INVALID_HANDLE_VALUE; }, ERROR_NOT_SUPPORTED},
      {"FormatMessageA from a string",
       [&] {
         return FormatMessageA(FORMAT_MESSAGE_FROM_STRING_FLAG | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                               "text", 0, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr) == 0;
       },
       ERROR_NOT_SUPPORTED},
      {"MultiByteToWideChar from code page 1252",
       [&] { return MultiByteToWideChar(WESTERN_EUROPEAN_CODE_PAGE, 0, "a", -1, wide, 256) == 0; },
       ERROR_NOT_SUPPORTED},
      {"WideCharToMultiByte to code page 1252",
       [&] {
         return WideCharToMultiByte(WESTERN_EUROPEAN_CODE_PAGE, 0, u"a", -1, narrow, 256, nullptr,
                                    nullptr) == 0;
       },
       ERROR_NOT_SUPPORTED},
      {"GlobalAlloc of a fixed block", [&] { return GlobalAlloc(0, 16) == nullptr; },
       ERROR_NOT_SUPPORTED},
      {"IsProcessorFeaturePresent for a feature other than SSE2",
       [&] { return !IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE + 1); },
       ERROR_NOT_SUPPORTED},
  };
  // Each call is made once; its failure and its last error are checked, with the error reset
  // beforehand.
  for (const auto &c : cases) {
    SetLastError(NO_ERROR);
    EXPECT_TRUE(c.refused()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // After all the refusals, the handle still works: positioning from the start gives 2 and writes
  // 0 to the high half.
  EXPECT_EQ(SetFilePointer(file, 2, &high, FILE_BEGIN), 2u) << "a 64-bit position, high half 0";
  EXPECT_TRUE(fs::exists(path)) << "nothing was renamed or deleted";

  // The started process is waited on, then reaped through its handle.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT),
            WAIT_OBJECT_0);
  CloseHandle(process.hProcess);
  CloseHandle(named);
  CloseHandle(file);
  fs::remove_all(dir);
}

// Shared locks share a range with each other, never with an exclusive one,
// whichever came first; the tool's mark is an exclusive lock.
TEST(FilesTest, SharedLocksShareARangeButNotWithAnExclusiveOne) {
  fs::path dir = MakeTempDir();
  WriteBytes(dir / "list", "abc");
  // A lock without LOCKFILE_EXCLUSIVE_LOCK is shared.
  const DWORD shared = LOCKFILE_FAIL_IMMEDIATELY;
  const DWORD exclusive = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  const struct {
    const char *name;
    DWORD first;
    DWORD second;
    bool granted;
  } cases[] = {
      {"shared over shared", shared, shared, true},
      {"shared over exclusive", exclusive, shared, false},
      {"exclusive over shared", shared, exclusive, false},
      {"exclusive over exclusive", exclusive, exclusive, false},
  };
  OVERLAPPED mark = {};
  mark.OffsetHigh = 1;  // at 4 GiB, as the tool's mark
  for (const auto &c : cases) {
    HANDLE first = OpenForReading(dir / "list");
    HANDLE second = OpenForReading(dir / "list");
    // Each case opens a fresh pair of handles, so the first lock always finds the byte free.
    ASSERT_TRUE(LockFileEx(first, c.first, 0, 1, 0, &mark)) << c.name;
    SetLastError(NO_ERROR);
    EXPECT_EQ(LockFileEx(second, c.second, 0, 1, 0, &mark), c.granted ? TRUE : FALSE) << c.name;
    EXPECT_EQ(GetLastError(), c.granted ? NO_ERROR : ERROR_LOCK_VIOLATION) << c.name;
    // Once the first lets go, the second gets the range whatever it asks for.
    EXPECT_TRUE(UnlockFileEx(first, 0, 1, 0, &mark)) << c.name;
    if (!c.granted) {
      // After the first handle's unlock, the refused lock is granted.
      EXPECT_TRUE(LockFileEx(second, c.second, 0, 1, 0, &mark)) << c.name;
    }
    // Closing both handles releases every lock, so the next case starts clear.
    CloseHandle(second);
    CloseHandle(first);
  }
  fs::remove_all(dir);
}

// With OPEN_ALWAYS, Windows tells by the last error whether the file was
// there already.
TEST(FilesTest, OpeningAlwaysTellsWhetherTheFileWasThere) {
  fs::path dir = MakeTempDir();
  fs::path log = dir / "batch.log";
  // The first open makes the file, and the second finds it there.
  for (DWORD expected : {NO_ERROR, ERROR_ALREADY_EXISTS}) {
    // Preset to an error that neither case expects, so a new file's NO_ERROR must come from the
    // call itself.
    SetLastError(ERROR_INVALID_PARAMETER);
    HANDLE file =
        CreateFileW(Wide(log.string()).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), expected);
    CloseHandle(file);
  }
  EXPECT_TRUE(fs::exists(log));
  fs::remove_all(dir);
}

}  // namespace

namespace {

// CREATE_NEW makes a file only where nothing stands, and the handle that
// made it appends; opened again, the file is the same wherever it went.
TEST(FilesTest, MakesAFileOnlyWhereNothingIsAndOpensItAgainWhereverItWent) {
  fs::path dir = MakeTempDir();
  fs::path log = dir / "batch.log";
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Append and delete access with CREATE_NEW, shared every way.
  HANDLE made = CreateFileW(Wide(log.string()).c_str(), FILE_APPEND_DATA | DELETE, share, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(Wide(log.string()).c_str(), FILE_APPEND_DATA | DELETE, share, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  // A second CREATE_NEW at a taken path gives ERROR_FILE_EXISTS, not the ERROR_ALREADY_EXISTS that
  // OPEN_ALWAYS reports.
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  fs::rename(log, dir / "moved.log");
  // The reopen goes through the handle, not the path, so it reaches the file after the rename.
  HANDLE again = ReOpenFile(made, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, share, 0);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  // The making handle is closed before the write, so the reopened one stands alone.
  CloseHandle(made);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(again, "one\n", 4, &written, nullptr));
  CloseHandle(again);
  // The appended line is in the file under its new name.
  EXPECT_EQ(ReadBytes(dir / "moved.log"), "one\n");
  fs::remove_all(dir);
}

// The process's own program file, whole or cut short to the buffer.
TEST(ModuleFileNameTest, NamesTheProgramAndCutsTheNameToTheBuffer) {
  std::string program = fs::read_symlink("/proc/self/exe").string();
  WCHAR path[4096];
  // When it fits, the length comes back without the zero.
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 4096), program.size());
  EXPECT_EQ(std::basic_string<WCHAR>(path), Wide(program));
  SetLastError(NO_ERROR);
  // With room for 5, four characters and a zero are written. The call gives the room's size, 5,
  // and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::basic_string<WCHAR>(path), Wide(program.substr(0, 4)));
}

}  // namespace
