// A file's names onto /proc/self/fd, renameat2, unlink and lstat: the name
// of the file behind a handle (GetFinalPathNameByHandleW's narrow form),
// moving and deleting a file through its handle
// (SetFileInformationByHandle), deleting a file by its path (DeleteFileW's
// narrow form) and its attributes (GetFileAttributesA).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "faults.h"
#include "files.h"
#include "handles.h"

namespace {

// A file that nobody may write is what Windows calls read-only.
bool IsReadOnly(const struct stat &status) {
  return !S_ISDIR(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Windows refuses to delete a read-only file; POSIX asks only about the
// folder. A symbolic link is deleted whatever it leads to, as on Windows.
bool DeleteUnlessReadOnly(const char *path) {
  struct stat status;
  if (lstat(path, &status) != 0) {
    SetLastError(errno);
    return false;
  }
  if (IsReadOnly(status) && !S_ISLNK(status.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (unlink(path) != 0) {
    SetLastError(errno);
    return false;
  }
  return true;
}

}  // namespace

// Windows takes a backslash in a path for a separator, as it takes a slash.
std::string AsPosixPath(LPCSTR path) {
  std::string posixPath = path;
  for (char &c : posixPath)
    if (c == '\\') c = '/';
  return posixPath;
}

DWORD AttributesOf(const struct stat &status) {
  if (S_ISLNK(status.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return IsReadOnly(status) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileNamed(LPCSTR path) { return DeleteUnlessReadOnly(AsPosixPath(path).c_str()); }

DWORD WINAPI GetFileAttributesA(LPCSTR path) {
  LayerCall call("GetFileAttributesA");
  if (call.Fails()) return INVALID_FILE_ATTRIBUTES;
  struct stat status;
  if (lstat(AsPosixPath(path).c_str(), &status) != 0) {
    SetLastError(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(status);
}

namespace {

// The path of the file behind the descriptor as the kernel names it now;
// false, with the last error set, when it has no name any more.
bool NameOfFile(int fd, std::string *path) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[PATH_MAX + 16];
  ssize_t length = readlink(link, name, sizeof name - 1);
  if (length < 0) {
    SetLastError(errno);
    return false;
  }
  path->assign(name, static_cast<size_t>(length));
  static const std::string DELETED = " (deleted)";
  if (path->size() >= DELETED.size() &&
      path->compare(path->size() - DELETED.size(), DELETED.size(), DELETED) == 0) {
    SetLastError(ENOENT);
    return false;
  }
  return true;
}

// Whether the path, not followed if it is a link, names the file behind
// the descriptor.
bool NamesFile(const std::string &path, int fd) {
  struct stat named, held;
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

BOOL RenameFile(int fd, const FILE_RENAME_INFO *info, DWORD size) {
  if (!info || size < sizeof(FILE_RENAME_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A name relative to a folder's handle is not modelled.
  if (info->RootDirectory) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (info->FileNameLength == 0 ||
      info->FileNameLength > size - offsetof(FILE_RENAME_INFO, FileName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int wideLength = static_cast<int>(info->FileNameLength / sizeof(WCHAR));
  std::string target(static_cast<size_t>(wideLength) * 3, '\0');
  int length = WideCharToMultiByte(CP_UTF8, 0, info->FileName, wideLength, target.data(),
                                   static_cast<int>(target.size()), nullptr, nullptr);
  if (length <= 0) return FALSE;
  target.resize(static_cast<size_t>(length));
  std::string current;
  if (!NameOfFile(fd, &current)) return FALSE;
  AtLayerStep("rename: named");
  unsigned flags = info->ReplaceIfExists ? 0 : RENAME_NOREPLACE;
  if (renameat2(AT_FDCWD, current.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
    SetLastError(static_cast<DWORD>(errno));
    return FALSE;
  }
  // Someone else's file put at the path since it was named is moved back.
  // Where that fails too (a file put at the path again meanwhile, say), it
  // stays where it was moved, and the caller is told so.
  if (!NamesFile(target, fd)) {
    AtLayerStep("rename: moved another file");
    bool undone =
        renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, current.c_str(), RENAME_NOREPLACE) == 0;
    SetLastError(undone ? ERROR_FILE_NOT_FOUND : ERROR_MOVE_NOT_UNDONE);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileByHandle(int fd) {
  std::string current;
  if (!NameOfFile(fd, &current)) return FALSE;
  if (!NamesFile(current, fd)) {
    SetLastError(ENOENT);
    return FALSE;
  }
  return DeleteUnlessReadOnly(current.c_str());
}

}  // namespace

// The flags that Windows knows: how the name is spelled and which volume
// name leads it. Only a normalized name behind a DOS volume name is
// modelled.
static const DWORD FINAL_PATH_FLAGS = 0xF;

DWORD FinalPathOfHandle(HANDLE file, LPSTR path, DWORD size, DWORD flags) {
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return 0;
  if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) {
    SetLastError((flags & ~FINAL_PATH_FLAGS) == 0 ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name;
  if (!NameOfFile(object->fd, &name)) return 0;
  // Too small a buffer: the size needed, zero included, as on Windows.
  if (name.size() >= size) return static_cast<DWORD>(name.size() + 1);
  memcpy(path, name.c_str(), name.size() + 1);
  return static_cast<DWORD>(name.size());
}

BOOL WINAPI SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                       LPVOID info, DWORD size) {
  LayerCall call("SetFileInformationByHandle");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  if (infoClass == FileRenameInfo)
    return RenameFile(object->fd, static_cast<const FILE_RENAME_INFO *>(info), size);
  if (infoClass == FileDispositionInfo) {
    if (!info || size < sizeof(FILE_DISPOSITION_INFO)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Windows would only mark the file; taking the mark back is not modelled.
    if (!static_cast<const FILE_DISPOSITION_INFO *>(info)->DeleteFile) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    return DeleteFileByHandle(object->fd);
  }
  // Windows sets many more classes; only renaming and deleting are modelled.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
