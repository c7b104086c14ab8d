// The uninstaller: where it is, the command line of one run, and the run
// started suspended in a job of its own, let go, or ended before it ran.
// The wait for its end is in uninstallerwait.cpp.
#include "uninstaller.h"

#include <string.h>

#include "reports.h"

static const char UNINSTALLER_FILE_NAME[] = "Dolm0411.exe";
// A command: <directory>\Dolm0411.exe -y -f"<entry>".
static const char OPTIONS_BEFORE_ENTRY[] = " -y -f\"";
// What the command adds to the directory and the entry.
static const size_t COMMAND_FIXED_LENGTH =
    1 + sizeof UNINSTALLER_FILE_NAME - 1 + sizeof OPTIONS_BEFORE_ENTRY - 1 + 1;

// The Windows directory without a trailing backslash, the command supplying
// its own (C:\ becomes C:); its length as the system gave it, 0 where the
// system gave none, MAX_PATH or more where it is too long to be used.
static UINT ReadWindowsDirectory(LPSTR directory) {
  UINT length = GetWindowsDirectoryA(directory, MAX_PATH);
  if (length > 0 && length < MAX_PATH && directory[length - 1] == '\\')
    directory[length - 1] = '\0';
  return length;
}

LPSTR QueryWindowsDirectory(LPSTR directory, LPCSTR listPath, const Reports *reports) {
  UINT length = ReadWindowsDirectory(directory);
  if (length == 0) {
    ReportSystemError(reports, GetLastError(),
                      "The Windows directory, where the uninstaller is, could not be found; "
                      "nothing is run and the uninstall list %s is kept:",
                      listPath);
    return nullptr;
  }
  if (length >= MAX_PATH) {
    ReportToolError(
        reports,
        "The Windows directory is longer than %d characters; nothing is run and the uninstall "
        "list %s is kept.",
        MAX_PATH - 1, listPath);
    return nullptr;
  }
  return directory;
}

LPSTR ComposeProgramPath(LPSTR programPath, LPCSTR windowsDirectory) {
  wsprintfA(programPath, "%s\\%s", windowsDirectory, UNINSTALLER_FILE_NAME);
  return programPath;
}

LPSTR FindProgramPath(LPSTR programPath) {
  CHAR directory[WINDOWS_DIRECTORY_SIZE];
  UINT length = ReadWindowsDirectory(directory);
  return length > 0 && length < MAX_PATH ? ComposeProgramPath(programPath, directory) : nullptr;
}

// Put together from its parts, not formatted: a dry run composes one for
// every line of the list.
LPSTR ComposeCommandLine(LPSTR commandLine, LPCSTR windowsDirectory, LPCSTR entry) {
  size_t directoryLength = strlen(windowsDirectory);
  size_t entryLength = strlen(entry);
  if (directoryLength + entryLength + COMMAND_FIXED_LENGTH >= COMMAND_LINE_SIZE) return nullptr;
  LPSTR next = commandLine;
  memcpy(next, windowsDirectory, directoryLength);
  next += directoryLength;
  *next++ = '\\';
  memcpy(next, UNINSTALLER_FILE_NAME, sizeof UNINSTALLER_FILE_NAME - 1);
  next += sizeof UNINSTALLER_FILE_NAME - 1;
  memcpy(next, OPTIONS_BEFORE_ENTRY, sizeof OPTIONS_BEFORE_ENTRY - 1);
  next += sizeof OPTIONS_BEFORE_ENTRY - 1;
  memcpy(next, entry, entryLength);
  next += entryLength;
  next[0] = '"';
  next[1] = '\0';
  return commandLine;
}

// The exit code of a run ended before it ran: ERROR_CANCELLED.
static const UINT CANCELLED_EXIT_CODE = 1223;

// Puts the suspended uninstaller in a job of its own, whose port tells of
// every process of the run, killed should the batch end before the run is
// let go. FALSE, with the last error set and nothing left open, where the
// system allows no such job: inside a job that forbids nesting, on
// Windows 7, a process cannot put a child in a job of its own.
static BOOL PutInJob(UninstallerRun *run) {
  run->job = CreateJobObjectW(nullptr, nullptr);
  run->port = run->job ? CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1) : nullptr;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
  association.CompletionKey = run->job;
  association.CompletionPort = run->port;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (run->port &&
      SetInformationJobObject(run->job, JobObjectAssociateCompletionPortInformation, &association,
                              sizeof association) &&
      SetInformationJobObject(run->job, JobObjectExtendedLimitInformation, &limits,
                              sizeof limits) &&
      AssignProcessToJobObject(run->job, run->process))
    return TRUE;
  DWORD error = GetLastError();
  if (run->port) CloseHandle(run->port);
  if (run->job) CloseHandle(run->job);
  run->job = nullptr;
  run->port = nullptr;
  SetLastError(error);
  return FALSE;
}

BOOL LaunchUninstaller(LPCSTR programPath, LPSTR commandLine, UninstallerRun *run) {
  *run = UninstallerRun();
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The full program path keeps the system from searching for the program
  // or splitting a directory name that holds a space. A 16-bit uninstaller
  // gets a virtual DOS machine of its own (CREATE_SEPARATE_WOW_VDM), so that
  // one that hangs holds up no other 16-bit program; Windows ignores the
  // flag for 32- and 64-bit programs. Handle inheritance is on, as the
  // uninstaller has always been started; the list's handle, opened without
  // security attributes, is not inheritable and never reaches it. It starts
  // suspended, so that it is in its job, and recorded by the caller, before
  // it runs a single instruction.
  if (!CreateProcessA(programPath, commandLine, nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_SEPARATE_WOW_VDM | NORMAL_PRIORITY_CLASS, nullptr,
                      nullptr, &startup, &process))
    return FALSE;
  run->process = process.hProcess;
  run->thread = process.hThread;
  run->processId = process.dwProcessId;
  run->exitCode = STILL_ACTIVE;
  FILETIME exited, kernel, user;
  if (!GetProcessTimes(run->process, &run->startTime, &exited, &kernel, &user)) {
    // A run that cannot be recorded would not be found by a later batch.
    CancelUninstaller(run);
    return FALSE;
  }
  if (!PutInJob(run)) run->jobError = GetLastError();
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL ResumeUninstaller(UninstallerRun *run) {
  // From here the run is to outlive the batch: a later batch finds it
  // still running by its record.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  if ((run->job && !SetInformationJobObject(run->job, JobObjectExtendedLimitInformation, &limits,
                                            sizeof limits)) ||
      ResumeThread(run->thread) == static_cast<DWORD>(-1)) {
    CancelUninstaller(run);
    return FALSE;
  }
  CloseHandle(run->thread);
  run->thread = nullptr;
  return TRUE;
}

void CancelUninstaller(UninstallerRun *run) {
  DWORD error = GetLastError();
  // The job, where there is one, still kills its processes as it closes.
  if (run->job)
    TerminateJobObject(run->job, CANCELLED_EXIT_CODE);
  else
    TerminateProcess(run->process, CANCELLED_EXIT_CODE);
  ReleaseUninstaller(run);
  SetLastError(error);
}

void ReleaseUninstaller(UninstallerRun *run) {
  DWORD error = GetLastError();
  HANDLE *handles[] = {&run->thread, &run->process, &run->job, &run->port};
  for (HANDLE *handle : handles) {
    if (*handle) CloseHandle(*handle);
    *handle = nullptr;
  }
  SetLastError(error);
}
