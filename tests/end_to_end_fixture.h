// Runs the built tool as a process against the stand-in uninstaller,
// installed as Dolm0411.exe in a Windows directory that WINDIR names. Every
// test has a folder of its own and shares nothing else with the others. The
// tool's output goes to files in that folder, never to pipes, so that an
// uninstaller left running cannot hold the test up.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_watch.h"
#include "stand_in_interface.h"
#include "test_support.h"

extern char **environ;

struct ToolResult {
  int status;
  std::string out;
  std::string err;
  long long endedAt;  // on StandInClock(), as the stand-in's runs are
};

// The environment for a run of the tool: this process's, less what the
// tests set, plus the variables given.
inline std::vector<std::string> ToolEnvironment(
    const std::map<std::string, std::string> &variables) {
  std::vector<std::string> entries;
  for (char **entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (text.rfind("WINDIR=", 0) != 0 && text.rfind(STAND_IN_PREFIX, 0) != 0 &&
        text.rfind("BATCHUNINST_", 0) != 0)
      entries.push_back(text);
  }
  for (const auto &[name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// Starts the program with its standard input from /dev/null and its output
// going to the files named; its process id, or 0 when it could not start.
// Safe to call from several threads at once.
inline pid_t SpawnWithOutputTo(std::vector<std::string> argvText, std::vector<std::string> envText,
                               const fs::path &stdoutPath, const fs::path &stderrPath) {
  std::vector<char *> argv, envp;
  for (std::string &text : argvText) argv.push_back(text.data());
  for (std::string &text : envText) envp.push_back(text.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : 0;
}

// The counts that the test build wrote to BATCHUNINST_FAULT_COUNTS as it
// exited: how many times the tool made each call that can fail.
inline std::map<std::string, unsigned long> ReadCallCounts(const fs::path &path) {
  std::map<std::string, unsigned long> counts;
  std::istringstream lines(ReadBytes(path));
  std::string name;
  for (unsigned long count; lines >> name >> count;) counts[name] = count;
  return counts;
}

// The items of a BATCHUNINST_FAULTS value ("call:n:error,..." or
// "call@step:n:error,...") that the test build, whose counts went to
// countsPath, never made.
inline std::vector<std::string> FaultsNotReached(const std::string &faults,
                                                 const fs::path &countsPath) {
  std::string made = "\n" + ReadBytes(countsPath.string() + ".made");
  std::vector<std::string> missed;
  std::istringstream items(faults);
  for (std::string item; std::getline(items, item, ',');)
    if (made.find("\n" + item + "\n") == std::string::npos) missed.push_back(item);
  return missed;
}

// The name that the batch with the process id gave its list moved aside
// in the folder, "batchuninst-<process id>-<time>.done"; empty where there
// is none.
inline fs::path FindAsideName(const fs::path &folder, pid_t batch) {
  const std::string start = "batchuninst-" + std::to_string(batch) + "-";
  for (const auto &item : fs::directory_iterator(folder))
    if (item.path().filename().string().rfind(start, 0) == 0) return item.path();
  return {};
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(windowsDir);
    InstallUninstaller(windowsDir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static void InstallUninstaller(const fs::path &windows) {
    fs::copy_file(STAND_IN_UNINSTALLER_PATH, windows / "Dolm0411.exe");
  }

  // The tool's environment: this process's, less what the tests set.
  std::vector<std::string> Environment() const { return ToolEnvironment(environment); }

  // Starts the tool with its output going to the files <name>.stdout and
  // <name>.stderr, or its standard error to a pipe that nobody reads;
  // returns its process id. The signals named in ignoredSignals are ignored
  // in it from its start, as a parent may leave them, and descriptorLimit
  // limits its open descriptors.
  pid_t StartTool(const std::vector<std::string> &arguments, const std::string &name = "tool",
                  const std::string &program = BATCHUNINST_PATH) {
    std::vector<std::string> argvText;
    if (descriptorLimit)
      argvText = {"/bin/sh", "-c",
                  "ulimit -n " + std::to_string(descriptorLimit) + " && exec \"$@\"", "sh"};
    if (!ignoredSignals.empty()) {
      argvText.push_back("/usr/bin/env");
      argvText.push_back("--ignore-signal=" + ignoredSignals);
    }
    argvText.push_back(program);
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envText = Environment();
    std::vector<char *> argv, envp;
    for (std::string &text : argvText) argv.push_back(text.data());
    for (std::string &text : envText) envp.push_back(text.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int unreadPipe[2] = {-1, -1};
    if (stderrUnread) {
      EXPECT_EQ(pipe(unreadPipe), 0) << strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (closeStdout)
      posix_spawn_file_actions_addclose(&actions, 1);
    else if (stdoutTo >= 0)
      posix_spawn_file_actions_adddup2(&actions, stdoutTo, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, (dir / (name + ".stdout")).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderrUnread)
      posix_spawn_file_actions_adddup2(&actions, unreadPipe[1], 2);
    else if (stderrTo >= 0)
      posix_spawn_file_actions_adddup2(&actions, stderrTo, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, (dir / (name + ".stderr")).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderrUnread) close(unreadPipe[0]);  // before the start: no reader is left
    pid_t pid = 0;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (stderrUnread) close(unreadPipe[1]);
    EXPECT_EQ(error, 0) << strerror(error);
    return pid;
  }

  // Waits for the tool's end; its status is the raw wait status.
  ToolResult WaitForTool(pid_t pid, const std::string &name = "tool") {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {status, ReadBytes(dir / (name + ".stdout")), ReadBytes(dir / (name + ".stderr")),
            StandInClock()};
  }

  // Runs the tool to its end; its status is the exit status.
  ToolResult RunTool(const std::vector<std::string> &arguments) {
    ToolResult result = WaitForTool(StartTool(arguments));
    EXPECT_TRUE(WIFEXITED(result.status)) << "wait status " << result.status;
    result.status = WEXITSTATUS(result.status);
    return result;
  }

  // Starts the test build of the tool, which holds at the named point until
  // the test opens the gate; false when it ended without getting there.
  bool StartHeldAt(const std::string &point, const std::vector<std::string> &arguments,
                   const std::string &name, pid_t *pid) {
    fs::remove(gate);
    fs::remove(gateReached());
    environment["BATCHUNINST_PAUSE_AT"] = point;
    environment["BATCHUNINST_PAUSE_GATE"] = gate.string();
    *pid = StartTool(arguments, name, BATCHUNINST_TEST_PATH);
    environment.erase("BATCHUNINST_PAUSE_AT");
    environment.erase("BATCHUNINST_PAUSE_GATE");
    for (int tries = 0; tries < 3000; ++tries) {
      if (fs::exists(gateReached())) return true;
      if (waitpid(*pid, nullptr, WNOHANG) == *pid) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Starts a batch on the list that holds in its first uninstaller run
  // until OpenGate; its process id, once that run has started.
  pid_t StartBatchHeldInItsFirstRun(const std::string &name) {
    fs::path pidFile = dir / (name + ".uninstaller.pid");
    environment[STAND_IN_PID_FILE] = pidFile.string();
    environment[STAND_IN_GATE] = gate.string();
    pid_t batch = StartTool({list.string()}, name);
    environment.erase(STAND_IN_PID_FILE);
    environment.erase(STAND_IN_GATE);
    EXPECT_NE(WaitForProcessIdIn(pidFile), 0) << "the batch started no uninstaller";
    return batch;
  }

  void OpenGate() { WriteBytes(gate, ""); }
  fs::path gateReached() const { return gate.string() + ".reached"; }

  std::vector<StandInRun> Runs() const { return ReadStandInRuns(log); }

  // The uninstaller's path as the tool composes it.
  std::string UninstallerPath() const { return windowsDir.string() + "\\Dolm0411.exe"; }

  // The arguments the uninstaller sees for an entry without quotes.
  std::vector<std::string> ArgumentsFor(const std::string &entry) const {
    return {UninstallerPath(), "-y", "-f" + entry};
  }

  // An expected text with {LIST} put in for the list's path and {PROGRAM}
  // for the uninstaller's.
  std::string WithListAndProgram(const std::string &text) const {
    return ExpandNames(text, {{"{LIST}", list.string()}, {"{PROGRAM}", UninstallerPath()}});
  }

  std::vector<std::vector<std::string>> RunArguments() const {
    std::vector<std::vector<std::string>> arguments;
    for (const StandInRun &run : Runs()) arguments.push_back(run.argv);
    return arguments;
  }

  fs::path dir = MakeTempDir();
  fs::path windowsDir = dir / "windows";
  fs::path list = dir / "uninstall.lst";
  fs::path log = dir / "runs.log";
  fs::path gate = dir / "gate";
  std::map<std::string, std::string> environment{{"WINDIR", windowsDir.string()},
                                                 {STAND_IN_LOG, log.string()}};
  std::string ignoredSignals;  // for env --ignore-signal: "PIPE,CHLD", say
  bool stderrUnread = false;
  bool closeStdout = false;
  int stdoutTo = -1;        // a descriptor that the tool's standard output is to be, if not -1
  int stderrTo = -1;        // a descriptor that the tool's standard error is to be, if not -1
  int descriptorLimit = 0;  // the tool's limit of open descriptors, if not 0
};
