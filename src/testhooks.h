// What only the tool's test build has: pause points and settings.
#pragma once

#include "batchuninst.h"

// A point where a test build of the tool can be held, so that a test can
// open a race's window on purpose, and a setting that a test build takes
// from the environment variable of that name, where it is set, so that a
// test can reach a wait's end quickly; neither is in the tool as shipped.
#if defined(BATCHUNINST_PAUSE_POINTS)
void PauseAt(LPCSTR point);
DWORD TestSetting(LPCSTR name, DWORD shipped);
#else
#define PauseAt(point) ((void)0)
#define TestSetting(name, shipped) (shipped)
#endif
