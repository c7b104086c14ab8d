// The pause points and settings of the tool's test build. BATCHUNINST_PAUSE_AT names the
// point to hold at and BATCHUNINST_PAUSE_GATE a file: on reaching the point
// the tool creates the file's name with ".reached" added, holding the
// point's name, then waits until the test creates the gate file itself.
// Several points, separated by commas, are each held in turn: the tool
// deletes the gate once past a point, so that the next one holds again.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "testhooks.h"
#if !defined(_WIN32)
#include "faults.h"
#endif

// Whether the point is one of the comma-separated points named; several
// tells whether more than one is named.
static bool IsNamed(const char *wanted, LPCSTR point, bool *several) {
  *several = strchr(wanted, ',') != nullptr;
  size_t length = strlen(point);
  for (const char *name = wanted;; ++name) {
    const char *end = strchr(name, ',');
    size_t nameLength = end ? static_cast<size_t>(end - name) : strlen(name);
    if (nameLength == length && strncmp(name, point, length) == 0) return true;
    if (!end) return false;
    name = end;
  }
}

// Off Windows, a pause point is also a step by which the layer's faults
// may be named.
void PauseAt(LPCSTR point) {
#if !defined(_WIN32)
  NoteFaultStep(point);
#endif
  const char *wanted = getenv("BATCHUNINST_PAUSE_AT");
  const char *gate = getenv("BATCHUNINST_PAUSE_GATE");
  bool several = false;
  if (!wanted || !gate || !IsNamed(wanted, point, &several)) return;
  std::ofstream(std::string(gate) + ".reached", std::ios::binary) << point << '\n';
  while (!std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The test may still be writing the gate as it appears: tried until gone.
  std::error_code busy;
  while (several && std::filesystem::exists(gate) && !std::filesystem::remove(gate, busy))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

DWORD TestSetting(LPCSTR name, DWORD shipped) {
  const char *value = getenv(name);
  return value && *value ? static_cast<DWORD>(strtoul(value, nullptr, 10)) : shipped;
}
