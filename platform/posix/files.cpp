#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handles.h"

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD disposition, DWORD, HANDLE) {
  if (access != GENERIC_READ || disposition != OPEN_EXISTING) {
    SetLastError(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  // Handles made without security attributes are not inherited by children.
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    SetLastError(errno);
    return INVALID_HANDLE_VALUE;
  }
  // Windows refuses to open a directory as a file, with access denied;
  // POSIX opens it for reading.
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0)
    error = errno;
  else if (S_ISDIR(status.st_mode))
    error = EACCES;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  if (error != 0) {
    SetLastError(static_cast<DWORD>(error));
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return new StandInObject{STAND_IN_FILE, fd, 0, FALSE, 0};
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

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  struct stat status;
  if (!StatFile(file, &status)) return FALSE;
  uint64_t device = static_cast<uint64_t>(status.st_dev);
  uint64_t index = static_cast<uint64_t>(status.st_ino);
  uint64_t size = static_cast<uint64_t>(status.st_size);
  information->dwFileAttributes =
      S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  information->ftCreationTime = ToFileTime(status.st_ctim);  // POSIX keeps no creation time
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
                     LPOVERLAPPED) {
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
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

BOOL WINAPI DeleteFileA(LPCSTR path) {
  if (unlink(path) != 0) {
    SetLastError(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR path) {
  struct stat status;
  if (stat(path, &status) != 0) {
    SetLastError(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

// An exclusive lock, or a shared one; the range is not looked at.
BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD, DWORD, LPOVERLAPPED) {
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  int operation = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH;
  if (flags & LOCKFILE_FAIL_IMMEDIATELY) operation |= LOCK_NB;
  while (flock(object->fd, operation) != 0) {
    if (errno == EINTR) continue;
    SetLastError(errno);  // a lock held elsewhere: EWOULDBLOCK, the layer's ERROR_LOCK_VIOLATION
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI UnlockFileEx(HANDLE file, DWORD, DWORD, DWORD, LPOVERLAPPED) {
  StandInObject *object = ToStandInObject(file, STAND_IN_FILE);
  if (!object) return FALSE;
  if (flock(object->fd, LOCK_UN) != 0) {
    SetLastError(errno);
    return FALSE;
  }
  return TRUE;
}
