// Loads the list that its last argument names and walks it to its start, as
// the tool does, so that its peak memory can be measured as a process's own.
// With --byte-loop it walks with the scan's byte loop, as on a processor
// without SSE2.
#include <stdio.h>
#include <string.h>

#include "list_walk.h"

int main(int argc, char **argv) {
  BOOL byteLoop = argc == 3 && strcmp(argv[1], "--byte-loop") == 0;
  if (argc != 2 && !byteLoop) {
    fprintf(stderr, "usage: walk_list [--byte-loop] LIST\n");
    return 2;
  }
  DWORD size = 0;
  HGLOBAL block = nullptr;
  LPCSTR list = OpenAndLoadList(argv[argc - 1], &size, &block);
  if (!list) return 1;
  ListScan scan = byteLoop ? SCAN_BYTES : ChooseListScan();
  printf("%lu entries\n", static_cast<unsigned long>(WalkList(list, size, scan)));
  return 0;
}
