// The layer's test build held at steps inside its calls, where another
// process could act between two of the call's system calls: the test acts
// there itself, and holds the call's result against Windows' contract.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <functional>
#include <string>

#include "faults.h"
#include "test_support.h"

namespace {

std::basic_string<WCHAR> Wide(const std::string &utf8) {
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::basic_string<WCHAR> wide(static_cast<size_t>(size), 0);
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], size);
  wide.pop_back();
  return wide;
}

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

}  // namespace
