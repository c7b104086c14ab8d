// The layer's test build held at steps inside its calls, where another
// process could act between two of the call's system calls: the test acts
// there itself, and holds the call's result against Windows' contract.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <functional>
#include <string>

#include "core_call.h"
#include "faults.h"
#include "test_support.h"

namespace {

// Renames the file that the handle holds, as the tool moves a list aside:
// never over another file.
BOOL RenameThroughHandle(HANDLE file, const fs::path &path) {
  std::basic_string<WCHAR> wide = Wide(path.string());
  struct {
    FILE_RENAME_INFO info;
    WCHAR room[4096];
  } rename = {};
  // The name runs on from FileName into the room after it.
  LPWSTR name = reinterpret_cast<LPWSTR>(reinterpret_cast<char *>(&rename) +
                                         offsetof(FILE_RENAME_INFO, FileName));
  memcpy(name, wide.c_str(), wide.size() * sizeof(WCHAR));
  rename.info.ReplaceIfExists = FALSE;
  rename.info.FileNameLength = static_cast<DWORD>(wide.size() * sizeof(WCHAR));
  return SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename);
}

// What the test does at each step, while a call is held there.
std::function<void(const std::string &step)> actAtStep;

void ActAtStep(LPCSTR step) {
  if (actAtStep) actAtStep(step);
}

// The bytes at the path, or "" where nothing is there.
std::string BytesAt(const fs::path &path) { return fs::exists(path) ? ReadBytes(path) : ""; }

// A rename through a handle moves the file that the path names as it
// moves: where another file took the path since the call named the
// handle's file, that one is moved, found out and moved back, and the call
// fails with ERROR_FILE_NOT_FOUND. Where yet another file took the path
// before the move back, the move cannot be undone: the call fails with
// ERROR_MOVE_NOT_UNDONE, and the other file stays at the new path.
TEST(LayerStepsTest, ARenameThatMovedAnotherFileIsUndoneOrSaysItCouldNotBe) {
  const struct {
    const char *name;
    bool anotherTakesThePath;     // before the move: the held file goes aside
    bool yetAnotherTakesThePath;  // before the move back
    BOOL renamed;
    DWORD error;
    const char *atOldPath;
    const char *atNewPath;
    const char *aside;
  } cases[] = {
      {"nobody else acts", false, false, TRUE, NO_ERROR, "", "held", ""},
      {"another file takes the path", true, false, FALSE, ERROR_FILE_NOT_FOUND, "another", "",
       "held"},
      {"yet another takes it before the undo", true, true, FALSE, ERROR_MOVE_NOT_UNDONE,
       "yet another", "another", "held"},
  };
  SetLayerStepHook(ActAtStep);
  for (const auto &c : cases) {
    fs::path dir = MakeTempDir();
    fs::path oldPath = dir / "list.lst", newPath = dir / "moved.lst", aside = dir / "aside.lst";
    WriteBytes(oldPath, "held");
    HANDLE file =
        CreateFileW(Wide(oldPath.string()).c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.name;
    std::string steps;
    actAtStep = [&](const std::string &step) {
      steps += step + ";";
      if (step == "rename: named" && c.anotherTakesThePath) {
        fs::rename(oldPath, aside);
        WriteBytes(oldPath, "another");
      }
      if (step == "rename: moved another file" && c.yetAnotherTakesThePath)
        WriteBytes(oldPath, "yet another");
    };
    SetLastError(NO_ERROR);
    EXPECT_EQ(RenameThroughHandle(file, newPath), c.renamed) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    actAtStep = nullptr;
    EXPECT_EQ(BytesAt(oldPath), c.atOldPath) << c.name;
    EXPECT_EQ(BytesAt(newPath), c.atNewPath) << c.name;
    EXPECT_EQ(BytesAt(aside), c.aside) << c.name;
    EXPECT_EQ(steps, c.anotherTakesThePath ? "rename: named;rename: moved another file;"
                                           : "rename: named;")
        << c.name;
    EXPECT_TRUE(CloseHandle(file)) << c.name;
    fs::remove_all(dir);
  }
  SetLayerStepHook(nullptr);
}

// The same, under the batch's end: a new list put at the list's path as
// the batch moves its list aside is moved in its stead, and yet another
// takes the path before the move back. The new list stays under the
// batch's own aside name, where nothing else could be: the batch says where
// it is and that it has not run, and ends as a batch whose list is not
// deleted.
TEST(LayerStepsTest, ANewListLeftUnderTheAsideNameByAMoveNotUndoneIsReported) {
  fs::path dir = MakeTempDir();
  fs::path windows = dir / "windows", list = dir / "list.lst", old = dir / "old.lst";
  fs::create_directory(windows);
  fs::copy_file(STAND_IN_UNINSTALLER_PATH, windows / "Dolm0411.exe");
  setenv("WINDIR", windows.c_str(), 1);
  WriteBytes(list, "one\r\n");
  actAtStep = [&](const std::string &step) {
    if (step == "rename: named" && fs::exists(list)) {
      fs::rename(list, old);
      WriteBytes(list, "new.log\r\n");
    }
    if (step == "rename: moved another file") WriteBytes(list, "yet another.log\r\n");
  };
  SetLayerStepHook(ActAtStep);
  testing::internal::CaptureStderr();
  BatchOutcome outcome = RunBatchOn(list.string());
  std::string err = testing::internal::GetCapturedStderr();
  SetLayerStepHook(nullptr);
  actAtStep = nullptr;

  EXPECT_EQ(outcome, OUTCOME_RAN_BUT_KEPT) << err;
  fs::path aside;
  for (const auto &item : fs::directory_iterator(dir))
    if (item.path().filename().string().rfind("batchuninst-", 0) == 0) aside = item.path();
  EXPECT_EQ(BytesAt(aside), "new.log\r\n");
  EXPECT_EQ(err, "The uninstall list " + list.string() +
                     " was replaced during the batch, and the new list was moved aside in its "
                     "stead and could not be put back; it is left as " +
                     aside.string() +
                     ", and has not run; the one that ran, moved away rather than deleted, is not "
                     "deleted where it is now:\n" +
                     "Another file took the name of the file to move, was moved in its place, "
                     "and could not be moved back.\n");
  EXPECT_EQ(BytesAt(list), "yet another.log\r\n");
  EXPECT_EQ(BytesAt(old), "one\r\n") << "the list that ran, moved away by the test";
  fs::remove_all(dir);
}

}  // namespace
