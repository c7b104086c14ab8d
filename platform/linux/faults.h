// Faults that the layer's test build can be told to inject, so that tests
// reach the tool's error paths: BATCHUNINST_FAULTS lists "call:n:error"
// items, separated by commas, each making the n-th call (counted from 1) of
// the named layer function fail with that error code. The layer as built
// for use injects nothing.
#pragma once

#include <windows.h>

#if defined(BATCHUNINST_FAULT_INJECTION)
// TRUE, with the last error set, when this call of the function is to fail.
BOOL InjectFault(LPCSTR call);
#else
inline BOOL InjectFault(LPCSTR) { return FALSE; }
#endif
