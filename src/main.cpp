// Entry point: the command line's options and list, the usage and help
// texts, the version, and the exit status that ends a call.
#include <stdio.h>
#include <string.h>

#include "batchrun.h"
#include "outcome.h"
#include "outputbuffer.h"
#include "reports.h"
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
  BOOL logged;     // append a record of the call to logPath
  BatchOptions batch;
  GivenPath logPath;
  GivenPath listPath;  // null until the command line names it
  CHAR logName[SHOWN_PATH_SIZE];
  CHAR listName[SHOWN_PATH_SIZE];
  CHAR wrong[SHOWN_PATH_SIZE];  // why the command line is wrong, or empty
};

// What the command line asks for.
enum Request {
  REQUEST_BATCH,
  REQUEST_HELP,
  REQUEST_VERSION,
  REQUEST_WRONG,
  REQUEST_NO_LOG,  // the log that the command line names cannot be opened, or is refused
};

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
      "  --dry-run     show the command line of every line that the next batch would\n"
      "                run, in the order it would run; run nothing and leave the list\n"
      "                as it is\n"
      "  --timeout DURATION\n"
      "                end every process of a run that has not ended within DURATION\n"
      "                (seconds, or a number with the suffix s, m, h or d; 0 for no\n"
      "                limit); that line counts as not run\n"
      "  --            end of the options: the next argument is the list\n"
      "  --version     show the version\n"
      "  /?, -?, -h, /h, --help, /help\n"
      "                show this help\n"
      "\n"
      "Exit status with --exit-codes (a dry run always ends so):\n";
  fputs(HELP, stdout);
  PrintOutcomes(stdout);
  fputs("\nMore in README.txt, beside the program in its release.\n", stdout);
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

// Milliseconds in one of a duration's units: s (the unit without a
// suffix), m, h and d.
static DWORD MillisecondsPerUnit(CHAR suffix) {
  switch (suffix) {
    case '\0':
    case 's':
      return 1000;
    case 'm':
      return 60 * 1000;
    case 'h':
      return 60 * 60 * 1000;
    case 'd':
      return 24 * 60 * 60 * 1000;
  }
  return 0;
}

// A duration as GNU timeout reads one: a number of seconds, with a fraction
// or without, or a number with the suffix s, m, h or d. 0 means no limit:
// INFINITE. A limit past what a wait can count (49 days) is cut to that; a
// limit of less than a millisecond is one. FALSE for what is not a duration.
static BOOL ReadDuration(LPCSTR text, LPDWORD milliseconds) {
  const DWORD longest = INFINITE - 1;
  int at = 0, digits = 0;
  double number = 0, scale = 1;
  for (; text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
    number = number * 10 + (text[at] - '0');
  if (text[at] == '.')
    for (++at; text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      number += (text[at] - '0') * (scale /= 10);
  DWORD unit = MillisecondsPerUnit(text[at]);
  if (digits == 0 || unit == 0 || (text[at] && text[at + 1])) return FALSE;
  double wanted = number * unit;
  if (wanted == 0)
    *milliseconds = INFINITE;
  else if (wanted >= longest)
    *milliseconds = longest;
  else
    *milliseconds = wanted < 1 ? 1 : static_cast<DWORD>(wanted + 0.999999);
  return TRUE;
}

// The value of an option that takes one: the next argument, unless it is
// missing, empty or an option itself, which is a slip, not a value.
static LPCWSTR TakeOptionValue(int argc, LPWSTR *argv, int *next) {
  if (++*next == argc || !argv[*next][0] || (argv[*next][0] == '-' && argv[*next][1] == '-'))
    return nullptr;
  return argv[*next];
}

// Reads one option at argv[*next]; FALSE, with the reason in options->wrong,
// when it is wrong.
static BOOL ReadOption(int argc, LPWSTR *argv, int *next, LPCSTR option, CallOptions *options) {
  if (strcmp(option, "--exit-codes") == 0) {
    options->exitCodes = TRUE;
  } else if (strcmp(option, "--dry-run") == 0) {
    options->batch.dryRun = TRUE;
  } else if (strcmp(option, "--log") == 0) {
    LPCWSTR name = TakeOptionValue(argc, argv, next);
    if (!name) {
      wsprintfA(options->wrong, "The option --log needs the name of a file.");
      return FALSE;
    }
    options->logged = TRUE;
    TakePath(&options->logPath, name, options->logName);
  } else if (strcmp(option, "--timeout") == 0) {
    LPCWSTR value = TakeOptionValue(argc, argv, next);
    CHAR duration[OPTION_SIZE];
    if (!value || !ReadDuration(ReadAsOption(value, duration), &options->batch.timeLimit)) {
      CHAR shown[SHOWN_PATH_SIZE / 2];
      snprintf(options->wrong, SHOWN_PATH_SIZE,
               "The option --timeout needs a duration: a number of seconds, or a number with the "
               "suffix s, m, h or d, such as 90, 1.5m or 2h%s%s%s",
               value ? "; \"" : ".", value ? ShowWideText(value, shown, sizeof shown) : "",
               value ? "\" is not one." : "");
      return FALSE;
    }
  } else {
    CHAR shown[SHOWN_PATH_SIZE / 2];
    snprintf(options->wrong, SHOWN_PATH_SIZE, "The option %s is not known.",
             ShowWideText(argv[*next], shown, sizeof shown));
    return FALSE;
  }
  return TRUE;
}

// Reads the options and the one list, reporting nothing: a wrong command
// line is reported once the log, if one is named, is open to take it.
static Request ReadCommandLine(int argc, LPWSTR *argv, CallOptions *options) {
  options->batch.timeLimit = INFINITE;
  int next = 1;
  for (; next < argc; ++next) {
    CHAR option[OPTION_SIZE];
    LPCSTR argument = ReadAsOption(argv[next], option);
    if (IsHelpRequest(argument)) return REQUEST_HELP;
    if (strcmp(argument, "--version") == 0) return REQUEST_VERSION;
    if (strcmp(argument, "--") == 0) {
      ++next;
      break;
    }
    if (argv[next][0] != '-' || argv[next][1] != '-') break;
    if (!ReadOption(argc, argv, &next, argument, options)) return REQUEST_WRONG;
  }
  if (argc - next != 1) return REQUEST_WRONG;
  // An empty list argument is an unset variable in a caller's script, never
  // a list; taken for one, it would read as "nothing to do".
  if (!argv[next][0]) {
    wsprintfA(options->wrong, "The uninstall list's name is empty.");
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

// The exit status of a call with a list.
static int StatusOf(BatchOutcome outcome, const CallOptions *options) {
  return ExitStatusOf(outcome, options->exitCodes, options->batch.dryRun);
}

// Opens the log that the command line names, first of all, so that it
// takes everything the call says; FALSE after a report when it cannot, and
// *refusal says what that means for the call.
static BOOL StartLog(const CallOptions *options, Reports *reports, BatchOutcome *refusal) {
  if (!options->logged) return TRUE;
  reports->log = OpenLog(&options->logPath, &options->listPath, reports, refusal);
  return reports->log != nullptr;
}

// Closes the log; lines it did not take are said once, on standard error
// alone, as the log is what failed.
static void EndLog(const CallOptions *options, Reports *reports) {
  if (reports->log) CloseHandle(reports->log);
  reports->log = nullptr;
  if (*reports->logLinesLost > 0)
    ReportToolError(reports, "The log %s did not take %lu of its lines; they are lost.",
                    options->logPath.shown, static_cast<unsigned long>(*reports->logLinesLost));
}

// Runs the batch, or the dry run, with its log open; the exit status.
static int RunCall(const CallOptions *options, Reports *reports) {
  // A dry run's lines go through a buffer, which every report line empties
  // first, and which is emptied here last.
  OutputBuffer output;
  if (options->batch.dryRun) {
    OpenOutputBuffer(&output);
    reports->output = &output;
  }
  LogEvent(reports, "batchuninst %s (process %lu) started %s on the uninstall list %s",
           BATCHUNINST_VERSION, static_cast<unsigned long>(GetCurrentProcessId()),
           options->batch.dryRun ? "a dry run" : "a batch", options->listPath.shown);
  BatchOutcome outcome = RunUninstallList(&options->listPath, &options->batch, reports);
  int status = StatusOf(outcome, options);
  // A dry run whose lines cannot be shown has shown nothing.
  if (options->batch.dryRun && !FlushOutputBuffer(&output)) {
    ReportToolError(reports, "The dry run's lines could not be written to standard output.");
    status = OUTCOME_NOTHING_RAN;
  }
  reports->output = nullptr;
  LogEvent(reports, "finished: %s (outcome %d); exit code %d",
           DescribeOutcome(outcome, options->batch.dryRun), outcome, status);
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
    return ExitStatusOf(argc > 1 ? OUTCOME_NOTHING_RAN : OUTCOME_WRONG_COMMAND_LINE, outcomeAsked,
                        FALSE);
  }
  CallOptions options = {};
  DWORD logLinesLost = 0;
  reports.logLinesLost = &logLinesLost;
  int status = ExitStatusOf(OUTCOME_WRONG_COMMAND_LINE, FALSE, FALSE);
  Request request = ReadCommandLine(wideCount, wideArgv, &options);
  BatchOutcome logRefusal = OUTCOME_NOTHING_RAN;
  if ((request == REQUEST_BATCH || request == REQUEST_WRONG) &&
      !StartLog(&options, &reports, &logRefusal) && request == REQUEST_BATCH)
    request = REQUEST_NO_LOG;
  switch (request) {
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
      if (options.wrong[0]) ReportToolError(&reports, "%s", options.wrong);
      LogEvent(&reports, "finished: %s; exit code %d",
               DescribeOutcome(OUTCOME_WRONG_COMMAND_LINE, FALSE), status);
      PrintUsage(programName);
      break;
    case REQUEST_NO_LOG:
      status = StatusOf(logRefusal, &options);
      break;
  }
  EndLog(&options, &reports);
  LocalFree(wideArgv);
  return status;
}
