#include <stdio.h>
#include <string.h>

#include "batchuninst.h"

// /? and -? can never name a list on Windows, where ? is not allowed in a
// file name.
static BOOL IsHelpRequest(LPCSTR argument) {
  return strcmp(argument, "/?") == 0 || strcmp(argument, "-?") == 0 ||
         strcmp(argument, "--help") == 0;
}

// 0 once the text has reached standard output, 1 when it could not be
// written there.
static int EndAnswer() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  ReportToolError("The answer could not be written to standard output.");
  return 1;
}

int main(int argc, char **argv) {
  LPCSTR programName = argc > 0 && argv[0] ? argv[0] : "batchuninst";
  if (argc == 2 && IsHelpRequest(argv[1])) {
    PrintUsage(programName);
    return EndAnswer();
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("batchuninst %s\n", BATCHUNINST_VERSION);
    return EndAnswer();
  }
  if (argc == 2) {
    // The exit status says only that the command line was accepted.
    RunUninstallList(argv[1]);
    return 1;
  }
  PrintUsage(programName);
  return -1;
}
