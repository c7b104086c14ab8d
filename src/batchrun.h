// The batch run over one list, or its dry run.
#pragma once

#include "outcome.h"
#include "reports.h"

// What a batch is asked for besides its list.
struct BatchOptions {
  BOOL dryRun;      // lines are shown, not run
  DWORD timeLimit;  // for each run, in milliseconds; INFINITE for none
};

// The batch run. Its progress record lets a batch that was cut short be
// taken up where it stopped. In a dry run the list is taken and read as for
// a batch, and every line that the next batch would run is written to
// standard output with its command line, through reports->output; nothing
// is run and the list and its record are left as they are. The list is
// deleted after its batch only if at least one of its lines ran and it did
// not change meanwhile; otherwise it is kept, and the report on standard
// error says why.
BatchOutcome RunUninstallList(const GivenPath *listPath, const BatchOptions *options,
                              const Reports *reports);
