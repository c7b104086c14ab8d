// The tool's own read of a list, timed part by part in one process, with
// the calls and the memory the tool itself uses: the load (OpenListFile and
// LoadListFile, into the block that GlobalAlloc gives the tool, with the
// look for plain ASCII that it makes on the way), the rest of the encoding
// look (FindFirstLine) and the walk back to the first line
// (ReadPreviousEntry for every line). Runs natively and, built for
// Windows, under Wine. Prints the milliseconds of each part on one line:
//
//   read_list [--byte-loop] LIST     # load encoding walk
//
// With --byte-loop the look and the walk use the byte loop, as on a
// processor without SSE2; otherwise the scan that the tool chooses.
#include <stdio.h>
#include <string.h>

#include <chrono>

#include "linereader.h"
#include "listfile.h"
#include "reports.h"

static double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int main(int argc, char **argv) {
  BOOL byteLoop = argc == 3 && strcmp(argv[1], "--byte-loop") == 0;
  if (argc != 2 && !byteLoop) {
    fprintf(stderr, "usage: read_list [--byte-loop] LIST\n");
    return 2;
  }
  LPCSTR listPath = argv[argc - 1];
  Reports reports;
  OpenReports(&reports);
  WCHAR wide[4 * MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, listPath, -1, wide, 4 * MAX_PATH)) return 1;
  GivenPath given = {wide, listPath};

  ListScan scan = byteLoop ? SCAN_BYTES : ChooseListScan();
  auto start = std::chrono::steady_clock::now();
  BatchOutcome refusal;
  HANDLE listFile = OpenListFile(&given, &reports, &refusal);
  if (!listFile) return 1;
  DWORD size = 0, plainAscii = 0;
  HGLOBAL block = nullptr;
  LPCSTR list = LoadListFile(listFile, listPath, &reports, scan, &size, &plainAscii, &block);
  if (!list) return 1;
  double loadMs = MillisecondsSince(start);

  start = std::chrono::steady_clock::now();
  BOOL isUtf8 = FALSE;
  LPCSTR firstLine = FindFirstLine(list, size, plainAscii, listPath, &reports, &isUtf8);
  if (!firstLine) return 1;
  double encodingMs = MillisecondsSince(start);

  start = std::chrono::steady_clock::now();
  CHAR entry[UTF8_ENTRY_SIZE];
  DWORD entries = 0;
  LPCSTR scanPosition = FindLinesEnd(firstLine, list + size);
  do {
    EntryFlaw flaw = ENTRY_SOUND;
    DWORD entryLength = 0;
    scanPosition =
        ReadPreviousEntry(firstLine, scanPosition, entry, isUtf8 ? UTF8_ENTRY_SIZE : ENTRY_SIZE,
                          &flaw, &entryLength, scan);
    ++entries;
  } while (scanPosition);
  double walkMs = MillisecondsSince(start);

  printf("%.3f %.3f %.3f %lu\n", loadMs, encodingMs, walkMs, static_cast<unsigned long>(entries));
  UnloadListFile(block);
  CloseListFile(listFile);
  return 0;
}
