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

// The step of the tool that it passed last (a pause point of its test
// build), and the calls made since: a fault may be named by its step.
std::string &CurrentStep() {
  static std::string step;
  return step;
}
std::map<std::string, unsigned long> &CallsSinceStep() {
  static std::map<std::string, unsigned long> counts;
  return counts;
}

// The faults made, as named, for a test to know that each was reached;
// kept to the process's end, when they are written.
std::string &FaultsMade() {
  static std::string *made = new std::string;
  return *made;
}

// Every call made since the tool passed its first step, in order, each by
// the name that fails it ("call@step:n"), so that a test can name each
// call that follows a fault in the same batch; kept to the process's end.
std::string &CallsInOrder() {
  static std::string *calls = new std::string;
  return *calls;
}

// Errors by the names that tests give them, for the layer's codes.
const struct {
  const char *name;
  DWORD code;
} ERROR_NAMES[] = {
    {"not_found", ERROR_FILE_NOT_FOUND},
    {"path_not_found", ERROR_PATH_NOT_FOUND},
    {"access_denied", ERROR_ACCESS_DENIED},
    {"sharing_violation", ERROR_SHARING_VIOLATION},
    {"lock_violation", ERROR_LOCK_VIOLATION},
    {"io_error", static_cast<DWORD>(EIO)},
    {"no_memory", ERROR_NOT_ENOUGH_MEMORY},
    {"name_too_long", static_cast<DWORD>(ENAMETOOLONG)},
    {"too_many_arguments", static_cast<DWORD>(E2BIG)},
    {"interrupted", static_cast<DWORD>(EINTR)},
    {"invalid_parameter", ERROR_INVALID_PARAMETER},
    {"disk_full", static_cast<DWORD>(ENOSPC)},
};

// The code of an error given by its name or its number.
DWORD ErrorCodeOf(const char *text, size_t length) {
  for (const auto &error : ERROR_NAMES)
    if (strlen(error.name) == length && strncmp(text, error.name, length) == 0) return error.code;
  return static_cast<DWORD>(strtoul(text, nullptr, 10));
}

void WriteCallCounts() {
  const char *path = getenv("BATCHUNINST_FAULT_COUNTS");
  if (!path || !*path) return;
  FILE *out = fopen(path, "w");
  if (!out) return;
  for (const auto &[name, count] : CallCounts()) fprintf(out, "%s %lu\n", name.c_str(), count);
  fclose(out);
  const struct {
    const char *suffix;
    const std::string &text;
  } lists[] = {{".made", FaultsMade()}, {".calls", CallsInOrder()}};
  for (const auto &list : lists) {
    FILE *listFile = fopen((std::string(path) + list.suffix).c_str(), "w");
    if (!listFile) return;
    fputs(list.text.c_str(), listFile);
    fclose(listFile);
  }
}

// The counts are made before the writer is registered, so that they are
// still there when it runs at exit.
const bool countsWrittenAtExit = (CallCounts(), atexit(WriteCallCounts) == 0);

// The error code for this call of the function, if BATCHUNINST_FAULTS
// names it: "call:n:error" for its n-th call, "call@step:n:error" for its
// n-th call since the tool passed that step; the error a number or a name.
// An item fails one call at most, though the tool pass its step again.
bool IsNamedToFail(LPCSTR name, unsigned long count, unsigned long countSinceStep, DWORD *error) {
  const char *faults = getenv("BATCHUNINST_FAULTS");
  if (!faults) return false;
  size_t nameLength = strlen(name);
  for (const char *item = faults; *item;) {
    size_t itemLength = strcspn(item, ",");
    std::string text(item, itemLength);
    item += itemLength + (item[itemLength] == ',' ? 1 : 0);
    if (text.compare(0, nameLength, name) != 0) continue;
    unsigned long wanted = count;
    size_t at = nameLength;
    if (text[at] == '@') {
      size_t stepEnd = text.find(':', at);
      if (stepEnd == std::string::npos || text.compare(at + 1, stepEnd - at - 1, CurrentStep()))
        continue;
      wanted = countSinceStep;
      at = stepEnd;
    }
    char *rest = nullptr;
    if (text[at] != ':' || strtoul(text.c_str() + at + 1, &rest, 10) != wanted || *rest != ':')
      continue;
    if (("\n" + FaultsMade()).find("\n" + text + "\n") != std::string::npos) continue;
    *error = ErrorCodeOf(rest + 1, strlen(rest + 1));
    FaultsMade() += text + "\n";
    return true;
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
  unsigned long count = ++CallCounts()[name];
  unsigned long countSinceStep = ++CallsSinceStep()[name];
  if (!CurrentStep().empty())
    CallsInOrder() +=
        std::string(name) + "@" + CurrentStep() + ":" + std::to_string(countSinceStep) + "\n";
  if (IsNamedToFail(name, count, countSinceStep, &error)) {
    SetLastError(error);
    fails_ = TRUE;
  }
}

void NoteFaultStep(const char *step) {
  // A step passed again, such as a try after a refusal, counts on.
  if (CurrentStep() == step) return;
  CurrentStep() = step;
  CallsSinceStep().clear();
}
