// Files onto file descriptors: opening, reading, writing, looking at,
// locking (open-file-description locks), moving and deleting through a
// handle (through /proc/self/fd and renameat2), standard error, and
// attributes.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "faults.h"
#include "handles.h"

namespace {

// A file that nobody may write is what Windows calls read-only.
bool IsReadOnly(const struct stat &status) {
  return !S_ISDIR(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

DWORD AttributesOf(const struct stat &status) {
  if (S_ISLNK(status.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return IsReadOnly(status) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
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

// Windows takes a backslash in a path for a separator, as it takes a slash.
std::string AsPosixPath(LPCSTR path) {
  std::string posixPath = path;
  for (char &c : posixPath)
    if (c == '\\') c = '/';
  return posixPath;
}

}  // namespace

// The open(2) flags for a CreateFileA access and disposition, or -1 for
// what the layer does not model.
static int OpenFlagsFor(DWORD access, DWORD disposition) {
  const DWORD namingAccess = DELETE | FILE_READ_ATTRIBUTES;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer. A handle
  // that only names the file needs no right to read it.
  if (access == GENERIC_READ && disposition == OPEN_EXISTING)
    return O_RDONLY | O_NOCTTY | O_NONBLOCK;
  if (access == FILE_APPEND_DATA && disposition == OPEN_ALWAYS)
    return O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK;
  if (access != 0 && (access & ~namingAccess) == 0 && disposition == OPEN_EXISTING) return O_PATH;
  return -1;
}

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (InjectFault("CreateFileA")) return INVALID_HANDLE_VALUE;
  int openFlags = OpenFlagsFor(access, disposition);
  if (openFlags < 0 || security || templateFile || (flags != 0 && flags != FILE_ATTRIBUTE_NORMAL)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // Handles made without security attributes are not inherited by children.
  int fd = open(AsPosixPath(path).c_str(), openFlags | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Windows refuses to open a folder for writing with access denied.
    SetLastError(errno == EISDIR ? EACCES : errno);
    return INVALID_HANDLE_VALUE;
  }
  BOOL reading = (openFlags & O_ACCMODE) == O_RDONLY && !(openFlags & O_PATH);
  BOOL writing = (openFlags & O_ACCMODE) == O_WRONLY;
  // Windows refuses to open a directory as a file, with access denied;
  // POSIX opens it for reading.
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0)
    error = errno;
  else if (S_ISDIR(status.st_mode))
    error = EACCES;
  else if ((reading || writing) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  if (error != 0) {
    SetLastError(static_cast<DWORD>(error));
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return MakeHandle(new StandInObject{STAND_IN_FILE, fd, 0, FALSE, 0});
}

// The status of the file behind a handle; FALSE, with the last error set,
// when there is none.
static BOOL StatFile(HANDLE file, struct stat *status) {
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  if (fstat(object->fd, status) != 0) {
    SetLastError(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFileType(HANDLE file) {
  struct stat status;
  if (!StatFile(file, &status)) return FILE_TYPE_UNKNOWN;
  SetLastError(NO_ERROR);
  if (S_ISREG(status.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(status.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FILE_TYPE_PIPE;
  // A block device has no size of its own to fstat, unlike a Windows disk file.
  return FILE_TYPE_UNKNOWN;
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  if (InjectFault("GetFileSize")) return INVALID_FILE_SIZE;
  struct stat status;
  if (!StatFile(file, &status)) return INVALID_FILE_SIZE;
  uint64_t size = static_cast<uint64_t>(status.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  // A size whose low half looks like the failure value is told apart by the
  // last error, as on Windows.
  if (static_cast<DWORD>(size) == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return static_cast<DWORD>(size);
}

// FILETIME counts 100-nanosecond steps from 1601; time_t seconds from 1970.
static FILETIME ToFileTime(const struct timespec &time) {
  const uint64_t secondsFrom1601To1970 = 11644473600ull;
  uint64_t steps = (static_cast<uint64_t>(time.tv_sec) + secondsFrom1601To1970) * 10000000ull +
                   static_cast<uint64_t>(time.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}

// The file's birth time where the file system keeps one; zero, which
// FILETIME has for "not known", where it does not.
static FILETIME CreationTime(HANDLE file) {
  struct statx extended;
  int fd = static_cast<StandInObject *>(file)->fd;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &extended) != 0 ||
      !(extended.stx_mask & STATX_BTIME))
    return FILETIME{0, 0};
  struct timespec birth = {static_cast<time_t>(extended.stx_btime.tv_sec),
                           static_cast<long>(extended.stx_btime.tv_nsec)};
  return ToFileTime(birth);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  if (InjectFault("GetFileInformationByHandle")) return FALSE;
  struct stat status;
  if (!StatFile(file, &status)) return FALSE;
  uint64_t device = static_cast<uint64_t>(status.st_dev);
  uint64_t index = static_cast<uint64_t>(status.st_ino);
  uint64_t size = static_cast<uint64_t>(status.st_size);
  information->dwFileAttributes = AttributesOf(status);
  information->ftCreationTime = CreationTime(file);
  information->ftLastAccessTime = ToFileTime(status.st_atim);
  information->ftLastWriteTime = ToFileTime(status.st_mtim);
  information->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(status.st_nlink);
  information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  information->nFileIndexLow = static_cast<DWORD>(index);
  return TRUE;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped) {
  if (InjectFault("ReadFile")) return FALSE;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  // Reads at a position given in an OVERLAPPED record are not modelled.
  if (overlapped || !bytesRead) {
    SetLastError(overlapped ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A file read on Windows delivers everything up to the end of the file;
  // POSIX may hand it out in parts.
  char *next = static_cast<char *>(buffer);
  DWORD delivered = 0;
  while (delivered < bytesToRead) {
    ssize_t got = read(object->fd, next + delivered, bytesToRead - delivered);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastError(errno);
      return FALSE;
    }
    if (got == 0) break;
    delivered += static_cast<DWORD>(got);
  }
  *bytesRead = delivered;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped) {
  if (InjectFault("WriteFile")) return FALSE;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  if (overlapped || !bytesWritten) {
    SetLastError(overlapped ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A synchronous write on Windows takes every byte or fails; POSIX may take
  // part of them, from a pipe that is nearly full, say.
  const char *next = static_cast<const char *>(buffer);
  DWORD written = 0;
  while (written < bytesToWrite) {
    ssize_t put = write(object->fd, next + written, bytesToWrite - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      *bytesWritten = written;
      SetLastError(errno);
      return FALSE;
    }
    written += static_cast<DWORD>(put);
  }
  *bytesWritten = written;
  return TRUE;
}

// The standard-error handle is made once, as the process starts, so that a
// descriptor 2 that was closed then and later reused for a file the tool
// opens is never taken for standard error.
static HANDLE standardErrorHandle =
    fcntl(2, F_GETFD) >= 0 ? MakeHandle(new StandInObject{STAND_IN_FILE, 2, 0, FALSE, 0})
                           : nullptr;

HANDLE WINAPI GetStdHandle(DWORD standardHandle) {
  if (standardHandle != STD_ERROR_HANDLE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  return standardErrorHandle;
}

BOOL WINAPI DeleteFileA(LPCSTR path) { return DeleteUnlessReadOnly(AsPosixPath(path).c_str()); }

DWORD WINAPI GetFileAttributesA(LPCSTR path) {
  struct stat status;
  if (lstat(AsPosixPath(path).c_str(), &status) != 0) {
    SetLastError(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(status);
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return INVALID_SET_FILE_POINTER;
  if (method != FILE_BEGIN || distance < 0 || (distanceHigh && *distanceHigh != 0)) {
    SetLastError(EINVAL);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(object->fd, distance, SEEK_SET) < 0) {
    SetLastError(errno);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(distance);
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
  if (info->RootDirectory || size < sizeof(FILE_RENAME_INFO) || info->FileNameLength == 0 ||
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
  unsigned flags = info->ReplaceIfExists ? 0 : RENAME_NOREPLACE;
  if (renameat2(AT_FDCWD, current.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
    SetLastError(static_cast<DWORD>(errno));
    return FALSE;
  }
  // Someone else's file put at the path since it was named is moved back.
  if (!NamesFile(target, fd)) {
    renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, current.c_str(), RENAME_NOREPLACE);
    SetLastError(ENOENT);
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

DWORD WINAPI GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD size, DWORD flags) {
  if (InjectFault("GetFinalPathNameByHandleA")) return 0;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return 0;
  if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) {
    SetLastError(EINVAL);
    return 0;
  }
  std::string name;
  if (!NameOfFile(object->fd, &name)) return 0;
  // Too small a buffer: the size needed, zero included, as on Windows.
  if (name.size() >= size) return static_cast<DWORD>(name.size() + 1);
  memcpy(path, name.c_str(), name.size() + 1);
  return static_cast<DWORD>(name.size());
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                         LPVOID info, DWORD size) {
  if (infoClass != FileStandardInfo || size < sizeof(FILE_STANDARD_INFO)) {
    SetLastError(EINVAL);
    return FALSE;
  }
  struct stat status;
  if (!StatFile(file, &status)) return FALSE;
  FILE_STANDARD_INFO *standard = static_cast<FILE_STANDARD_INFO *>(info);
  standard->AllocationSize = static_cast<LONGLONG>(status.st_blocks) * 512;
  standard->EndOfFile = static_cast<LONGLONG>(status.st_size);
  standard->NumberOfLinks = static_cast<DWORD>(status.st_nlink);
  standard->DeletePending = status.st_nlink == 0;
  standard->Directory = S_ISDIR(status.st_mode);
  return TRUE;
}

BOOL WINAPI SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                       LPVOID info, DWORD size) {
  if (InjectFault("SetFileInformationByHandle")) return FALSE;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  if (infoClass == FileRenameInfo)
    return RenameFile(object->fd, static_cast<const FILE_RENAME_INFO *>(info), size);
  if (infoClass == FileDispositionInfo && size >= sizeof(FILE_DISPOSITION_INFO)) {
    // Windows would only mark the file; taking the mark back is not modelled.
    if (!static_cast<const FILE_DISPOSITION_INFO *>(info)->DeleteFile) {
      SetLastError(ENOTSUP);
      return FALSE;
    }
    return DeleteFileByHandle(object->fd);
  }
  SetLastError(EINVAL);
  return FALSE;
}

namespace {

// The lock on the range that the OVERLAPPED record and lengths give.
bool RangeOfLock(LPOVERLAPPED overlapped, DWORD lengthLow, DWORD lengthHigh, struct flock *range) {
  uint64_t start = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  uint64_t length = (static_cast<uint64_t>(lengthHigh) << 32) | lengthLow;
  if (length == 0 || start > INT64_MAX || length > INT64_MAX - start) return false;
  *range = {};
  range->l_whence = SEEK_SET;
  range->l_start = static_cast<off_t>(start);
  range->l_len = static_cast<off_t>(length);
  return true;
}

// Whether a lock of another open file touches the range.
bool IsRangeLockedElsewhere(int fd, const struct flock &range) {
  struct flock probe = range;
  probe.l_type = F_WRLCK;
  probe.l_pid = 0;
  return fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

}  // namespace

BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow,
                       DWORD lengthHigh, LPOVERLAPPED overlapped) {
  if (InjectFault("LockFileEx")) return FALSE;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  if (reserved != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct flock range;
  if (!overlapped || !RangeOfLock(overlapped, lengthLow, lengthHigh, &range)) {
    SetLastError(EINVAL);
    return FALSE;
  }
  if (!(flags & LOCKFILE_FAIL_IMMEDIATELY)) {
    SetLastError(ENOTSUP);
    return FALSE;
  }
  bool exclusive = flags & LOCKFILE_EXCLUSIVE_LOCK;
  if (exclusive && IsRangeLockedElsewhere(object->fd, range)) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return FALSE;
  }
  range.l_type = F_RDLCK;
  if (fcntl(object->fd, F_OFD_SETLK, &range) != 0) {
    bool held = errno == EAGAIN || errno == EACCES;
    SetLastError(held ? ERROR_LOCK_VIOLATION : static_cast<DWORD>(errno));
    return FALSE;
  }
  // Another exclusive locker that looked at the same moment holds its
  // shared lock now too: both give way rather than both going on.
  if (exclusive && IsRangeLockedElsewhere(object->fd, range)) {
    range.l_type = F_UNLCK;
    fcntl(object->fd, F_OFD_SETLK, &range);
    SetLastError(ERROR_LOCK_VIOLATION);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI UnlockFileEx(HANDLE file, DWORD, DWORD lengthLow, DWORD lengthHigh,
                         LPOVERLAPPED overlapped) {
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  struct flock range;
  if (!overlapped || !RangeOfLock(overlapped, lengthLow, lengthHigh, &range)) {
    SetLastError(EINVAL);
    return FALSE;
  }
  range.l_type = F_UNLCK;
  if (fcntl(object->fd, F_OFD_SETLK, &range) != 0) {
    SetLastError(errno);
    return FALSE;
  }
  return TRUE;
}
