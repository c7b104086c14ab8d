// The processor's features onto what the compiler's run-time check reads
// from the processor itself (CPUID on x86): IsProcessorFeaturePresent.
#include <windows.h>

BOOL WINAPI IsProcessorFeaturePresent(DWORD feature) {
  if (feature != PF_XMMI64_INSTRUCTIONS_AVAILABLE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
#if defined(__i386__) || defined(__x86_64__)
  return __builtin_cpu_supports("sse2") ? TRUE : FALSE;
#else
  return FALSE;
#endif
}
