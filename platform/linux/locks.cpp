// Byte-range locks onto open-file-description locks (F_OFD_SETLK), held by
// the open file as Windows locks are held by the handle: LockFileEx and
// UnlockFileEx. POSIX grants exclusive locks only to writers, so an
// exclusive lock on a file opened for reading is a shared lock noted as
// exclusive by a second shared lock far beyond its range.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>

#include "faults.h"
#include "handles.h"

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

BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                       LPOVERLAPPED overlapped) {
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
