// Entry point: the command line's options and list, the usage and help
// texts, the version, and the exit status that ends a call.
#include <stdio.h>
#include <string.h>

#include "batchuninst.h"
// After <windows.h>, which it needs.
#include <shellapi.h>

// Room for a path as reports show it; a report line holds no more.
static const int SHOWN_PATH_SIZE = 2048;
// Room for an argument as an option is compared with it.
static const int OPTION_SIZE = 32;

// What a call with a list asks for besides the list. Paths come from the
// wide command line, so that they may hold any character a file name can.
struct CallOptions {
  BOOL exitCodes;  // the exit status tells the outcome
  BOOL dryRun;     // show what would run; run nothing, keep the list
  BOOL logged;     // append a record of the call to logPath
  GivenPath logPath;
  GivenPath listPath;  // null until the command line names it
  CHAR logName[SHOWN_PATH_SIZE];
  CHAR listName[SHOWN_PATH_SIZE];
};

// What the command line asks for.
enum Request { REQUEST_BATCH, REQUEST_HELP, REQUEST_VERSION, REQUEST_WRONG };

// The exit status after the usage text: all 32 bits set.
static const int WRONG_COMMAND_LINE_STATUS = -1;
// The exit status after any call with a list, unless the outcome is asked for.
static const int BATCH_STATUS = 1;

// The usage text is the one callers have always seen, its spelling and its
// example name included: scripts may match it, so it stays as it is.
static void PrintUsage(LPCSTR programName) {
  printf("usege : %s LogListFileName\n", programName);
  printf("example :\n");
  printf("\t%s Kelbo.log\n", programName);
}

static void PrintHelp() {
  static const char HELP[] =
      "\n"
      "Runs the uninstaller Dolm0411.exe from the Windows directory once for every line of an\n"
      "uninstall list, last line first, each run to its end. Then it deletes the list, so\n"
      "that a batch that has run is not run again.\n"
      "\n"
      "Options, before the list:\n"
      "  --exit-codes  end with an exit status that tells the outcome (below); without it\n"
      "                the status is 1 after every call with a list\n"
      "  --log FILE    append a record of the call to FILE: every run with its exit code\n"
      "                and time, every report, and the outcome\n"
      "  --dry-run     show the command line of every line that would run, in the order\n"
      "                it would run; run nothing and leave the list as it is\n"
      "  --            end of the options: the next argument is the list\n"
      "  --version     show the version\n"
      "  /?, -?, -h, /h, --help, /help\n"
      "                show this help\n"
      "\n"
      "Exit status with --exit-codes (a dry run always ends so):\n"
      "   0  every line ran; the list is deleted\n"
      "   2  the list is not there (a batch already ran it, or a wrong path): nothing to do\n"
      "   3  some lines could not run (named on standard error); the list is deleted, so\n"
      "      they will not run again\n"
      "   4  nothing ran and the list is kept as it was: fix the cause and call again\n"
      "   5  lines ran but the list is kept, so a new call would run them again\n"
      "   6  another batch has the list: nothing ran here\n"
      "  -1  the command line is wrong\n"
      "\n"
      "More in README.txt, beside the program in its release.\n";
  fputs(HELP, stdout);
}

// /? and -? can never name a list on Windows, where ? is not allowed in a
// file name; the others are taken for help before they could be one.
static BOOL IsHelpRequest(LPCSTR argument) {
  static const char *const SPELLINGS[] = {"/?", "-?", "-h", "/h", "--help", "/help"};
  for (LPCSTR spelling : SPELLINGS)
    if (strcmp(argument, spelling) == 0) return TRUE;
  return FALSE;
}

// The argument as an option is compared with it: its ASCII form, or an
// empty text for one that is not ASCII or too long to be an option. No
// conversion is asked of the system, which could fail.
static LPCSTR ReadAsOption(LPCWSTR argument, LPSTR option) {
  int length = 0;
  for (; argument[length] && length < OPTION_SIZE - 1; ++length) {
    if (argument[length] >= 0x80) break;
    option[length] = static_cast<CHAR>(argument[length]);
  }
  if (argument[length]) length = 0;
  option[length] = '\0';
  return option;
}

// Whether the runtime's arguments hold the option, where the wide command
// line could not be read.
static BOOL HasOption(int argc, char **argv, LPCSTR option) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], option) == 0) return TRUE;
  return FALSE;
}

static void TakePath(GivenPath *path, LPCWSTR argument, LPSTR shown) {
  path->wide = argument;
  path->shown = ShowWideText(argument, shown, SHOWN_PATH_SIZE);
}

// Reads the options and the one list. An unknown option is named here; the
// caller prints the usage text for every wrong command line.
static Request ReadCommandLine(int argc, LPWSTR *argv, CallOptions *options,
                               const Reports *reports) {
  int next = 1;
  for (; next < argc; ++next) {
    CHAR option[OPTION_SIZE];
    LPCSTR argument = ReadAsOption(argv[next], option);
    if (IsHelpRequest(argument)) return REQUEST_HELP;
    if (strcmp(argument, "--version") == 0) return REQUEST_VERSION;
    if (strcmp(argument, "--exit-codes") == 0) {
      options->exitCodes = TRUE;
    } else if (strcmp(argument, "--dry-run") == 0) {
      options->dryRun = TRUE;
    } else if (strcmp(argument, "--log") == 0) {
      // An empty name, or an option in its place, is a slip, not a file.
      if (++next == argc || !argv[next][0] || (argv[next][0] == '-' && argv[next][1] == '-')) {
        ReportToolError(reports, "The option --log needs the name of a file.");
        return REQUEST_WRONG;
      }
      options->logged = TRUE;
      TakePath(&options->logPath, argv[next], options->logName);
    } else if (strcmp(argument, "--") == 0) {
      ++next;
      break;
    } else if (argv[next][0] == '-' && argv[next][1] == '-') {
      CHAR shown[SHOWN_PATH_SIZE];
      ReportToolError(reports, "The option %s is not known.",
                      ShowWideText(argv[next], shown, SHOWN_PATH_SIZE));
      return REQUEST_WRONG;
    } else {
      break;
    }
  }
  if (argc - next != 1) return REQUEST_WRONG;
  // An empty list argument is an unset variable in a caller's script, never
  // a list; taken for one, it would read as "nothing to do".
  if (!argv[next][0]) {
    ReportToolError(reports, "The uninstall list's name is empty.");
    return REQUEST_WRONG;
  }
  TakePath(&options->listPath, argv[next], options->listName);
  return REQUEST_BATCH;
}

// 0 once the text has reached standard output, 1 when it could not be
// written there.
static int EndAnswer(const Reports *reports) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  ReportToolError(reports, "The answer could not be written to standard output.");
  return 1;
}

// What each outcome means, as the log's closing line says it.
static LPCSTR DescribeOutcome(BatchOutcome outcome, BOOL dryRun) {
  if (dryRun) {
    switch (outcome) {
      case OUTCOME_ALL_RAN:
        return "a dry run: every line would run; nothing ran and the list is as it was";
      case OUTCOME_SOME_NOT_RUN:
        return "a dry run: some lines would not run; nothing ran and the list is as it was";
      case OUTCOME_NOTHING_RAN:
        return "a dry run: no line would run; nothing ran and the list is as it was";
      default:
        break;
    }
  }
  switch (outcome) {
    case OUTCOME_ALL_RAN:
      return "every line ran; the list is deleted";
    case OUTCOME_LIST_MISSING:
      return "the list is not there: nothing to do";
    case OUTCOME_SOME_NOT_RUN:
      return "some lines could not run; the list is deleted, so they will not run again";
    case OUTCOME_NOTHING_RAN:
      return "nothing ran and the list is kept as it was";
    case OUTCOME_RAN_BUT_KEPT:
      return "lines ran but the list is kept, so a new call would run them again";
    case OUTCOME_LIST_TAKEN:
      return "another batch has the list: nothing ran here";
  }
  return "unknown";
}

// Runs the batch, or the dry run, with its log; the exit status.
static int RunCall(const CallOptions *options, Reports *reports) {
  DWORD logLinesLost = 0;
  reports->logLinesLost = &logLinesLost;
  if (options->logged) {
    reports->log = OpenLog(&options->logPath, &options->listPath, reports);
    if (!reports->log)
      return options->exitCodes || options->dryRun ? OUTCOME_NOTHING_RAN : BATCH_STATUS;
  }
  // A dry run's lines go through a buffer, which every report line empties
  // first, and which is emptied here last.
  OutputBuffer output;
  if (options->dryRun) {
    OpenOutputBuffer(&output);
    reports->output = &output;
  }
  LogEvent(reports, "batchuninst %s (process %lu) started %s on the uninstall list %s",
           BATCHUNINST_VERSION, static_cast<unsigned long>(GetCurrentProcessId()),
           options->dryRun ? "a dry run" : "a batch", options->listPath.shown);
  BatchOutcome outcome = RunUninstallList(&options->listPath, options->dryRun, reports);
  int status = options->exitCodes || options->dryRun ? outcome : BATCH_STATUS;
  // A dry run whose lines cannot be shown has shown nothing.
  if (options->dryRun && !FlushOutputBuffer(&output)) {
    ReportToolError(reports, "The dry run's lines could not be written to standard output.");
    status = OUTCOME_NOTHING_RAN;
  }
  reports->output = nullptr;
  LogEvent(reports, "finished: %s (outcome %d); exit code %d",
           DescribeOutcome(outcome, options->dryRun), outcome, status);
  if (reports->log) CloseHandle(reports->log);
  // Said once, on standard error alone: the log is what failed.
  if (logLinesLost > 0) {
    reports->log = nullptr;
    ReportToolError(reports, "The log %s did not take %lu of its lines; they are lost.",
                    options->logPath.shown, static_cast<unsigned long>(logLinesLost));
  }
  return status;
}

// The usage text names the program as it was called.
int main(int argc, char **argv) {
  LPCSTR programName = argc > 0 && argv[0] ? argv[0] : "batchuninst";
  Reports reports;
  OpenReports(&reports);
  int wideCount = 0;
  LPWSTR *wideArgv = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  if (!wideArgv) {
    ReportSystemError(&reports, GetLastError(),
                      "The command line could not be read; nothing is run and the uninstall list "
                      "is kept:");
    BOOL outcomeAsked = HasOption(argc, argv, "--exit-codes") || HasOption(argc, argv, "--dry-run");
    return outcomeAsked ? OUTCOME_NOTHING_RAN : argc > 1 ? BATCH_STATUS : WRONG_COMMAND_LINE_STATUS;
  }
  CallOptions options = {};
  int status = WRONG_COMMAND_LINE_STATUS;
  switch (ReadCommandLine(wideCount, wideArgv, &options, &reports)) {
    case REQUEST_BATCH:
      status = RunCall(&options, &reports);
      break;
    case REQUEST_HELP:
      PrintUsage(programName);
      PrintHelp();
      status = EndAnswer(&reports);
      break;
    case REQUEST_VERSION:
      printf("batchuninst %s\n", BATCHUNINST_VERSION);
      status = EndAnswer(&reports);
      break;
    case REQUEST_WRONG:
      PrintUsage(programName);
      break;
  }
  LocalFree(wideArgv);
  return status;
}
