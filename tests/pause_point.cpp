// The pause points and settings of the tool's test build. BATCHUNINST_PAUSE_AT names the
// point to hold at and BATCHUNINST_PAUSE_GATE a file: on reaching the point
// the tool creates the file's name with ".reached" added, then waits until
// the test creates the gate file itself.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testhooks.h"
#if !defined(_WIN32)
#include "faults.h"
#endif

// Off Windows, a pause point is also a step by which the layer's faults
// may be named.
void PauseAt(LPCSTR point) {
#if !defined(_WIN32)
  NoteFaultStep(point);
#endif
  const char *wanted = getenv("BATCHUNINST_PAUSE_AT");
  const char *gate = getenv("BATCHUNINST_PAUSE_GATE");
  if (!wanted || !gate || strcmp(wanted, point) != 0) return;
  std::ofstream(std::string(gate) + ".reached").put('\n');
  while (!std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

DWORD TestSetting(LPCSTR name, DWORD shipped) {
  const char *value = getenv(name);
  return value && *value ? static_cast<DWORD>(strtoul(value, nullptr, 10)) : shipped;
}
