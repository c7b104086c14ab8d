// What a test needs to call the tool's core as the entry point does: a path
// as the command line gives it, and reports that go to standard error.
#pragma once

#include <string>

#include "batchrun.h"
#include "reports.h"

// The UTF-16 form of a UTF-8 text, as the tool names files.
inline std::basic_string<WCHAR> Wide(const std::string &utf8) {
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::basic_string<WCHAR> wide(static_cast<size_t>(size), 0);
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], size);
  wide.pop_back();
  return wide;
}

// A path in the ANSI code page, as the core takes it: wide for the file
// calls and as reports show it.
class TestPath {
 public:
  explicit TestPath(const std::string &path) : shown_(path) {
    int size = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    wide_.resize(static_cast<size_t>(size));
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide_[0], size);
    given_ = {wide_.c_str(), shown_.c_str()};
  }
  TestPath(const TestPath &) = delete;
  TestPath &operator=(const TestPath &) = delete;
  const GivenPath *operator&() const { return &given_; }

 private:
  std::basic_string<WCHAR> wide_;
  std::string shown_;
  GivenPath given_;
};

// Reports to standard error, as a call without a log makes them.
inline Reports StandardErrorReports() {
  Reports reports;
  OpenReports(&reports);
  return reports;
}

// A batch on the list, as the entry point runs it without options.
inline BatchOutcome RunBatchOn(const std::string &listPath) {
  TestPath path(listPath);
  Reports reports = StandardErrorReports();
  BatchOptions options = {FALSE, INFINITE};
  return RunUninstallList(&path, &options, &reports);
}
