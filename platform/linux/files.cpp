// Files onto file descriptors: opening, reading, writing, looking at,
// locking (open-file-description locks), moving and deleting through a
// handle (through /proc/self/fd and renameat2), standard output and
// standard error, and attributes.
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
  if ((access & ~DELETE) == (GENERIC_READ | GENERIC_WRITE) && disposition == OPEN_ALWAYS)
    return O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK;
  if (access != 0 && (access & ~namingAccess) == 0 && disposition == OPEN_EXISTING) return O_PATH;
  return -1;
}

// Opens the file; with O_CREAT, *existed tells whether it was there
// already, as Windows tells it for OPEN_ALWAYS. A file made or deleted by
// someone else between the two tries sends the open round again.
static int OpenNamed(const std::string &path, int openFlags, bool *existed) {
  *existed = false;
  if (!(openFlags & O_CREAT)) return open(path.c_str(), openFlags);
  for (int tries = 0; tries < 8; ++tries) {
    int fd = open(path.c_str(), openFlags | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    fd = open(path.c_str(), openFlags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT) {
      *existed = fd >= 0;
      return fd;
    }
  }
  // A link that leads nowhere stands at the path: the file it leads to is made.
  return open(path.c_str(), openFlags, 0666);
}

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  LayerCall call("CreateFileA");
  if (call.Fails()) return INVALID_HANDLE_VALUE;
  int openFlags = OpenFlagsFor(access, disposition);
  if (openFlags < 0 || security || templateFile || (flags != 0 && flags != FILE_ATTRIBUTE_NORMAL)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // Handles made without security attributes are not inherited by children.
  bool existed = false;
  int fd = OpenNamed(AsPosixPath(path), openFlags | O_CLOEXEC, &existed);
  if (fd < 0) {
    // Windows refuses to open a folder for writing with access denied.
    SetLastError(errno == EISDIR ? EACCES : errno);
    return INVALID_HANDLE_VALUE;
  }
  // A process started with a standard stream closed would get its number
  // for the file: the C runtime's writes to that stream would land in it.
  // A Windows file handle is never a standard stream.
  if (fd <= 2) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int error = errno;
    close(fd);
    if (moved < 0) {
      SetLastError(static_cast<DWORD>(error));
      return INVALID_HANDLE_VALUE;
    }
    fd = moved;
  }
  BOOL reading = (openFlags & O_ACCMODE) == O_RDONLY && !(openFlags & O_PATH);
  BOOL writing = (openFlags & O_ACCMODE) != O_RDONLY;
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
  SetLastError(existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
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
  LayerCall call("GetFileType");
  if (call.Fails()) return FILE_TYPE_UNKNOWN;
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
  LayerCall call("GetFileSize");
  if (call.Fails()) return INVALID_FILE_SIZE;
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
  LayerCall call("GetFileInformationByHandle");
  if (call.Fails()) return FALSE;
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
  LayerCall call("ReadFile");
  if (call.Fails()) return FALSE;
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
  LayerCall call("WriteFile");
  if (call.Fails()) return FALSE;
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

// The standard handles are made once, as the process starts, so that a
// descriptor 1 or 2 that was closed then and later reused for a file the
// tool opens is never taken for a standard stream.
static HANDLE MakeStandardHandle(int fd) {
  return fcntl(fd, F_GETFD) >= 0 ? MakeHandle(new StandInObject{STAND_IN_FILE, fd, 0, FALSE, 0})
                                 : nullptr;
}
static HANDLE standardOutputHandle = MakeStandardHandle(1);
static HANDLE standardErrorHandle = MakeStandardHandle(2);

HANDLE WINAPI GetStdHandle(DWORD standardHandle) {
  LayerCall call("GetStdHandle");
  if (call.Fails()) return INVALID_HANDLE_VALUE;
  if (standardHandle == STD_OUTPUT_HANDLE) return standardOutputHandle;
  if (standardHandle == STD_ERROR_HANDLE) return standardErrorHandle;
  SetLastError(ERROR_NOT_SUPPORTED);
  return INVALID_HANDLE_VALUE;
}

BOOL WINAPI DeleteFileA(LPCSTR path) {
  LayerCall call("DeleteFileA");
  if (call.Fails()) return FALSE;
  return DeleteUnlessReadOnly(AsPosixPath(path).c_str());
}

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

// Windows' moves from the current position and from the end.
static const DWORD FILE_CURRENT_METHOD = 1;
static const DWORD FILE_END_METHOD = 2;

BOOL WINAPI SetEndOfFile(HANDLE file) {
  LayerCall call("SetEndOfFile");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  off_t position = lseek(object->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(object->fd, position) != 0) {
    SetLastError(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file) {
  LayerCall call("FlushFileBuffers");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  if (fsync(object->fd) != 0) {
    SetLastError(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  LayerCall call("SetFilePointer");
  if (call.Fails()) return INVALID_SET_FILE_POINTER;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return INVALID_SET_FILE_POINTER;
  // Only a move to a position from the file's start is modelled; Windows
  // knows two other methods, and no more.
  if (method != FILE_BEGIN) {
    bool windowsMethod = method == FILE_CURRENT_METHOD || method == FILE_END_METHOD;
    SetLastError(windowsMethod ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // With distanceHigh the distance has 64 bits, its high half there.
  int64_t position = distanceHigh
                         ? static_cast<int64_t>(
                               (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                               static_cast<uint32_t>(distance))
                         : distance;
  // Windows refuses a position before the file's start too.
  if (position < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(object->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    SetLastError(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  // A position whose low half looks like the failure value is told apart
  // by the last error, as on Windows.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(position);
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

// The flags that Windows knows: how the name is spelled and which volume
// name leads it. Only a normalized name behind a DOS volume name is
// modelled.
static const DWORD FINAL_PATH_FLAGS = 0xF;

DWORD WINAPI GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD size, DWORD flags) {
  LayerCall call("GetFinalPathNameByHandleA");
  if (call.Fails()) return 0;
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

BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                         LPVOID info, DWORD size) {
  LayerCall call("GetFileInformationByHandleEx");
  if (call.Fails()) return FALSE;
  // Windows knows many more classes; only the standard one is modelled.
  if (infoClass != FileStandardInfo) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!info || size < sizeof(FILE_STANDARD_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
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

namespace {

// Where a lock's exclusivity is noted: POSIX grants readers shared locks
// only, so an exclusive lock holds its range and, as a note that it is
// exclusive, the same range this far on. Ranges end before it.
const uint64_t EXCLUSIVE_NOTE_DISTANCE = 1ull << 62;

// The range that the OVERLAPPED record and lengths give; NO_ERROR, or the
// error for a range that is refused.
DWORD RangeOfLock(LPOVERLAPPED overlapped, DWORD lengthLow, DWORD lengthHigh, struct flock *range) {
  if (!overlapped) return ERROR_INVALID_PARAMETER;
  uint64_t start = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  uint64_t length = (static_cast<uint64_t>(lengthHigh) << 32) | lengthLow;
  // Windows takes empty ranges and ranges up to 2^64; neither is modelled.
  if (length == 0 || start >= EXCLUSIVE_NOTE_DISTANCE || length > EXCLUSIVE_NOTE_DISTANCE - start)
    return ERROR_NOT_SUPPORTED;
  *range = {};
  range->l_whence = SEEK_SET;
  range->l_start = static_cast<off_t>(start);
  range->l_len = static_cast<off_t>(length);
  return NO_ERROR;
}

// Where the exclusivity of a lock on the range is noted.
struct flock ExclusiveNoteOf(const struct flock &range) {
  struct flock note = range;
  note.l_start += static_cast<off_t>(EXCLUSIVE_NOTE_DISTANCE);
  return note;
}

// Whether a lock of another open file touches the range.
bool IsRangeLockedElsewhere(int fd, const struct flock &range) {
  struct flock probe = range;
  probe.l_type = F_WRLCK;
  probe.l_pid = 0;
  return fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// Takes or lets go of a lock of this open file on the range; 0 or errno.
int SetRangeLock(int fd, struct flock range, short type) {
  range.l_type = type;
  return fcntl(fd, F_OFD_SETLK, &range) == 0 ? 0 : errno;
}

// The error for a lock that could not be taken: held by another open file,
// or something else.
DWORD LockError(int error) {
  return error == EAGAIN || error == EACCES ? ERROR_LOCK_VIOLATION : static_cast<DWORD>(error);
}

// An exclusive lock: the range and its note, where no other open file holds
// a lock on the range. Another exclusive locker that looked at the same
// moment holds its own shared locks now too: both give way rather than
// both going on.
DWORD LockExclusively(int fd, const struct flock &range) {
  struct flock note = ExclusiveNoteOf(range);
  if (IsRangeLockedElsewhere(fd, range)) return ERROR_LOCK_VIOLATION;
  if (int error = SetRangeLock(fd, range, F_RDLCK)) return LockError(error);
  if (int error = SetRangeLock(fd, note, F_RDLCK)) {
    SetRangeLock(fd, range, F_UNLCK);
    return LockError(error);
  }
  if (IsRangeLockedElsewhere(fd, range)) {
    SetRangeLock(fd, note, F_UNLCK);
    SetRangeLock(fd, range, F_UNLCK);
    return ERROR_LOCK_VIOLATION;
  }
  return NO_ERROR;
}

// A shared lock: the range, where no other open file has noted an exclusive
// lock on it, looked at again once taken, as an exclusive locker does.
DWORD LockShared(int fd, const struct flock &range) {
  struct flock note = ExclusiveNoteOf(range);
  if (IsRangeLockedElsewhere(fd, note)) return ERROR_LOCK_VIOLATION;
  if (int error = SetRangeLock(fd, range, F_RDLCK)) return LockError(error);
  if (IsRangeLockedElsewhere(fd, note)) {
    SetRangeLock(fd, range, F_UNLCK);
    return ERROR_LOCK_VIOLATION;
  }
  return NO_ERROR;
}

}  // namespace

BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow,
                       DWORD lengthHigh, LPOVERLAPPED overlapped) {
  LayerCall call("LockFileEx");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  if (reserved != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct flock range;
  DWORD error = RangeOfLock(overlapped, lengthLow, lengthHigh, &range);
  // A lock that waits for its range to be free is not modelled.
  if (error == NO_ERROR && !(flags & LOCKFILE_FAIL_IMMEDIATELY)) error = ERROR_NOT_SUPPORTED;
  if (error == NO_ERROR)
    error = flags & LOCKFILE_EXCLUSIVE_LOCK ? LockExclusively(object->fd, range)
                                            : LockShared(object->fd, range);
  if (error != NO_ERROR) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                         LPOVERLAPPED overlapped) {
  LayerCall call("UnlockFileEx");
  if (call.Fails()) return FALSE;
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  if (reserved != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct flock range;
  DWORD error = RangeOfLock(overlapped, lengthLow, lengthHigh, &range);
  if (error != NO_ERROR) {
    SetLastError(error);
    return FALSE;
  }
  // The note of an exclusive lock goes with it.
  int unlockError = SetRangeLock(object->fd, ExclusiveNoteOf(range), F_UNLCK);
  if (unlockError == 0) unlockError = SetRangeLock(object->fd, range, F_UNLCK);
  if (unlockError != 0) {
    SetLastError(static_cast<DWORD>(unlockError));
    return FALSE;
  }
  return TRUE;
}
