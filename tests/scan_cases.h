// The scans that tests run their tables with: the byte loop, which is the
// reference, and SSE2 where the processor and the build have it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "batchuninst.h"

struct ScanCase {
  const char *name;  // as it stands in the tests' names
  ListScan scan;
};
inline const ScanCase SCANS[] = {{"byte_loop", SCAN_BYTES}, {"sse2", SCAN_SSE2}};
inline void PrintTo(const ScanCase &c, std::ostream *out) { *out << c.name; }

inline bool IsRunnableHere(ListScan scan) { return scan == SCAN_BYTES || ChooseListScan() == scan; }

// Skips the test where the processor cannot run the scan.
#define SKIP_UNLESS_RUNNABLE(scan) \
  if (!IsRunnableHere(scan)) GTEST_SKIP() << "this processor, or this build, has no SSE2 scan"
