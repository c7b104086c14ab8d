#include <stdio.h>
#include <string.h>

#include "batchuninst.h"

static const char UNINSTALLER_FILE_NAME[] = "Dolm0411.exe";
static const char COMMAND_FORMAT[] = "%s\\%s -y -f\"%s\"";
// What the command format adds to the directory and the entry.
static const int COMMAND_FIXED_LENGTH =
    sizeof(UNINSTALLER_FILE_NAME) - 1 + sizeof("\\ -y -f\"\"") - 1;

void PrintUsage(LPCSTR programName) {
  printf("usege : %s LogListFileName\n", programName);
  printf("example :\n");
  printf("\t%s Kelbo.log\n", programName);
}

LPSTR QueryWindowsDirectory(LPSTR directory, LPCSTR listPath) {
  UINT length = GetWindowsDirectoryA(directory, MAX_PATH);
  if (length == 0) {
    ReportSystemError(GetLastError(),
                      "The Windows directory, where the uninstaller is, could not be found; "
                      "nothing is run and the uninstall list %s is kept:",
                      listPath);
    return nullptr;
  }
  if (length >= MAX_PATH) {
    ReportToolError(
        "The Windows directory is longer than %d characters; nothing is run and the uninstall "
        "list %s is kept.",
        MAX_PATH - 1, listPath);
    return nullptr;
  }
  // The command supplies its own backslash: C:\ becomes C:.
  if (directory[length - 1] == '\\') directory[length - 1] = '\0';
  return directory;
}

LPSTR ComposeProgramPath(LPSTR programPath, LPCSTR windowsDirectory) {
  wsprintfA(programPath, "%s\\%s", windowsDirectory, UNINSTALLER_FILE_NAME);
  return programPath;
}

LPSTR ComposeCommandLine(LPSTR commandLine, LPCSTR windowsDirectory, LPCSTR entry) {
  int length = lstrlenA(windowsDirectory) + lstrlenA(entry) + COMMAND_FIXED_LENGTH;
  if (length >= COMMAND_LINE_SIZE) return nullptr;
  wsprintfA(commandLine, COMMAND_FORMAT, windowsDirectory, UNINSTALLER_FILE_NAME, entry);
  return commandLine;
}

// How many of the lines that did not run the closing report names; the
// others are named by their own reports above it.
static const int LINES_NAMED_AT_END = 8;

// One batch over a loaded list: where the uninstaller is, the line in hand,
// and what became of the entries so far.
struct Batch {
  LPCSTR listPath;
  LPCSTR list;
  LPCSTR windowsDirectory;
  CHAR programPath[PROGRAM_PATH_SIZE];
  LPCSTR lineStart;  // of the entry in hand
  DWORD lineNumber;  // of the entry in hand, counted from 1; 0 until a report needs it
  DWORD entryCount;
  DWORD runCount;
  DWORD notRunCount;
  DWORD linesNotRun[LINES_NAMED_AT_END];  // the first of them, last line first
};

// The number of the line in hand. Counting the lines before it takes a pass
// over the list, so it is done once, when the first report needs it; from
// then on the walk keeps the number as it goes back a line at a time.
static DWORD NumberLineInHand(Batch *batch) {
  if (batch->lineNumber) return batch->lineNumber;
  DWORD number = 1;
  LPCSTR next = batch->list;
  while (next < batch->lineStart) {
    const void *lineFeed = memchr(next, '\n', static_cast<size_t>(batch->lineStart - next));
    if (!lineFeed) break;
    ++number;
    next = static_cast<LPCSTR>(lineFeed) + 1;
  }
  batch->lineNumber = number;
  return number;
}

// Whether the entry can be shown as it stands: no control characters.
static BOOL IsPrintable(LPCSTR entry) {
  for (; *entry; ++entry)
    if (static_cast<unsigned char>(*entry) < 0x20 || *entry == 0x7F) return FALSE;
  return TRUE;
}

static void NoteLineNotRun(Batch *batch) {
  if (batch->notRunCount < LINES_NAMED_AT_END)
    batch->linesNotRun[batch->notRunCount] = NumberLineInHand(batch);
  ++batch->notRunCount;
}

// Starts the uninstaller for the entry and waits for its end; FALSE when it
// could not be started.
static BOOL LaunchAndWait(Batch *batch, LPSTR commandLine, LPCSTR entry) {
  HANDLE process = LaunchUninstaller(batch->programPath, commandLine);
  if (!process) {
    DWORD error = GetLastError();
    // The entry is shown only where its bytes cannot garble the report.
    ReportSystemError(error,
                      "The uninstaller %s could not be started for line %lu%s%s%s of the "
                      "uninstall list %s; that line is not run:",
                      batch->programPath, static_cast<unsigned long>(NumberLineInHand(batch)),
                      IsPrintable(entry) ? " (\"" : "", IsPrintable(entry) ? entry : "",
                      IsPrintable(entry) ? "\")" : "", batch->listPath);
    return FALSE;
  }
  if (!WaitForUninstaller(process))
    ReportSystemError(GetLastError(),
                      "The wait for the uninstaller run of line %lu of the uninstall list %s "
                      "failed; the batch goes on without waiting for its end:",
                      static_cast<unsigned long>(NumberLineInHand(batch)), batch->listPath);
  return TRUE;
}

// Runs the uninstaller for one entry and waits for its end. An entry that
// does not fit the buffers is reported and skipped, never cut short.
static void RunEntry(Batch *batch, LPCSTR entry, BOOL entryTooLong) {
  CHAR commandLine[COMMAND_LINE_SIZE];
  ++batch->entryCount;
  if (entryTooLong) {
    ReportToolError("Line %lu of the uninstall list %s is longer than %d bytes; it is not run.",
                    static_cast<unsigned long>(NumberLineInHand(batch)), batch->listPath,
                    ENTRY_SIZE - 1);
  } else if (!ComposeCommandLine(commandLine, batch->windowsDirectory, entry)) {
    ReportToolError(
        "The command line for line %lu of the uninstall list %s would be longer than %d "
        "characters; it is not run.",
        static_cast<unsigned long>(NumberLineInHand(batch)), batch->listPath,
        COMMAND_LINE_SIZE - 1);
  } else if (LaunchAndWait(batch, commandLine, entry)) {
    ++batch->runCount;
    return;
  }
  NoteLineNotRun(batch);
}

// Runs every entry, last line first.
static void RunEntries(Batch *batch, DWORD bytesRead) {
  CHAR entry[ENTRY_SIZE];
  ComposeProgramPath(batch->programPath, batch->windowsDirectory);
  LPCSTR scanPosition = batch->list + bytesRead;
  do {
    BOOL entryTooLong = FALSE;
    LPCSTR lineStart = ReadPreviousEntry(batch->list, scanPosition, entry, &entryTooLong);
    batch->lineStart = lineStart ? lineStart : batch->list;
    if (batch->lineNumber) --batch->lineNumber;  // one line back from the last
    RunEntry(batch, entry, entryTooLong);
    scanPosition = lineStart;
  } while (scanPosition);
}

// Writes the numbers of the lines that did not run, lowest first, naming at
// most LINES_NAMED_AT_END of them.
static void ListLinesNotRun(LPSTR text, const Batch *batch) {
  DWORD named = batch->notRunCount < LINES_NAMED_AT_END ? batch->notRunCount : LINES_NAMED_AT_END;
  BOOL othersFollow = batch->notRunCount > named;
  for (DWORD i = 0; i < named; ++i) {
    LPCSTR separator = i == 0 ? "" : (i + 1 == named && !othersFollow) ? " and " : ", ";
    text += wsprintfA(text, "%s%lu", separator,
                      static_cast<unsigned long>(batch->linesNotRun[named - 1 - i]));
  }
  if (othersFollow)
    wsprintfA(text, " and %lu more, each reported above",
              static_cast<unsigned long>(batch->notRunCount - named));
}

// The closing line of a batch whose list is gone although some of its lines
// did not run: the caller learns here which uninstalls will never be done.
static void ReportLinesLost(const Batch *batch) {
  CHAR lines[LINES_NAMED_AT_END * 12 + 64];
  ListLinesNotRun(lines, batch);
  BOOL one = batch->notRunCount == 1;
  ReportToolError(
      "Of the %lu entries of the uninstall list %s, %lu ran and %lu did not: line%s %s. The list "
      "is deleted, so %s will not run again.",
      static_cast<unsigned long>(batch->entryCount), batch->listPath,
      static_cast<unsigned long>(batch->runCount), static_cast<unsigned long>(batch->notRunCount),
      one ? "" : "s", lines, one ? "it" : "they");
}

// Whether the file now at the list's path is the list as it was opened: the
// same file, as long as it was and last written at the same time.
static BOOL IsSameFileState(const BY_HANDLE_FILE_INFORMATION *now,
                            const BY_HANDLE_FILE_INFORMATION *opened) {
  return now->dwVolumeSerialNumber == opened->dwVolumeSerialNumber &&
         now->nFileIndexHigh == opened->nFileIndexHigh &&
         now->nFileIndexLow == opened->nFileIndexLow &&
         now->nFileSizeHigh == opened->nFileSizeHigh && now->nFileSizeLow == opened->nFileSizeLow &&
         now->ftLastWriteTime.dwLowDateTime == opened->ftLastWriteTime.dwLowDateTime &&
         now->ftLastWriteTime.dwHighDateTime == opened->ftLastWriteTime.dwHighDateTime;
}

// What is at the list's path once the batch has run.
enum ListState { LIST_UNCHANGED, LIST_CHANGED, LIST_GONE, LIST_UNKNOWN };

// Looks at the file at the list's path; *error says why a look failed.
static ListState LookAtList(LPCSTR listPath, const BY_HANDLE_FILE_INFORMATION *openedFile,
                            LPDWORD error) {
  // With every kind of sharing, so that the look stands in nobody's way.
  HANDLE file =
      CreateFileA(listPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    BOOL gone = *error == ERROR_FILE_NOT_FOUND || *error == ERROR_PATH_NOT_FOUND;
    return gone ? LIST_GONE : LIST_UNKNOWN;
  }
  BY_HANDLE_FILE_INFORMATION now;
  ListState state = LIST_UNKNOWN;
  if (GetFileInformationByHandle(file, &now))
    state = IsSameFileState(&now, openedFile) ? LIST_UNCHANGED : LIST_CHANGED;
  else
    *error = GetLastError();
  CloseHandle(file);
  return state;
}

// Deletes the list after its batch, unless the file at its path is no longer
// the list as it was opened: lines added or a new list put in its place
// during the batch must not be lost unread. The list file is released just
// before, as Windows deletes no file that is open without delete sharing.
// TRUE when the list is gone.
static BOOL DeleteUninstallList(LPCSTR listPath, HANDLE listFile,
                                const BY_HANDLE_FILE_INFORMATION *openedFile) {
  DWORD error = NO_ERROR;
  ListState state = LookAtList(listPath, openedFile, &error);
  CloseListFile(listFile);
  switch (state) {
    case LIST_GONE:  // deleted by someone else: nothing is left to run again
      return TRUE;
    case LIST_CHANGED:
      ReportToolError(
          "The uninstall list %s changed during the batch, so it is kept as it now is; the next "
          "call runs every entry in it, this batch's included.",
          listPath);
      return FALSE;
    case LIST_UNKNOWN:
      ReportSystemError(error,
                        "The uninstall list %s could not be looked at after the batch, so it is "
                        "kept; the next call would run every entry in it again:",
                        listPath);
      return FALSE;
    case LIST_UNCHANGED:
      break;
  }
  if (!DeleteFileA(listPath)) {
    ReportSystemError(GetLastError(),
                      "The uninstall list %s could not be deleted; the next call would run every "
                      "entry in it again:",
                      listPath);
    return FALSE;
  }
  return TRUE;
}

BOOL RunUninstallList(LPCSTR listPath) {
  CHAR windowsDirectory[WINDOWS_DIRECTORY_SIZE];
  BY_HANDLE_FILE_INFORMATION openedFile;
  DWORD bytesRead = 0;

  HANDLE listFile = OpenListFile(listPath, &openedFile);
  if (!listFile) return FALSE;
  LPCSTR list = nullptr;
  if (QueryWindowsDirectory(windowsDirectory, listPath))
    list = LoadListFile(listFile, listPath, &bytesRead);
  if (!list) {
    CloseListFile(listFile);
    return FALSE;
  }
  Batch batch = {};
  batch.listPath = listPath;
  batch.list = list;
  batch.windowsDirectory = windowsDirectory;
  RunEntries(&batch, bytesRead);
  // A list whose runs all failed to start still holds every uninstall to do.
  if (batch.runCount == 0) {
    CloseListFile(listFile);
    ReportToolError(
        "Not one uninstaller run could be started for the uninstall list %s, so it is kept.",
        listPath);
  } else if (DeleteUninstallList(listPath, listFile, &openedFile) && batch.notRunCount > 0) {
    ReportLinesLost(&batch);
  }
  return TRUE;
}
