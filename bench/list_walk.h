// The tool's load and walk of a list, without the runs: every entry, last
// line first.
#pragma once

#include "linereader.h"
#include "listfile.h"
#include "reports.h"

// Opens and loads the list as the batch run does, then lets the file go;
// null after the report.
inline LPCSTR OpenAndLoadList(LPCSTR listPath, LPDWORD size, HGLOBAL *block) {
  BatchOutcome refusal;
  Reports reports;
  OpenReports(&reports);
  WCHAR wide[4 * MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, listPath, -1, wide, 4 * MAX_PATH)) return nullptr;
  GivenPath given = {wide, listPath};
  HANDLE listFile = OpenListFile(&given, &reports, &refusal);
  if (!listFile) return nullptr;
  DWORD plainAscii = 0;
  LPCSTR list =
      LoadListFile(listFile, listPath, &reports, ChooseListScan(), size, &plainAscii, block);
  CloseListFile(listFile);
  return list;
}

// Returns the number of entries, so that the walk cannot be optimized away.
inline DWORD WalkList(LPCSTR list, DWORD size, ListScan scan) {
  CHAR entry[ENTRY_SIZE];
  DWORD entries = 0;
  LPCSTR scanPosition = FindLinesEnd(list, list + size);
  do {
    EntryFlaw flaw = ENTRY_SOUND;
    DWORD entryLength = 0;
    scanPosition =
        ReadPreviousEntry(list, scanPosition, entry, ENTRY_SIZE, &flaw, &entryLength, scan);
    ++entries;
  } while (scanPosition);
  return entries;
}
