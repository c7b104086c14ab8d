// The tool's load and walk of a list, without the runs: every entry, last
// line first.
#pragma once

#include "batchuninst.h"

// Opens and loads the list as the batch run does, then lets the file go;
// null after the report.
inline LPCSTR OpenAndLoadList(LPCSTR listPath, LPDWORD size, HGLOBAL *block) {
  BatchOutcome refusal;
  HANDLE listFile = OpenListFile(listPath, nullptr, &refusal);
  if (!listFile) return nullptr;
  LPCSTR list = LoadListFile(listFile, listPath, nullptr, size, block);
  CloseListFile(listFile);
  return list;
}

// Returns the number of entries, so that the walk cannot be optimized away.
inline DWORD WalkList(LPCSTR list, DWORD size) {
  CHAR entry[ENTRY_SIZE];
  DWORD entries = 0;
  LPCSTR scanPosition = list + size;
  do {
    BOOL entryTooLong = FALSE;
    scanPosition = ReadPreviousEntry(list, scanPosition, entry, &entryTooLong);
    ++entries;
  } while (scanPosition);
  return entries;
}
