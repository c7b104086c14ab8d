// The Windows suite's fixture: a folder of its own for each test, the
// stand-in uninstaller installed as Dolm0411.exe in the Windows directory,
// and the built program run as a Windows process.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "stand_in_interface.h"
#include "windows_support.h"

inline std::string WindowsDirectory() {
  CHAR directory[MAX_PATH];
  GetWindowsDirectoryA(directory, MAX_PATH);
  return directory;
}

// The command line that the uninstaller gets for an entry.
inline std::string CommandLineFor(const std::string &entry) {
  return "C:\\windows\\Dolm0411.exe -y -f\"" + entry + "\"";
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        CopyFileA(StandInPath().c_str(), (WindowsDirectory() + "\\Dolm0411.exe").c_str(), FALSE))
        << GetLastError();
    SetEnvironmentVariableA(STAND_IN_COMMAND_LINE_LOG, commandLines.string().c_str());
  }
  void TearDown() override {
    for (const char *name : STAND_IN_VARIABLES) SetEnvironmentVariableA(name, nullptr);
    for (const char *name : {"BATCHUNINST_PAUSE_AT", "BATCHUNINST_PAUSE_GATE"})
      SetEnvironmentVariableA(name, nullptr);
    DeleteFileA((WindowsDirectory() + "\\Dolm0411.exe.moved").c_str());
    SetFileAttributesA(list.string().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(dir);
  }

  fs::path dir = MakeTempDir();
  fs::path list = dir / "uninstall.lst";
  // The uninstaller runs' command lines, one a line.
  fs::path commandLines = dir / "command_lines.log";
};

// The built program as a Windows process: its exit code and what it wrote.
struct ProcessResult {
  DWORD exitCode;
  std::string out;
  std::string err;
};

inline HANDLE CreateInheritableFile(const fs::path &path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the built program with its output going to the files <name>.stdout
// and <name>.stderr in the folder; null when it cannot start.
inline HANDLE StartTool(const std::string &arguments, const fs::path &dir,
                        const std::string &name = "tool",
                        const std::string &programName = "batchuninst.exe") {
  std::string program = PathBesideTests(programName);
  std::string commandLine = "batchuninst.exe" + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = CreateInheritableFile(dir / (name + ".stdout"));
  startup.hStdError = CreateInheritableFile(dir / (name + ".stderr"));
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &process);
  if (!started) ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (started) CloseHandle(process.hThread);
  return started ? process.hProcess : nullptr;
}

// Waits for the program's end and gives what it left.
inline ProcessResult FinishTool(HANDLE process, const fs::path &dir,
                                const std::string &name = "tool") {
  ProcessResult result = {};
  if (process) {
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &result.exitCode);
    CloseHandle(process);
  }
  result.out = ReadBytes(dir / (name + ".stdout"));
  result.err = ReadBytes(dir / (name + ".stderr"));
  return result;
}

inline ProcessResult RunTool(const std::string &arguments, const fs::path &dir) {
  return FinishTool(StartTool(arguments, dir), dir);
}

// An expected text with {LIST} put in for the list's path and {PROGRAM}
// for the uninstaller's.
inline std::string WithListAndProgram(const std::string &text, const fs::path &list) {
  return ExpandNames(
      text, {{"{LIST}", list.string()}, {"{PROGRAM}", WindowsDirectory() + "\\Dolm0411.exe"}});
}

// The program's standard streams are in text mode: each LF goes out as CR LF.
inline std::string AsWrittenInTextMode(const std::string &text) {
  std::string written;
  for (char c : text) written += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return written;
}

// The name that the batch with the process id gave its list moved aside in
// the folder, "batchuninst-<process id>-<time>.done"; empty where there is
// none.
inline fs::path FindAsideName(const fs::path &folder, DWORD batch) {
  const std::string start = "batchuninst-" + std::to_string(batch) + "-";
  for (const auto &item : fs::directory_iterator(folder))
    if (item.path().filename().string().rfind(start, 0) == 0) return item.path();
  return {};
}

inline std::string TextOfTheTool(const std::string &text, const fs::path &list) {
  return AsWrittenInTextMode(WithListAndProgram(text, list));
}

// Waits up to thirty seconds for the stand-in uninstaller to write its
// process id to the file as it starts; the id, or 0 if none came.
inline DWORD WaitForUninstallerStart(const fs::path &pidFile) {
  for (int tries = 0; tries < 3000; ++tries) {
    if (DWORD pid = ProcessIdIn(ReadBytes(pidFile))) return pid;
    Sleep(10);
  }
  return 0;
}

// The progress record that a batch keeps beside its list.
inline fs::path RecordOf(const fs::path &list) { return list.string() + ".batchuninst-progress"; }

// The entries of the runs that STAND_IN_LOG recorded, in the order they
// ended.
inline std::vector<std::string> EntriesRun(const fs::path &runsLog) {
  std::vector<std::string> entries;
  for (const StandInRun &run : ReadStandInRuns(runsLog))
    entries.push_back(run.argv.at(2).substr(2));
  return entries;
}

// Starts the test build of the tool, which holds at the pause point until
// the gate file exists; null, after a failure, when it ended without
// getting there.
inline HANDLE StartToolHeldAt(const std::string &point, const fs::path &gate,
                              const std::string &arguments, const fs::path &dir,
                              const std::string &name) {
  SetEnvironmentVariableA("BATCHUNINST_PAUSE_AT", point.c_str());
  SetEnvironmentVariableA("BATCHUNINST_PAUSE_GATE", gate.string().c_str());
  HANDLE tool = StartTool(arguments, dir, name, "batchuninst_test.exe");
  SetEnvironmentVariableA("BATCHUNINST_PAUSE_AT", nullptr);
  SetEnvironmentVariableA("BATCHUNINST_PAUSE_GATE", nullptr);
  for (int tries = 0; tool && tries < 3000; ++tries) {
    if (fs::exists(gate.string() + ".reached")) return tool;
    if (WaitForSingleObject(tool, 10) == WAIT_OBJECT_0) break;
  }
  ADD_FAILURE() << "the tool never reached " << point;
  return nullptr;
}
