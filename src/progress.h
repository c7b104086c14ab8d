// The progress record of a batch: a file of the tool's own beside the list,
// named as the list with PROGRESS_SUFFIX added, that says which lines ran.
// Before each run starts it takes the line, the run's process id and the
// process's start time; when the run ends, the line and its exit code; and
// once the batch has walked the whole list, before it deletes it, that it
// is done, so that no call runs the list again should it outlast the batch
// (a deletion that another program's open holds up, say). Each
// line of it is made durable before the batch goes on, so that a batch cut
// short (killed, the power gone, a restart) is taken up by the next call
// without running again a line that ran, and without starting a run beside
// one that still goes on.
//
// A record belongs to one list: the list file's identity (volume, index and
// creation time) and its exact bytes (size and hash) head it. A record that
// does not match the list or is damaged is never used to skip anything: it
// is reported, and a batch replaces it. One that cannot be read at all is
// neither used nor replaced, for it may hold what ran: nothing runs.
#pragma once

#include "batchuninst.h"

struct Reports;

// Added to the list's name for its record's: not a name a list is given,
// and the same for every batch of one list, whichever process runs it.
#define PROGRESS_SUFFIX ".batchuninst-progress"
// Room for the record's path: any path Windows allows, and the suffix.
constexpr int PROGRESS_PATH_SIZE = 32768 + 32;

// What a record says of one line of the list.
enum LineProgress {
  LINE_STARTED,   // its run started and its end was never recorded
  LINE_ENDED,     // its run ended, with exitCode
  LINE_AT_LIMIT,  // its run was ended at the time limit: it counts as not run
};
struct LineRecord {
  DWORD line;  // counted from 1, as reports count
  LineProgress progress;
  DWORD processId;     // LINE_STARTED: the run's process
  FILETIME startTime;  // LINE_STARTED: that process's creation time
  DWORD exitCode;      // LINE_ENDED
};

struct ProgressRecord {
  HANDLE file;  // open for this batch's lines; null in a dry run
  // The list that the record is of, for its header.
  HANDLE listFile;
  LPCSTR list;
  DWORD size;
  BOOL headerDue;     // the record is new: its header goes before its first line
  BOOL batchLineDue;  // this batch's line goes before the first line it records
  WCHAR path[PROGRESS_PATH_SIZE];
  // What an earlier batch recorded of this list, last line first; null
  // where there is nothing to go on from.
  HGLOBAL linesBlock;
  LineRecord *lines;
  DWORD lineCount;
  DWORD nextLine;  // the next of lines that the walk has not reached
  BOOL finished;   // a batch walked the whole list: nothing of it is to run
  // The last batch that the record names, for reports.
  DWORD earlierProcessId;
  FILETIME earlierStart;
};

// Looks for the list's record and reads what it says. In a batch, opens it
// to take this batch's lines: made anew where there is none, and replaced,
// after a report, where the one there is not the list's or cannot be used;
// nothing is written to it until the batch records its first line.
// FALSE, after a report, when a batch cannot keep a record: nothing may
// run then. A dry run only reads.
BOOL OpenProgressRecord(ProgressRecord *record, HANDLE listFile, const GivenPath *listPath,
                        LPCSTR list, DWORD size, BOOL dryRun, const Reports *reports);
// What the record says of the line, or null; lines are asked for from the
// last to the first.
const LineRecord *FindLineProgress(ProgressRecord *record, DWORD line);
// Each writes one line of the record and makes it durable; FALSE, with the
// last error set, when it could not.
BOOL RecordRunStart(ProgressRecord *record, DWORD line, DWORD processId, const FILETIME *startTime);
BOOL RecordRunEnd(ProgressRecord *record, DWORD line, DWORD exitCode);
BOOL RecordRunAtLimit(ProgressRecord *record, DWORD line);
BOOL RecordBatchDone(ProgressRecord *record);
// Lets go of the record. With deleteIt, the record goes first, through its
// handle, for it describes no list that a call would find; FALSE, after a
// report, where it cannot be deleted, since it stays in the list's folder.
BOOL CloseProgressRecord(ProgressRecord *record, BOOL deleteIt, const Reports *reports);
// The record's path as reports show it.
LPCSTR ShowProgressPath(const ProgressRecord *record, LPSTR shown, int size);
// Whether the first bytes of a file are those of a progress record, which
// is never run as a list nor written to as a log; PROGRESS_SIGNATURE_SIZE
// bytes tell.
BOOL IsProgressRecord(LPCSTR bytes, DWORD size);
constexpr int PROGRESS_SIGNATURE_SIZE = 28;
