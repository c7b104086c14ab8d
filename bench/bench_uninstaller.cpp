// The uninstaller for the benchmarks, built for POSIX and for Windows: exits
// at once, or after sleeping for BENCH_SLEEP_MS milliseconds.
#include <stdlib.h>

#include <chrono>
#include <thread>

int main() {
  if (const char *sleepMs = getenv("BENCH_SLEEP_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(strtol(sleepMs, nullptr, 10)));
  return 0;
}
