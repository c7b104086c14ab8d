// The progress record: found beside the list, checked against the list and
// read, and written a line at a time, each line made durable.
//
// Its lines, each ended by its check (" ~" and eight hex digits of FNV-1a
// over the text before it) and a LF:
//   batchuninst progress 1 list <volume> <index> <created> <size> <hash>
//   batch <process id> <start>      a batch took the list up
//   start <line> <process id> <start>
//   end <line> <exit code>
//   limit <line>                    ended at the time limit
// Numbers are decimal, times FILETIMEs and the rest hexadecimal. A batch
// walks the list from its last line to its first, so the lines named only
// ever go down. Only the last line can be cut short, by a batch that
// stopped while writing it: it is left out, and cut off before the next.
#include "progress.h"

#include <stdio.h>
#include <string.h>

#include "fileidentity.h"
#include "reports.h"
#include "retry.h"

static const char SIGNATURE[] = "batchuninst progress 1 list ";
// Room for one line of the record, its check and LF included.
static const int RECORD_LINE_SIZE = 160;
static const int CHECK_LENGTH = 11;  // " ~XXXXXXXX\n"

static DWORD CheckText(LPCSTR text, int length) {
  DWORD hash = 2166136261u;
  for (int at = 0; at < length; ++at) {
    hash ^= static_cast<unsigned char>(text[at]);
    hash *= 16777619u;
  }
  return hash;
}

// The list's bytes, eight at a time, and its size, hashed to 64 bits: two
// lists that differ hash apart but by a chance of one in 2^64.
static unsigned long long HashList(LPCSTR list, DWORD size) {
  const unsigned long long prime = 1099511628211ull;
  unsigned long long hash = 14695981039346656037ull ^ size;
  DWORD at = 0;
  for (; size - at >= 8; at += 8) {
    unsigned long long word;
    memcpy(&word, list + at, 8);
    hash = (hash ^ word) * prime;
    hash ^= hash >> 29;
  }
  for (; at < size; ++at) hash = (hash ^ static_cast<unsigned char>(list[at])) * prime;
  return hash ^ (hash >> 32);
}

// The record's first line for the list; its length, or 0 after setting the
// last error when the list cannot be looked at.
static int FormatHeader(LPSTR header, HANDLE listFile, LPCSTR list, DWORD size) {
  BY_HANDLE_FILE_INFORMATION identity;
  if (!GetFileInformationByHandle(listFile, &identity)) return 0;
  unsigned long long hash = HashList(list, size);
  // The creation time tells a file made anew under an index that the file
  // system gave again (Linux reuses inode numbers at once).
  return wsprintfA(header, "%s%08lx %08lx%08lx %08lx%08lx %lu %08lx%08lx", SIGNATURE,
                   static_cast<unsigned long>(identity.dwVolumeSerialNumber),
                   static_cast<unsigned long>(identity.nFileIndexHigh),
                   static_cast<unsigned long>(identity.nFileIndexLow),
                   static_cast<unsigned long>(identity.ftCreationTime.dwHighDateTime),
                   static_cast<unsigned long>(identity.ftCreationTime.dwLowDateTime),
                   static_cast<unsigned long>(size), static_cast<unsigned long>(hash >> 32),
                   static_cast<unsigned long>(hash & 0xFFFFFFFFu));
}

static_assert(sizeof SIGNATURE - 1 == PROGRESS_SIGNATURE_SIZE, "the signature's size, as told");

BOOL IsProgressRecord(LPCSTR bytes, DWORD size) {
  return size >= PROGRESS_SIGNATURE_SIZE && memcmp(bytes, SIGNATURE, PROGRESS_SIGNATURE_SIZE) == 0;
}

// Whether the bytes are a record of this tool's, or the start of one that a
// batch stopped as it wrote its first line: a file of someone else's at the
// record's path is never replaced.
static BOOL IsOwnRecord(LPCSTR bytes, DWORD size) {
  return size < PROGRESS_SIGNATURE_SIZE ? memcmp(bytes, SIGNATURE, size) == 0
                                        : IsProgressRecord(bytes, size);
}

LPCSTR ShowProgressPath(const ProgressRecord *record, LPSTR shown, int size) {
  return ShowWideText(record->path, shown, size);
}

// Writes the lines, each with its check, in one write, and makes them
// durable before the batch goes on.
static BOOL WriteRecordLines(HANDLE file, const LPCSTR *texts, int count) {
  CHAR lines[3 * RECORD_LINE_SIZE];
  int length = 0;
  for (int at = 0; at < count; ++at) {
    LPCSTR text = texts[at];
    int textLength = lstrlenA(text);
    memcpy(lines + length, text, static_cast<size_t>(textLength));
    length += textLength;
    length += wsprintfA(lines + length, " ~%08lx\n",
                        static_cast<unsigned long>(CheckText(text, textLength)));
  }
  DWORD written = 0;
  if (!WriteFile(file, lines, static_cast<DWORD>(length), &written, nullptr)) return FALSE;
  if (written != static_cast<DWORD>(length)) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return FlushFileBuffers(file);
}

// Whether the line's check holds; its text then ends at *textLength.
static BOOL IsWholeLine(LPCSTR line, int length, int *textLength) {
  if (length < CHECK_LENGTH || length >= RECORD_LINE_SIZE) return FALSE;
  LPCSTR check = line + length - CHECK_LENGTH;
  if (check[0] != ' ' || check[1] != '~' || check[CHECK_LENGTH - 1] != '\n') return FALSE;
  CHAR hex[9];
  memcpy(hex, check + 2, 8);
  hex[8] = '\0';
  CHAR expected[9];
  *textLength = length - CHECK_LENGTH;
  wsprintfA(expected, "%08lx", static_cast<unsigned long>(CheckText(line, *textLength)));
  return strcmp(hex, expected) == 0;
}

static FILETIME FileTimeOf(unsigned long high, unsigned long low) {
  return FILETIME{static_cast<DWORD>(low), static_cast<DWORD>(high)};
}

// Takes one line's event into the lines so far, last line first; FALSE
// where it cannot follow them.
static BOOL TakeEvent(ProgressRecord *record, LPCSTR text) {
  unsigned long line = 0, processId = 0, code = 0, high = 0, low = 0;
  int end = -1;
  LineRecord *last = record->lineCount ? &record->lines[record->lineCount - 1] : nullptr;
  int length = lstrlenA(text);
  // A batch that walked the whole list writes nothing after its end.
  if (record->finished) return FALSE;
  if (strcmp(text, "done") == 0) {
    record->finished = TRUE;
    return TRUE;
  }
  if (sscanf(text, "batch %lu %8lx%8lx%n", &processId, &high, &low, &end) == 3 && end == length) {
    record->earlierProcessId = static_cast<DWORD>(processId);
    record->earlierStart = FileTimeOf(high, low);
    return TRUE;
  }
  if (sscanf(text, "start %lu %lu %8lx%8lx%n", &line, &processId, &high, &low, &end) == 4 &&
      end == length && line > 0) {
    if (last && line > last->line) return FALSE;
    if (!last || line < last->line) last = &record->lines[record->lineCount++];
    *last = LineRecord{static_cast<DWORD>(line), LINE_STARTED, static_cast<DWORD>(processId),
                       FileTimeOf(high, low), 0};
    return TRUE;
  }
  BOOL ended = sscanf(text, "end %lu %lu%n", &line, &code, &end) == 2 && end == length;
  BOOL atLimit = !ended && sscanf(text, "limit %lu%n", &line, &end) == 1 && end == length;
  if (!(ended || atLimit) || !last || last->line != line || last->progress != LINE_STARTED)
    return FALSE;
  last->progress = ended ? LINE_ENDED : LINE_AT_LIMIT;
  last->exitCode = static_cast<DWORD>(code);
  return TRUE;
}

// What reading a record found.
enum RecordFound { RECORD_USABLE, RECORD_FOREIGN, RECORD_DAMAGED };

// Reads the record's lines after its header into record->lines; *kept is
// how many of its bytes hold whole lines, *damagedLine the first that is
// not one.
static RecordFound ReadEvents(ProgressRecord *record, LPCSTR text, DWORD size, LPCSTR header,
                              LPDWORD kept, LPDWORD damagedLine) {
  DWORD lineNumber = 0;
  for (DWORD at = 0; at < size;) {
    const void *lineFeed = memchr(text + at, '\n', size - at);
    ++lineNumber;
    // A last line without its LF is the write a batch was making as it
    // stopped: left out.
    if (!lineFeed) break;
    int length = static_cast<int>(static_cast<LPCSTR>(lineFeed) + 1 - (text + at));
    int textLength = 0;
    CHAR line[RECORD_LINE_SIZE];
    if (!IsWholeLine(text + at, length, &textLength)) {
      *damagedLine = lineNumber;
      return RECORD_DAMAGED;
    }
    memcpy(line, text + at, static_cast<size_t>(textLength));
    line[textLength] = '\0';
    if (lineNumber == 1) {
      if (strcmp(line, header) != 0) return RECORD_FOREIGN;
    } else if (!TakeEvent(record, line)) {
      *damagedLine = lineNumber;
      return RECORD_DAMAGED;
    }
    at += static_cast<DWORD>(length);
    *kept = at;
  }
  // Without a whole header, nothing says whose record it is.
  if (lineNumber == 0 || *kept == 0) {
    *damagedLine = 1;
    return RECORD_DAMAGED;
  }
  return RECORD_USABLE;
}

static void UnloadBlock(HGLOBAL block) {
  GlobalUnlock(block);
  GlobalFree(block);
}

static LPVOID LoadBlock(DWORD size, HGLOBAL *block) {
  *block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  LPVOID memory = *block ? GlobalLock(*block) : nullptr;
  if (*block && !memory) GlobalFree(*block);
  return memory;
}

// Reads the whole record into a block of its own; null, with the last
// error set, when it cannot be.
static LPSTR ReadWholeRecord(HANDLE file, LPDWORD size, HGLOBAL *block) {
  DWORD sizeHigh = 0;
  *size = GetFileSize(file, &sizeHigh);
  if (*size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return nullptr;
  // Its block has a byte more than the record, and a line record for each
  // of its lines: both must be sizes that a DWORD holds.
  if (sizeHigh != 0 || *size >= 0xFFFFFFFFu / sizeof(LineRecord)) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return nullptr;
  }
  // One byte more than the size, so that an empty record has a block too.
  LPSTR text = static_cast<LPSTR>(LoadBlock(*size + 1, block));
  if (!text) return nullptr;
  DWORD got = 0;
  if (!ReadFile(file, text, *size, &got, nullptr) || got != *size) {
    if (got != *size) SetLastError(ERROR_READ_FAULT);
    UnloadBlock(*block);
    return nullptr;
  }
  return text;
}

// Reads what the record says of the list; the bytes of it worth keeping
// in *kept, 0 where it is to be replaced. Reports a record that is not
// used; FALSE, after a report, where the batch cannot go on.
static BOOL ReadRecord(ProgressRecord *record, LPCSTR header, BOOL dryRun, LPCSTR listPath,
                       const Reports *reports, LPDWORD kept) {
  CHAR shown[3 * MAX_PATH];
  LPCSTR fate = dryRun ? "a batch would replace it" : "this batch replaces it";
  DWORD size = 0;
  HGLOBAL textBlock;
  LPCSTR text = ReadWholeRecord(record->file, &size, &textBlock);
  *kept = 0;
  // An empty record is one whose batch stopped before its first run.
  if (text && size == 0) {
    UnloadBlock(textBlock);
    return TRUE;
  }
  // A record that may say which lines ran, but cannot be read now, is
  // neither used nor replaced: replaced, those lines would run again.
  if (!text) {
    ReportSystemError(reports, GetLastError(),
                      "The progress record %s of the uninstall list %s could not be read; "
                      "nothing is run and the list and its record are kept:",
                      ShowProgressPath(record, shown, sizeof shown), listPath);
    return FALSE;
  }
  // At most one event a line of the record, its header aside.
  DWORD lineFeeds = 0;
  for (DWORD at = 0; at < size; ++at) lineFeeds += text[at] == '\n';
  record->lines = static_cast<LineRecord *>(
      LoadBlock((lineFeeds + 1) * static_cast<DWORD>(sizeof(LineRecord)), &record->linesBlock));
  if (!record->lines) {
    ReportSystemError(reports, GetLastError(),
                      "The progress record %s of the uninstall list %s does not fit in memory; "
                      "nothing is run and the list is kept:",
                      ShowProgressPath(record, shown, sizeof shown), listPath);
    UnloadBlock(textBlock);
    return FALSE;
  }
  // Someone else's file where the record goes is neither read nor replaced.
  if (!IsOwnRecord(text, size)) {
    UnloadBlock(textBlock);
    ReportToolError(reports,
                    "The file %s, where the progress record of the uninstall list %s goes, is not "
                    "a progress record of this tool; nothing is run, and the list and that file "
                    "are kept.",
                    ShowProgressPath(record, shown, sizeof shown), listPath);
    return FALSE;
  }
  DWORD damagedLine = 0;
  RecordFound found = ReadEvents(record, text, size, header, kept, &damagedLine);
  UnloadBlock(textBlock);
  if (found == RECORD_USABLE) return TRUE;
  *kept = 0;
  record->lineCount = 0;
  record->earlierProcessId = 0;
  record->finished = FALSE;
  if (found == RECORD_FOREIGN)
    ReportToolError(reports,
                    "The progress record %s belongs to another uninstall list than %s, or to "
                    "this one before it changed; it is not used, and %s.",
                    ShowProgressPath(record, shown, sizeof shown), listPath, fate);
  else
    ReportToolError(reports,
                    "The progress record %s of the uninstall list %s is damaged at its line "
                    "%lu; it is not used, and %s.",
                    ShowProgressPath(record, shown, sizeof shown), listPath,
                    static_cast<unsigned long>(damagedLine), fate);
  return TRUE;
}

// The record's path: the list's, with the suffix. The list's path is the
// one the system names for the file held, so that a link, a short name, a
// trailing dot or a drive mapped to a share all reach the one record of the
// file; where the system names none (Wine names none past MAX_PATH), the
// path given, made full. It is shown plain where it is short enough, and in
// the extended form that the file calls take at any length otherwise.
static BOOL ComposeRecordPath(LPWSTR path, HANDLE listFile, LPCWSTR listPath) {
  static const char SUFFIX[] = PROGRESS_SUFFIX;
  const DWORD suffixLength = static_cast<DWORD>(sizeof SUFFIX) - 1;
  const DWORD room = PROGRESS_PATH_SIZE - suffixLength;
  DWORD length =
      GetFinalPathNameByHandleW(listFile, path, room, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= room) length = ComposeExtendedPath(listPath, path, room);
  if (length == 0) return FALSE;
  length = MakePathPlain(path, length, suffixLength);
  for (DWORD at = 0; at <= suffixLength; ++at) path[length + at] = SUFFIX[at];
  return TRUE;
}

// Opens the record: for a batch made where there is none; *existed tells
// whether one was there. Null, after a report, where it cannot be used: a
// record that is not a plain file of one name, written through, could
// lead the batch to write into another file.
static HANDLE OpenRecordFile(ProgressRecord *record, BOOL dryRun, LPCSTR listPath,
                             const Reports *reports, LPBOOL existed) {
  CHAR shown[3 * MAX_PATH];
  HANDLE file =
      dryRun ? CreateFileW(record->path, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
             : CreateFileW(record->path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = GetLastError();
  if (file == INVALID_HANDLE_VALUE) {
    *existed = FALSE;
    if (dryRun && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return nullptr;
    ReportSystemError(reports, error,
                      "The progress record %s of the uninstall list %s could not be opened; "
                      "nothing is run and the list is kept:",
                      ShowProgressPath(record, shown, sizeof shown), listPath);
    return INVALID_HANDLE_VALUE;
  }
  *existed = dryRun || error == ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION information;
  BOOL plain = GetFileType(file) == FILE_TYPE_DISK &&
               GetFileInformationByHandle(file, &information) && information.nNumberOfLinks == 1 &&
               !HasFileAttribute(record->path, FILE_ATTRIBUTE_REPARSE_POINT);
  if (plain) return file;
  ReportToolError(reports,
                  "The progress record %s of the uninstall list %s is not a plain file of the "
                  "tool's own (a device, a link, or a file with other names); nothing is run "
                  "and the list is kept.",
                  ShowProgressPath(record, shown, sizeof shown), listPath);
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

// Keeps of the record the bytes worth keeping; this batch's lines follow
// them.
static BOOL KeepRecordBytes(ProgressRecord *record, DWORD kept) {
  if (SetFilePointer(record->file, static_cast<LONG>(kept), nullptr, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    return FALSE;
  return SetEndOfFile(record->file);
}

BOOL OpenProgressRecord(ProgressRecord *record, HANDLE listFile, const GivenPath *listPath,
                        LPCSTR list, DWORD size, BOOL dryRun, const Reports *reports) {
  CHAR shown[3 * MAX_PATH];
  *record = {};
  record->listFile = listFile;
  record->list = list;
  record->size = size;
  if (!ComposeRecordPath(record->path, listFile, listPath->wide)) {
    ReportToolError(reports,
                    "The uninstall list's path %s is too long for a progress record beside it; "
                    "nothing is run and the list is kept.",
                    listPath->shown);
    return FALSE;
  }
  BOOL existed = FALSE;
  HANDLE file = OpenRecordFile(record, dryRun, listPath->shown, reports, &existed);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  if (!file) return TRUE;
  record->file = file;
  DWORD kept = 0;
  if (existed) {
    // The list's hash is taken only where a record may say what ran.
    CHAR header[RECORD_LINE_SIZE];
    if (!FormatHeader(header, listFile, list, size)) {
      ReportSystemError(reports, GetLastError(),
                        "The uninstall list %s could not be looked at; nothing is run and the "
                        "list is kept:",
                        listPath->shown);
      CloseProgressRecord(record, FALSE, reports);
      return FALSE;
    }
    if (!ReadRecord(record, header, dryRun, listPath->shown, reports, &kept)) {
      CloseProgressRecord(record, FALSE, reports);
      return FALSE;
    }
  }
  if (dryRun) {
    CloseHandle(record->file);
    record->file = nullptr;
    return TRUE;
  }
  // The header, and the line that names this batch, go with the first line
  // that this batch records: a batch that runs nothing writes nothing.
  record->headerDue = kept == 0;
  record->batchLineDue = TRUE;
  if (KeepRecordBytes(record, kept)) return TRUE;
  ReportSystemError(reports, GetLastError(),
                    "The progress record %s of the uninstall list %s could not be written; "
                    "nothing is run and the list is kept:",
                    ShowProgressPath(record, shown, sizeof shown), listPath->shown);
  CloseProgressRecord(record, FALSE, reports);
  return FALSE;
}

const LineRecord *FindLineProgress(ProgressRecord *record, DWORD line) {
  while (record->nextLine < record->lineCount && record->lines[record->nextLine].line > line)
    ++record->nextLine;
  if (record->nextLine < record->lineCount && record->lines[record->nextLine].line == line)
    return &record->lines[record->nextLine];
  return nullptr;
}

// Records the line, after the header and the batch's line where they are
// still to be written.
static BOOL RecordLine(ProgressRecord *record, LPCSTR text) {
  CHAR header[RECORD_LINE_SIZE];
  CHAR batchLine[RECORD_LINE_SIZE];
  LPCSTR texts[3];
  int count = 0;
  if (record->headerDue) {
    if (!FormatHeader(header, record->listFile, record->list, record->size)) return FALSE;
    texts[count++] = header;
  }
  if (record->batchLineDue) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    wsprintfA(batchLine, "batch %lu %08lx%08lx", static_cast<unsigned long>(GetCurrentProcessId()),
              static_cast<unsigned long>(now.dwHighDateTime),
              static_cast<unsigned long>(now.dwLowDateTime));
    texts[count++] = batchLine;
  }
  texts[count++] = text;
  if (!WriteRecordLines(record->file, texts, count)) return FALSE;
  record->headerDue = FALSE;
  record->batchLineDue = FALSE;
  return TRUE;
}

BOOL RecordRunStart(ProgressRecord *record, DWORD line, DWORD processId,
                    const FILETIME *startTime) {
  CHAR text[RECORD_LINE_SIZE];
  wsprintfA(text, "start %lu %lu %08lx%08lx", static_cast<unsigned long>(line),
            static_cast<unsigned long>(processId),
            static_cast<unsigned long>(startTime->dwHighDateTime),
            static_cast<unsigned long>(startTime->dwLowDateTime));
  return RecordLine(record, text);
}

BOOL RecordRunEnd(ProgressRecord *record, DWORD line, DWORD exitCode) {
  CHAR text[RECORD_LINE_SIZE];
  wsprintfA(text, "end %lu %lu", static_cast<unsigned long>(line),
            static_cast<unsigned long>(exitCode));
  return RecordLine(record, text);
}

BOOL RecordRunAtLimit(ProgressRecord *record, DWORD line) {
  CHAR text[RECORD_LINE_SIZE];
  wsprintfA(text, "limit %lu", static_cast<unsigned long>(line));
  return RecordLine(record, text);
}

BOOL RecordBatchDone(ProgressRecord *record) { return RecordLine(record, "done"); }

BOOL CloseProgressRecord(ProgressRecord *record, BOOL deleteIt, const Reports *reports) {
  if (record->linesBlock) UnloadBlock(record->linesBlock);
  record->linesBlock = nullptr;
  record->lines = nullptr;
  if (!record->file) return TRUE;
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  CHAR shown[3 * MAX_PATH];
  StepTries tries = {"deleting", "the progress record",
                     ShowProgressPath(record, shown, sizeof shown), reports, 0};
  BOOL deleted = !deleteIt;
  while (!deleted &&
         !(deleted = SetFileInformationByHandle(record->file, FileDispositionInfo, &disposition,
                                                sizeof disposition)) &&
         TryAgain(&tries)) {
  }
  if (!deleted)
    ReportSystemError(reports, GetLastError(),
                      "The progress record %s could not be deleted; its batch is over, so it is "
                      "of no more use and may be deleted:",
                      shown);
  CloseHandle(record->file);
  record->file = nullptr;
  return deleted;
}
