#include <stdio.h>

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

LPSTR QueryWindowsDirectory(LPSTR directory) {
  UINT length = GetWindowsDirectoryA(directory, MAX_PATH);
  if (length == 0) {
    ReportSystemError(GetLastError());
    return nullptr;
  }
  if (length >= MAX_PATH) {
    ReportToolError("The Windows directory is longer than %d characters; nothing is run.",
                    MAX_PATH - 1);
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

// Runs the uninstaller for one entry and waits for its end; FALSE when no
// run started. An entry that does not fit the buffers is reported and
// skipped, never cut short.
static BOOL RunEntry(LPCSTR windowsDirectory, LPCSTR programPath, LPCSTR entry, BOOL entryTooLong,
                     DWORD lineOffset) {
  CHAR commandLine[COMMAND_LINE_SIZE];
  if (entryTooLong) {
    ReportToolError("The uninstall list line at byte %lu is longer than %d bytes; it is not run.",
                    static_cast<unsigned long>(lineOffset), ENTRY_SIZE - 1);
    return FALSE;
  }
  if (!ComposeCommandLine(commandLine, windowsDirectory, entry)) {
    ReportToolError(
        "The command line for the uninstall list line at byte %lu would be longer "
        "than %d characters; it is not run.",
        static_cast<unsigned long>(lineOffset), COMMAND_LINE_SIZE - 1);
    return FALSE;
  }
  HANDLE process = LaunchUninstaller(programPath, commandLine);
  if (!process) return FALSE;
  WaitForUninstaller(process);
  return TRUE;
}

// Runs every entry, last line first; FALSE when not one run started.
static BOOL RunEntries(LPCSTR windowsDirectory, LPCSTR list, DWORD bytesRead) {
  CHAR programPath[PROGRAM_PATH_SIZE];
  CHAR entry[ENTRY_SIZE];
  BOOL anyRunStarted = FALSE;
  ComposeProgramPath(programPath, windowsDirectory);
  LPCSTR scanPosition = list + bytesRead;
  do {
    BOOL entryTooLong = FALSE;
    LPCSTR lineStart = ReadPreviousEntry(list, scanPosition, entry, &entryTooLong);
    DWORD lineOffset = static_cast<DWORD>((lineStart ? lineStart : list) - list);
    if (RunEntry(windowsDirectory, programPath, entry, entryTooLong, lineOffset))
      anyRunStarted = TRUE;
    scanPosition = lineStart;
  } while (scanPosition);
  return anyRunStarted;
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
static void DeleteUninstallList(LPCSTR listPath, HANDLE listFile,
                                const BY_HANDLE_FILE_INFORMATION *openedFile) {
  DWORD error = NO_ERROR;
  ListState state = LookAtList(listPath, openedFile, &error);
  CloseListFile(listFile);
  switch (state) {
    case LIST_GONE:  // deleted by someone else: nothing is left to run again
      return;
    case LIST_CHANGED:
      ReportToolError(
          "The uninstall list %s changed during the batch, so it is kept as it now is; the next "
          "call runs every entry in it, this batch's included.",
          listPath);
      return;
    case LIST_UNKNOWN:
      ReportToolError(
          "The uninstall list %s could not be looked at after the batch, so it is kept; the next "
          "call would run every entry in it again:",
          listPath);
      ReportSystemError(error);
      return;
    case LIST_UNCHANGED:
      break;
  }
  if (!DeleteFileA(listPath)) {
    error = GetLastError();
    ReportToolError(
        "The uninstall list %s could not be deleted; the next call would run every entry in it "
        "again:",
        listPath);
    ReportSystemError(error);
  }
}

BOOL RunUninstallList(LPCSTR listPath) {
  CHAR windowsDirectory[WINDOWS_DIRECTORY_SIZE];
  BY_HANDLE_FILE_INFORMATION openedFile;
  DWORD bytesRead = 0;

  if (!QueryWindowsDirectory(windowsDirectory)) return FALSE;
  HANDLE listFile = OpenListFile(listPath, &openedFile);
  if (!listFile) return FALSE;
  LPCSTR list = LoadListFile(listFile, listPath, &bytesRead);
  if (!list) {
    CloseListFile(listFile);
    return FALSE;
  }
  // A list whose runs all failed to start still holds every uninstall to do.
  if (RunEntries(windowsDirectory, list, bytesRead)) {
    DeleteUninstallList(listPath, listFile, &openedFile);
  } else {
    CloseListFile(listFile);
    ReportToolError(
        "Not one uninstaller run could be started for the uninstall list %s, so it is kept.",
        listPath);
  }
  return TRUE;
}
