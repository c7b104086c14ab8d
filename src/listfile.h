// The list on disk: opened, taken for one batch, loaded whole, let go.
#pragma once

#include "linereader.h"
#include "outcome.h"

struct Reports;

// The list on disk. The list file stays open from its opening to its
// deletion: other readers may read it, but no writer or second batch gets
// in, and no file but the one that was read and run is ever deleted.
//
// Null, after a report, when the list cannot be taken; *refusal then says
// what that means for the call.
HANDLE OpenListFile(const GivenPath *listPath, const Reports *reports, BatchOutcome *refusal);
void CloseListFile(HANDLE listFile);
// Reads the whole list into one locked block, whose memory *block receives;
// null after a report. listPath only names the list in reports. On the way
// it counts how many bytes from the list's start are plain ASCII (neither
// zero nor beyond ASCII), with the scan given, while each piece read is
// still in the processor's cache: the encoding look needs no pass of its own.
LPCSTR LoadListFile(HANDLE listFile, LPCSTR listPath, const Reports *reports, ListScan scan,
                    LPDWORD bytesRead, LPDWORD plainAscii, HGLOBAL *block);
void UnloadListFile(HGLOBAL block);
