// Faults that the layer's test build can be told to inject, so that tests
// reach the tool's error paths, and the count of the calls that could fail:
// - BATCHUNINST_FAULTS lists "call:n:error" items, separated by commas, each
//   making the n-th call (counted from 1) of the named layer function fail
//   with that error, a code or a name (not_found, access_denied, io_error,
//   ...); "call@step:n:error" counts the calls from the step on, where the
//   step is a pause point that the tool's test build passes (NoteFaultStep),
//   so that a fault is named by what the tool does, not by how many such
//   calls came before. Each item fails one call at most. The faults made
//   are written, one a line, to the counts' file with ".made" added;
// - BATCHUNINST_FAULT_COUNTS names a file that the process writes as it
//   exits: a line "call count" for each function that can fail and was
//   called, so that a test knows every position to fail; and beside it,
//   with ".calls" added, every call made since the tool's first step, in
//   order, as "call@step:n", so that a test can name each call that follows
//   another;
// - a test of the layer that links the test build can set a hook that a
//   call runs at a named step inside it (AtLayerStep), to act there.
// A call is counted, and failed, at the level the tool makes it: the calls
// that one layer function makes of others on the way (a wide call over its
// narrow form, a conversion inside a rename) are neither counted nor failed.
// The layer as built for use injects and counts nothing, and holds no step.
#pragma once

#include <windows.h>

#if defined(BATCHUNINST_FAULT_INJECTION)
// Marks the time spent inside a layer function: the layer functions called
// meanwhile are the layer's own doing.
class LayerScope {
 public:
  LayerScope();
  ~LayerScope();
  LayerScope(const LayerScope &) = delete;
  LayerScope &operator=(const LayerScope &) = delete;

 protected:
  // Whether this scope is the outermost one: a call the tool made.
  bool IsOutermost() const { return outermost_; }

 private:
  bool outermost_;
};

// One call of a layer function that can fail: counted, where the tool made
// it, and failed where BATCHUNINST_FAULTS names its position.
class LayerCall : public LayerScope {
 public:
  explicit LayerCall(LPCSTR name);
  // TRUE, with the last error set, when this call is to fail.
  BOOL Fails() const { return fails_; }

 private:
  BOOL fails_;
};

// A step inside a layer call where a test holds the call, to open a race's
// window that no failing call can: the hook that the test set is called
// with the step's name, in the caller's thread. Without a hook, or in the
// layer as built for use, a step does nothing.
typedef void (*LayerStepHook)(LPCSTR step);
void SetLayerStepHook(LayerStepHook hook);
void AtLayerStep(LPCSTR step);
#else
class LayerScope {
 public:
  LayerScope() {}
};

class LayerCall : public LayerScope {
 public:
  explicit LayerCall(LPCSTR) {}
  BOOL Fails() const { return FALSE; }
};

inline void AtLayerStep(LPCSTR) {}
#endif

// The tool's test build has passed the step: calls are counted from it on,
// and go on being counted where it passes the same step again.
// Only the layer of the test build has it.
void NoteFaultStep(const char *step);
