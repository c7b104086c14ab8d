// Entry point: the command line's options and list, the usage and help
// texts, the version, and the exit status that ends a call.
#include <stdio.h>
#include <string.h>

#include "batchuninst.h"

// What a call with a list asks for besides the list.
struct CallOptions {
  BOOL exitCodes;   // the exit status tells the outcome
  BOOL dryRun;      // show what would run; run nothing, keep the list
  LPCSTR logPath;   // append a record of the call here, or null
  LPCSTR listPath;  // null until the command line names it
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

// Reads the options and the one list. An unknown option is named here; the
// caller prints the usage text for every wrong command line.
static Request ReadCommandLine(int argc, char **argv, CallOptions *options) {
  int next = 1;
  for (; next < argc; ++next) {
    LPCSTR argument = argv[next];
    if (IsHelpRequest(argument)) return REQUEST_HELP;
    if (strcmp(argument, "--version") == 0) return REQUEST_VERSION;
    if (strcmp(argument, "--exit-codes") == 0) {
      options->exitCodes = TRUE;
    } else if (strcmp(argument, "--dry-run") == 0) {
      options->dryRun = TRUE;
    } else if (strcmp(argument, "--log") == 0) {
      if (++next == argc) {
        ReportToolError(nullptr, "The option --log needs the name of a file.");
        return REQUEST_WRONG;
      }
      options->logPath = argv[next];
    } else if (strcmp(argument, "--") == 0) {
      ++next;
      break;
    } else if (strncmp(argument, "--", 2) == 0) {
      ReportToolError(nullptr, "The option %s is not known.", argument);
      return REQUEST_WRONG;
    } else {
      break;
    }
  }
  if (argc - next != 1) return REQUEST_WRONG;
  options->listPath = argv[next];
  return REQUEST_BATCH;
}

// 0 once the text has reached standard output, 1 when it could not be
// written there.
static int EndAnswer() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  ReportToolError(nullptr, "The answer could not be written to standard output.");
  return 1;
}

// What each outcome means, as the log's closing line says it.
static LPCSTR DescribeOutcome(BatchOutcome outcome) {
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
static int RunCall(const CallOptions *options) {
  HANDLE log = nullptr;
  if (options->logPath) {
    log = OpenLog(options->logPath, options->listPath);
    if (!log) return options->exitCodes || options->dryRun ? OUTCOME_NOTHING_RAN : BATCH_STATUS;
  }
  LogEvent(log, "batchuninst %s (process %lu) started %s on the uninstall list %s",
           BATCHUNINST_VERSION, static_cast<unsigned long>(GetCurrentProcessId()),
           options->dryRun ? "a dry run" : "a batch", options->listPath);
  BatchOutcome outcome = RunUninstallList(options->listPath, options->dryRun, log);
  int status = options->exitCodes || options->dryRun ? outcome : BATCH_STATUS;
  // A dry run whose lines cannot be shown has shown nothing.
  if (options->dryRun && (fflush(stdout) != 0 || ferror(stdout))) {
    ReportToolError(log, "The dry run's lines could not be written to standard output.");
    status = OUTCOME_NOTHING_RAN;
  }
  LogEvent(log, "finished: %s (outcome %d); exit code %d", DescribeOutcome(outcome), outcome,
           status);
  if (log) CloseHandle(log);
  return status;
}

int main(int argc, char **argv) {
  LPCSTR programName = argc > 0 && argv[0] ? argv[0] : "batchuninst";
  CallOptions options = {};
  switch (ReadCommandLine(argc, argv, &options)) {
    case REQUEST_BATCH:
      return RunCall(&options);
    case REQUEST_HELP:
      PrintUsage(programName);
      PrintHelp();
      return EndAnswer();
    case REQUEST_VERSION:
      printf("batchuninst %s\n", BATCHUNINST_VERSION);
      return EndAnswer();
    case REQUEST_WRONG:
      break;
  }
  PrintUsage(programName);
  return WRONG_COMMAND_LINE_STATUS;
}
