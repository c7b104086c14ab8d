// Files onto file descriptors: opening (open(2), never waiting on a FIFO)
// and opening again (/proc/self/fd), reading, writing, the file pointer,
// ending and flushing (ftruncate, fsync), size, type and information
// (fstat, statx), and the standard output and standard error handles. A
// file's names, moves, deletions and attributes are in names.cpp, its locks
// in locks.cpp.
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "faults.h"
#include "handles.h"

// The open(2) flags for a CreateFileW access and disposition, or -1 for
// what the layer does not model.
static int OpenFlagsFor(DWORD access, DWORD disposition) {
  const DWORD namingAccess = DELETE | FILE_READ_ATTRIBUTES;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer. A handle
  // that only names the file needs no right to read it, and looking at its
  // attributes needs no more than the file's data access.
  DWORD dataAccess = access & ~FILE_READ_ATTRIBUTES;
  if (access == GENERIC_READ && disposition == OPEN_EXISTING)
    return O_RDONLY | O_NOCTTY | O_NONBLOCK;
  if (dataAccess == FILE_APPEND_DATA && disposition == OPEN_EXISTING)
    return O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK;
  if (dataAccess == (FILE_APPEND_DATA | FILE_READ_DATA) && disposition == OPEN_EXISTING)
    return O_RDWR | O_APPEND | O_NOCTTY | O_NONBLOCK;
  if (dataAccess == (FILE_APPEND_DATA | DELETE) && disposition == CREATE_NEW)
    return O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK;
  if ((access & ~DELETE) == (GENERIC_READ | GENERIC_WRITE) && disposition == OPEN_ALWAYS)
    return O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK;
  if (access != 0 && (access & ~namingAccess) == 0 && disposition == OPEN_EXISTING) return O_PATH;
  return -1;
}

// Whether the path is a symbolic link that leads nowhere.
static bool IsLinkToNothing(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
         stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// Opens the file; with O_CREAT, *existed tells whether it was there
// already, as Windows tells it for OPEN_ALWAYS. A file made or deleted by
// someone else between the two tries sends the open round again. With
// O_EXCL, a link that leads nowhere is refused as not modelled: Windows
// would make the file it leads to, which POSIX makes only without O_EXCL,
// and then cannot tell that it made it.
static int OpenNamed(const std::string &path, int openFlags, bool *existed) {
  *existed = false;
  if (!(openFlags & O_CREAT)) return open(path.c_str(), openFlags);
  if (openFlags & O_EXCL) {
    int fd = open(path.c_str(), openFlags, 0666);
    if (fd < 0 && errno == EEXIST) errno = IsLinkToNothing(path) ? ENOTSUP : EEXIST;
    return fd;
  }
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

// A process started with a standard stream closed would get its number
// for a file: the C runtime's writes to that stream would land in it. A
// Windows file handle is never a standard stream, so such a descriptor is
// moved above them; -1, with errno set and nothing left open, when it
// cannot be.
static int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  close(fd);
  errno = error;
  return moved;
}

HANDLE OpenFileNamed(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE templateFile) {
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
  fd = AboveStandardStreams(fd);
  if (fd < 0) {
    SetLastError(errno);
    return INVALID_HANDLE_VALUE;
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

HANDLE WINAPI ReOpenFile(HANDLE original, DWORD access, DWORD, DWORD flags) {
  LayerCall call("ReOpenFile");
  if (call.Fails()) return INVALID_HANDLE_VALUE;
  StandInObject *object = ToStandInObject(original, STAND_IN_FILE);
  if (!object) return INVALID_HANDLE_VALUE;
  if ((access & ~FILE_READ_ATTRIBUTES) != FILE_APPEND_DATA || flags != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // The descriptor's entry in /proc opens the file it holds, whatever its
  // name is now, or whether it has one.
  char held[64];
  snprintf(held, sizeof held, "/proc/self/fd/%d", object->fd);
  int fd = AboveStandardStreams(open(held, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) {
    SetLastError(errno);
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
