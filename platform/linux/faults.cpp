// The test build's fault injection onto the environment: counts each
// call that can fail, as the tool makes it, fails the ones that
// BATCHUNINST_FAULTS names, and writes the counts to the file that
// BATCHUNINST_FAULT_COUNTS names as the process exits. Its steps call the
// hook that a test set.
#include "faults.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

namespace {

// How deep the thread is inside layer functions; the tool is at 0.
thread_local int layerDepth = 0;

std::map<std::string, unsigned long> &CallCounts() {
  static std::map<std::string, unsigned long> counts;
  return counts;
}

void WriteCallCounts() {
  const char *path = getenv("BATCHUNINST_FAULT_COUNTS");
  if (!path || !*path) return;
  FILE *out = fopen(path, "w");
  if (!out) return;
  for (const auto &[name, count] : CallCounts()) fprintf(out, "%s %lu\n", name.c_str(), count);
  fclose(out);
}

// The counts are made before the writer is registered, so that they are
// still there when it runs at exit.
const bool countsWrittenAtExit = (CallCounts(), atexit(WriteCallCounts) == 0);

// The error code for this call of the function, if BATCHUNINST_FAULTS
// names it.
bool IsNamedToFail(LPCSTR name, unsigned long count, DWORD *error) {
  const char *faults = getenv("BATCHUNINST_FAULTS");
  if (!faults) return false;
  size_t nameLength = strlen(name);
  for (const char *item = faults; *item;) {
    size_t itemLength = strcspn(item, ",");
    char *rest = nullptr;
    if (strncmp(item, name, nameLength) == 0 && item[nameLength] == ':' &&
        strtoul(item + nameLength + 1, &rest, 10) == count && *rest == ':') {
      *error = static_cast<DWORD>(strtoul(rest + 1, nullptr, 10));
      return true;
    }
    item += itemLength + (item[itemLength] == ',' ? 1 : 0);
  }
  return false;
}

}  // namespace

namespace {

LayerStepHook stepHook = nullptr;

}  // namespace

void SetLayerStepHook(LayerStepHook hook) { stepHook = hook; }

void AtLayerStep(LPCSTR step) {
  if (stepHook) stepHook(step);
}

LayerScope::LayerScope() : outermost_(layerDepth++ == 0) {}

LayerScope::~LayerScope() { --layerDepth; }

LayerCall::LayerCall(LPCSTR name) : fails_(FALSE) {
  (void)countsWrittenAtExit;
  if (!IsOutermost()) return;
  DWORD error = NO_ERROR;
  if (IsNamedToFail(name, ++CallCounts()[name], &error)) {
    SetLastError(error);
    fails_ = TRUE;
  }
}
