// What the native tests look at of a process that is not their child: its
// id once a file holds it, and whether it still runs, from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

#include "stand_in_interface.h"
#include "test_support.h"

// Waits up to thirty seconds for the file to hold a whole process id line;
// the id, or 0 if none came.
inline pid_t WaitForProcessIdIn(const fs::path &file) {
  for (int tries = 0; tries < 3000; ++tries) {
    if (unsigned long pid = ProcessIdIn(ReadBytes(file))) return static_cast<pid_t>(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Whether the process runs: there, and not ended and waiting to be reaped.
inline bool IsRunning(pid_t pid) {
  std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
  size_t afterName = stat.rfind(')');
  return afterName != std::string::npos && stat.size() > afterName + 2 &&
         stat[afterName + 2] != 'Z';
}

// Waits up to thirty seconds for the process to be gone. A signal sent to a
// process that is not a child has not always taken effect when kill returns.
inline bool WaitUntilGone(pid_t pid) {
  for (int tries = 0; tries < 3000; ++tries) {
    if (!IsRunning(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
