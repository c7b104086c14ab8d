#include <stdint.h>
#include <string.h>

#include "batchuninst.h"

// The old end-of-file mark that some editors still write.
static const char END_OF_FILE_MARK = 0x1A;

// Reads the whole file into one locked block; null after reporting why not.
static LPCSTR ReadIntoBlock(HANDLE file, LPCSTR listPath, HANDLE log, DWORD size,
                            LPDWORD bytesRead) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  LPSTR list = memory ? static_cast<LPSTR>(GlobalLock(memory)) : nullptr;
  if (!list) {
    ReportSystemError(log, GetLastError(),
                      "The uninstall list %s (%lu bytes) does not fit in memory; nothing is run "
                      "and the list is kept:",
                      listPath, static_cast<unsigned long>(size));
    if (memory) GlobalFree(memory);
    return nullptr;
  }
  if (!ReadFile(file, list, size, bytesRead, nullptr)) {
    ReportSystemError(log, GetLastError(),
                      "The uninstall list %s could not be read; nothing is run and the list is "
                      "kept:",
                      listPath);
    UnloadListFile(list);
    return nullptr;
  }
  // Running part of a list and then deleting all of it would lose entries.
  if (*bytesRead != size) {
    ReportToolError(
        log,
        "Only %lu of the %lu bytes of the uninstall list %s could be read; nothing is run and "
        "the list is kept.",
        static_cast<unsigned long>(*bytesRead), static_cast<unsigned long>(size), listPath);
    UnloadListFile(list);
    return nullptr;
  }
  return list;
}

// The list's size, refusing sizes that cannot be loaded whole; 0 after
// reporting why not.
static DWORD QueryListSize(HANDLE file, LPCSTR listPath, HANDLE log) {
  DWORD sizeHigh = 0;
  DWORD size = GetFileSize(file, &sizeHigh);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    ReportSystemError(log, GetLastError(),
                      "The size of the uninstall list %s could not be found; nothing is run and "
                      "the list is kept:",
                      listPath);
    return 0;
  }
  if (sizeHigh != 0) {
    ReportToolError(
        log, "The uninstall list %s is 4 GiB or larger; nothing is run and the list is kept.",
        listPath);
    return 0;
  }
  if (size == 0)
    ReportToolError(log, "The uninstall list %s is empty; nothing is run and the list is kept.",
                    listPath);
  return size;
}

// A list is marked as taken by a lock on the byte at 4 GiB, beyond any list
// that can be loaded, so that the mark never stands in a reader's way.
static const DWORD TAKEN_MARK_OFFSET_HIGH = 1;

// Takes the list for this batch; a second batch on it is refused at once.
// The mark goes with the handle, however the process ends.
static BOOL TakeListFile(HANDLE listFile, LPCSTR listPath, HANDLE log, BatchOutcome *refusal) {
  OVERLAPPED mark = {};
  mark.OffsetHigh = TAKEN_MARK_OFFSET_HIGH;
  if (LockFileEx(listFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &mark))
    return TRUE;
  *refusal = OUTCOME_NOTHING_RAN;
  if (GetLastError() == ERROR_LOCK_VIOLATION) {
    *refusal = OUTCOME_LIST_TAKEN;
    ReportToolError(
        log, "The uninstall list %s is being worked through by another batch; nothing is run.",
        listPath);
  } else
    ReportSystemError(log, GetLastError(),
                      "The uninstall list %s could not be taken for this batch; nothing is run "
                      "and the list is kept:",
                      listPath);
  return FALSE;
}

// Whether what the path names, a link not followed, has the attribute.
static BOOL HasAttribute(LPCSTR path, DWORD attribute) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute);
}

// Says why the list could not be opened, and what that means for the call.
// Windows gives a folder the same error as a file that may not be read, so a
// folder is told apart here.
static BatchOutcome ReportOpenFailure(DWORD error, LPCSTR listPath, HANDLE log) {
  if (HasAttribute(listPath, FILE_ATTRIBUTE_DIRECTORY)) {
    ReportToolError(log, "The uninstall list %s is a folder, not a file; nothing is run.",
                    listPath);
    return OUTCOME_NOTHING_RAN;
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    ReportSystemError(log, error,
                      "The uninstall list %s could not be opened; nothing is run:", listPath);
    return OUTCOME_LIST_MISSING;
  }
  ReportSystemError(log, error,
                    "The uninstall list %s could not be opened; nothing is run and the list "
                    "is kept:",
                    listPath);
  return OUTCOME_NOTHING_RAN;
}

// How the file at the list's path stands to the file that a handle holds.
enum PathState { PATH_NAMES_FILE, PATH_NAMES_OTHER, PATH_UNKNOWN };

// Whether two handles hold the same file; PATH_UNKNOWN, with the last error
// set, when either cannot be looked at.
static PathState CompareFiles(HANDLE file, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION one, two;
  if (!GetFileInformationByHandle(file, &one) || !GetFileInformationByHandle(other, &two))
    return PATH_UNKNOWN;
  BOOL same = one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
              one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
  return same ? PATH_NAMES_FILE : PATH_NAMES_OTHER;
}

// Whether the list's path still names the file that the handle holds. A
// batch that opened the list just before another batch deleted it gets the
// mark only once that batch has let go: by then the path names nothing, or
// a new list, and the file it holds has run.
static PathState LookAtPath(HANDLE file, LPCSTR listPath) {
  HANDLE named = CreateFileA(listPath, FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PATH_NAMES_OTHER
                                                                          : PATH_UNKNOWN;
  }
  PathState state = CompareFiles(file, named);
  DWORD error = GetLastError();
  CloseHandle(named);
  SetLastError(error);
  return state;
}

// Confirms, once the batch holds the list's mark, that the list's path
// still names the file it opened; FALSE after a report when not.
static BOOL ConfirmListAtPath(HANDLE listFile, LPCSTR listPath, HANDLE log, BatchOutcome *refusal) {
  switch (LookAtPath(listFile, listPath)) {
    case PATH_NAMES_FILE:
      return TRUE;
    case PATH_NAMES_OTHER:
      *refusal = OUTCOME_LIST_TAKEN;
      ReportToolError(
          log, "The uninstall list %s was finished by another batch just now; nothing is run.",
          listPath);
      return FALSE;
    case PATH_UNKNOWN:
      break;
  }
  *refusal = OUTCOME_NOTHING_RAN;
  ReportSystemError(log, GetLastError(),
                    "The uninstall list %s could not be looked at; nothing is run and the list "
                    "is kept:",
                    listPath);
  return FALSE;
}

HANDLE OpenListFile(LPCSTR listPath, HANDLE log, BatchOutcome *refusal) {
  // Other readers are welcome and writers are refused while the batch holds
  // the list. Deleting is shared so that the batch can delete the list at its
  // end while it still holds it; a deletion by someone else is then found
  // out there.
  HANDLE listFile = CreateFileA(listPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (listFile == INVALID_HANDLE_VALUE) {
    *refusal = ReportOpenFailure(GetLastError(), listPath, log);
    return nullptr;
  }
  // A device or a pipe has no size to load and may never end.
  if (GetFileType(listFile) != FILE_TYPE_DISK) {
    *refusal = OUTCOME_NOTHING_RAN;
    ReportToolError(log, "The uninstall list %s is not a file; nothing is run.", listPath);
    CloseHandle(listFile);
    return nullptr;
  }
  PauseAt("list-opened");
  if (!TakeListFile(listFile, listPath, log, refusal)) {
    CloseHandle(listFile);
    return nullptr;
  }
  if (!ConfirmListAtPath(listFile, listPath, log, refusal)) {
    CloseListFile(listFile);
    return nullptr;
  }
  return listFile;
}

void CloseListFile(HANDLE listFile) {
  OVERLAPPED mark = {};
  mark.OffsetHigh = TAKEN_MARK_OFFSET_HIGH;
  UnlockFileEx(listFile, 0, 1, 0, &mark);
  CloseHandle(listFile);
}

// Whether someone else has deleted the file, which goes once the last
// handle to it closes; until then Windows refuses to open it by name.
static BOOL IsDeletePending(HANDLE file) {
  FILE_STANDARD_INFO standard;
  return GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
         standard.DeletePending;
}

static void ReportReplaced(LPCSTR listPath, HANDLE log) {
  ReportToolError(
      log,
      "The uninstall list %s was replaced during the batch; the new list is kept for the next "
      "call, and the one that has run is gone.",
      listPath);
}

// How long the deletion waits, at most, for someone who holds the list
// without sharing its deletion (a reader, or a second batch looking at it).
static const int DELETION_TRIES = 100;
static const DWORD DELETION_PAUSE_MS = 20;

// Opens the file at the list's path for deleting it, or INVALID_HANDLE_VALUE.
static HANDLE OpenForDeletion(LPCSTR listPath) {
  for (int tries = 1;; ++tries) {
    HANDLE file =
        CreateFileA(listPath, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
        tries == DELETION_TRIES)
      return file;
    Sleep(DELETION_PAUSE_MS);
  }
}

// What the list file is once the batch has run.
enum ListState { LIST_UNCHANGED, LIST_CHANGED, LIST_UNKNOWN };

// Whether the file still holds exactly the bytes that were loaded: read
// again through the handle that loaded them. LIST_UNKNOWN, with the last
// error set, when it cannot be read.
static ListState CompareWithLoaded(HANDLE listFile, LPCSTR list, DWORD size) {
  CHAR chunk[16384];
  if (SetFilePointer(listFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    return LIST_UNKNOWN;
  DWORD compared = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(listFile, chunk, sizeof chunk, &got, nullptr)) return LIST_UNKNOWN;
    if (got == 0) return compared == size ? LIST_UNCHANGED : LIST_CHANGED;
    if (got > size - compared || memcmp(chunk, list + compared, got) != 0) return LIST_CHANGED;
    compared += got;
  }
}

// Room for the path that a file is moved aside to: the folder of the list,
// however the system spells it, and a name of the tool's own.
static const int ASIDE_PATH_SIZE = 2 * MAX_PATH + 64;

// Renames the file that the handle holds; the path is whole, folder and all.
static BOOL RenameThroughHandle(HANDLE file, LPCSTR path) {
  struct {
    FILE_RENAME_INFO info;
    WCHAR room[ASIDE_PATH_SIZE];
  } rename = {};
  int wideLength = MultiByteToWideChar(CP_ACP, 0, path, -1, rename.info.FileName, ASIDE_PATH_SIZE);
  if (wideLength == 0) return FALSE;
  rename.info.ReplaceIfExists = FALSE;
  rename.info.FileNameLength = static_cast<DWORD>(wideLength - 1) * sizeof(WCHAR);
  return SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename);
}

// Moves the file aside under a name of the tool's own in its folder, so that
// its path names it no more: a second batch, or a new list put at the path,
// never meets a list being deleted. finalPath receives the name it had,
// asidePath the new one.
static BOOL MoveAside(HANDLE file, LPSTR finalPath, LPSTR asidePath) {
  DWORD length = GetFinalPathNameByHandleA(file, finalPath, MAX_PATH * 2,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0) return FALSE;
  if (length >= MAX_PATH * 2) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD folderLength = length;
  while (folderLength > 0 && finalPath[folderLength - 1] != '\\' &&
         finalPath[folderLength - 1] != '/')
    --folderLength;
  lstrcpynA(asidePath, finalPath, static_cast<int>(folderLength) + 1);
  wsprintfA(asidePath + folderLength, "batchuninst-%lu.done",
            static_cast<unsigned long>(GetCurrentProcessId()));
  return RenameThroughHandle(file, asidePath);
}

static BOOL DeleteThroughHandle(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

static void ReportNotDeleted(DWORD error, LPCSTR listPath, HANDLE log) {
  ReportSystemError(log, error,
                    "The uninstall list %s could not be deleted; the next call would run every "
                    "entry in it again:",
                    listPath);
}

// Moves the file aside and deletes it there.
static ListEnd DeleteAside(HANDLE file, LPCSTR listPath, HANDLE log) {
  CHAR finalPath[ASIDE_PATH_SIZE];
  CHAR asidePath[ASIDE_PATH_SIZE];
  if (!MoveAside(file, finalPath, asidePath)) {
    DWORD error = GetLastError();
    PathState state = LookAtPath(file, listPath);
    if (state == PATH_NAMES_OTHER) {
      ReportReplaced(listPath, log);
      return LIST_GONE_ASIDE;
    }
    // A folder where the list may be deleted but no file made, say: the
    // list is deleted where it is, still through the handle that was checked.
    if (state == PATH_NAMES_FILE && DeleteThroughHandle(file)) return LIST_DELETED;
    ReportNotDeleted(error, listPath, log);
    return LIST_KEPT;
  }
  // Wine moves a file through its handle by the name the handle was opened
  // with: a file that a program outside Wine put at the list's path a moment
  // before would have been moved instead of the list. It goes back.
  if (LookAtPath(file, asidePath) == PATH_NAMES_OTHER) {
    RenameThroughHandle(file, finalPath);
    ReportReplaced(listPath, log);
    return LIST_GONE_ASIDE;
  }
  PauseAt("list-moved-aside");
  if (DeleteThroughHandle(file)) return LIST_DELETED;
  // A read-only file, say: put back where a caller looks for it.
  DWORD error = GetLastError();
  if (RenameThroughHandle(file, finalPath)) {
    ReportNotDeleted(error, listPath, log);
    return LIST_KEPT;
  }
  ReportSystemError(log, error,
                    "The uninstall list %s has run but could not be deleted; it is left as %s, "
                    "where no call will find it:",
                    listPath, asidePath);
  return LIST_GONE_ASIDE;
}

// Deletes the file that the handle holds, the one whose entries have run:
// moved aside first, then deleted, both through the handle, never by a name
// that someone may have given to another file meanwhile. A symbolic link
// given as the list's path goes with it.
static ListEnd DeleteHeldFile(HANDLE file, LPCSTR listPath, HANDLE log) {
  BOOL pathIsLink = HasAttribute(listPath, FILE_ATTRIBUTE_REPARSE_POINT);
  ListEnd end = DeleteAside(file, listPath, log);
  if (end != LIST_DELETED) return end;
  if (pathIsLink && HasAttribute(listPath, FILE_ATTRIBUTE_REPARSE_POINT) && !DeleteFileA(listPath))
    ReportSystemError(log, GetLastError(),
                      "The uninstall list %s has run and is deleted, but the link by that name "
                      "could not be:",
                      listPath);
  return LIST_DELETED;
}

// Deletes the list if it still holds the bytes that were loaded.
static ListEnd DeleteIfUnchanged(HANDLE listFile, HANDLE named, LPCSTR listPath, HANDLE log,
                                 LPCSTR list, DWORD size) {
  switch (CompareWithLoaded(listFile, list, size)) {
    case LIST_CHANGED:
      ReportToolError(
          log,
          "The uninstall list %s changed during the batch, so it is kept as it now is; the next "
          "call runs every entry in it, this batch's included.",
          listPath);
      return LIST_KEPT;
    case LIST_UNKNOWN:
      ReportSystemError(log, GetLastError(),
                        "The uninstall list %s could not be read again after the batch, so it is "
                        "kept; the next call would run every entry in it again:",
                        listPath);
      return LIST_KEPT;
    case LIST_UNCHANGED:
      break;
  }
  PauseAt("list-checked");
  return DeleteHeldFile(named, listPath, log);
}

ListEnd DeleteListFile(HANDLE listFile, LPCSTR listPath, HANDLE log, LPCSTR list, DWORD size) {
  PauseAt("list-ran");
  HANDLE named = OpenForDeletion(listPath);
  if (named == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Deleted by someone else: nothing is left to run again.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || IsDeletePending(listFile))
      return LIST_DELETED;
    ReportNotDeleted(error, listPath, log);
    return LIST_KEPT;
  }
  ListEnd end = LIST_KEPT;
  switch (CompareFiles(listFile, named)) {
    case PATH_NAMES_OTHER:
      ReportReplaced(listPath, log);
      end = LIST_GONE_ASIDE;
      break;
    case PATH_UNKNOWN:
      ReportSystemError(log, GetLastError(),
                        "The uninstall list %s could not be looked at after the batch, so it is "
                        "kept; the next call would run every entry in it again:",
                        listPath);
      break;
    case PATH_NAMES_FILE:
      end = DeleteIfUnchanged(listFile, named, listPath, log, list, size);
      break;
  }
  CloseHandle(named);
  return end;
}

LPCSTR LoadListFile(HANDLE listFile, LPCSTR listPath, HANDLE log, LPDWORD bytesRead) {
  DWORD size = QueryListSize(listFile, listPath, log);
  return size ? ReadIntoBlock(listFile, listPath, log, size, bytesRead) : nullptr;
}

void UnloadListFile(LPCSTR list) {
  HGLOBAL memory = GlobalHandle(list);
  GlobalUnlock(memory);
  GlobalFree(memory);
}

// The byte-order marks that editors put at a list's start.
static const char UTF8_MARK[] = "\xEF\xBB\xBF";
static const char UTF16_LITTLE_ENDIAN_MARK[] = "\xFF\xFE";
static const char UTF16_BIG_ENDIAN_MARK[] = "\xFE\xFF";

static BOOL StartsWith(LPCSTR list, DWORD size, LPCSTR mark, DWORD markSize) {
  return size >= markSize && memcmp(list, mark, markSize) == 0;
}

LPCSTR FindFirstLine(LPCSTR list, DWORD size, LPCSTR listPath, HANDLE log, LPBOOL isUtf8) {
  *isUtf8 = StartsWith(list, size, UTF8_MARK, sizeof UTF8_MARK - 1);
  if (*isUtf8) {
    if (size == sizeof UTF8_MARK - 1) {
      ReportToolError(log, "The uninstall list %s is empty; nothing is run and the list is kept.",
                      listPath);
      return nullptr;
    }
    return list + sizeof UTF8_MARK - 1;
  }
  // Read byte by byte, UTF-16 would run every line as garbage.
  LPCSTR wideEncoding = nullptr;
  if (StartsWith(list, size, UTF16_LITTLE_ENDIAN_MARK, sizeof UTF16_LITTLE_ENDIAN_MARK - 1))
    wideEncoding = "UTF-16 (little-endian)";
  else if (StartsWith(list, size, UTF16_BIG_ENDIAN_MARK, sizeof UTF16_BIG_ENDIAN_MARK - 1))
    wideEncoding = "UTF-16 (big-endian)";
  if (wideEncoding) {
    ReportToolError(
        log,
        "The uninstall list %s is in %s, which is not read here; nothing is run and the list is "
        "kept. Save it as ANSI or UTF-8.",
        listPath, wideEncoding);
    return nullptr;
  }
  return list;
}

// Where the line that ends at the scan position has its end: the LF before
// the scan position, or the scan position itself for a last line without LF.
// CR bytes and end-of-file marks after the last LF are not a line of their own.
static LPCSTR FindLineEnd(LPCSTR listStart, LPCSTR scanPosition) {
  LPCSTR next = scanPosition;
  while (next > listStart && (next[-1] == '\r' || next[-1] == END_OF_FILE_MARK)) --next;
  if (next > listStart && next[-1] == '\n') return next - 1;
  return scanPosition;
}

// The walk goes back over a line sixteen bytes at a time and finds the LF
// and zero bytes among them in a few steps, none of them per byte: the cost
// of reading a list of short lines is in what is done per line.
#if defined(__SSE2__)
#include <emmintrin.h>

// The sixteen bytes before the position: notes the line's first zero byte
// among them, and gives where the line starts if they hold its LF, or null
// if they do not. Bit n of each mask stands for the byte at position - 16 + n.
static LPCSTR FindLineStartIn16(LPCSTR position, LPCSTR *firstZero) {
  LPCSTR bytesStart = position - 16;
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytesStart));
  unsigned lineFeeds = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
  unsigned zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
  if (!(lineFeeds | zeros)) return nullptr;
  LPCSTR lineStart = nullptr;
  if (lineFeeds) {
    int lineFeed = 31 - __builtin_clz(lineFeeds);
    zeros &= ~0u << lineFeed << 1;  // the bytes after it
    lineStart = bytesStart + lineFeed + 1;
  }
  if (zeros) *firstZero = bytesStart + __builtin_ctz(zeros);
  return lineStart;
}

#else
// Without SSE2 (a 32-bit Windows build for any x86, other processors), the
// compiler's vector extensions compare the bytes and arithmetic on words
// finds the marked ones.
typedef unsigned char SixteenBytes __attribute__((vector_size(16)));
typedef uint64_t TwoWords __attribute__((vector_size(16)));

// Words hold their first byte lowest: every processor this is built for
// (x86, and the little-endian ones of the POSIX build) keeps them so.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the portable scan reads words as little-endian");

// Marks are a word in which every flagged byte is 0xFF and every other 0,
// as a vector comparison leaves them.
static int FirstMarkedByte(uint64_t marks) { return __builtin_ctzll(marks) >> 3; }
static int LastMarkedByte(uint64_t marks) { return (63 - __builtin_clzll(marks)) >> 3; }

// The eight bytes from wordStart on, given the marks of their LFs and zero
// bytes: notes the line's first zero byte among them, and gives where the
// line starts if they hold its LF, or null if they do not.
static LPCSTR FindLineStartInWord(LPCSTR wordStart, uint64_t lineFeeds, uint64_t zeros,
                                  LPCSTR *firstZero) {
  LPCSTR lineStart = nullptr;
  if (lineFeeds) {
    int lineFeed = LastMarkedByte(lineFeeds);
    zeros &= ~static_cast<uint64_t>(0) << (8 * lineFeed) << 8;  // the bytes after it
    lineStart = wordStart + lineFeed + 1;
  }
  if (zeros) *firstZero = wordStart + FirstMarkedByte(zeros);
  return lineStart;
}

// The same for the sixteen bytes before the position.
static LPCSTR FindLineStartIn16(LPCSTR position, LPCSTR *firstZero) {
  SixteenBytes bytes;
  memcpy(&bytes, position - 16, sizeof bytes);
  TwoWords lineFeeds = reinterpret_cast<TwoWords>(bytes == '\n');
  TwoWords zeros = reinterpret_cast<TwoWords>(bytes == 0);
  if (!(lineFeeds[0] | lineFeeds[1] | zeros[0] | zeros[1])) return nullptr;
  LPCSTR lineStart = FindLineStartInWord(position - 8, lineFeeds[1], zeros[1], firstZero);
  if (lineStart) return lineStart;
  return FindLineStartInWord(position - 16, lineFeeds[0], zeros[0], firstZero);
}
#endif

// Where the line that ends at lineEnd starts: after the LF before it, or at
// the list's start. *firstZero is its first zero byte, or lineEnd if none.
static LPCSTR FindLineStart(LPCSTR listStart, LPCSTR lineEnd, LPCSTR *firstZero) {
  LPCSTR next = lineEnd;
  *firstZero = lineEnd;
  for (; next - listStart >= 16; next -= 16)
    if (LPCSTR lineStart = FindLineStartIn16(next, firstZero)) return lineStart;
  for (; next > listStart && next[-1] != '\n'; --next)
    if (next[-1] == '\0') *firstZero = next - 1;
  return next;
}

// Copies the entry in pieces of sixteen or eight bytes, the last piece
// overlapping the one before: for the short texts of a list, much cheaper
// than a byte loop or the string instructions that a compiler may pick for
// a memcpy of a length it knows to be small.
static void CopyEntry(LPSTR entry, LPCSTR text, size_t length) {
  if (length >= 16) {
    for (size_t copied = 0; length - copied > 16; copied += 16)
      memcpy(entry + copied, text + copied, 16);
    memcpy(entry + length - 16, text + length - 16, 16);
  } else if (length >= 8) {
    memcpy(entry, text, 8);
    memcpy(entry + length - 8, text + length - 8, 8);
  } else {
    for (size_t copied = 0; copied < length; ++copied) entry[copied] = text[copied];
  }
  entry[length] = '\0';
}

LPCSTR ReadPreviousEntry(LPCSTR listStart, LPCSTR scanPosition, LPSTR entry, LPBOOL entryTooLong) {
  LPCSTR lineEnd = FindLineEnd(listStart, scanPosition);
  LPCSTR firstZero;
  LPCSTR lineStart = FindLineStart(listStart, lineEnd, &firstZero);
  // CRs at the line's end are not part of the entry; a zero byte ends it.
  LPCSTR textEnd = lineEnd;
  while (textEnd > lineStart && textEnd[-1] == '\r') --textEnd;
  if (firstZero < textEnd) textEnd = firstZero;
  size_t length = static_cast<size_t>(textEnd - lineStart);
  *entryTooLong = length >= ENTRY_SIZE;
  if (*entryTooLong) length = 0;
  CopyEntry(entry, lineStart, length);
  return lineStart > listStart ? lineStart : nullptr;
}
