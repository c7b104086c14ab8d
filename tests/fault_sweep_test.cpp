// The fault sweep: every call that the tool makes and that can fail, failed
// at every position where a batch makes it, with every error that matters,
// one fault a run; and at the batch's end, from the step "list-ran" on
// (the open for deletion, the looks at the file, the read again, the moves
// aside and back, the deletion, the looks once the handles are closed, the
// progress record's deletion, the log's last lines), two faults a run:
// each call failed with a sharing violation (which the end tries again), a
// file not found (which it tells apart) or an I/O error, then each call
// that follows it in that batch failed with each of the same errors. A
// clean batch counts the calls (BATCHUNINST_FAULT_COUNTS), and a batch with
// the first fault of a pair names the calls that follow it; then each fault
// or pair gets a run of the test build and a follow-up call of the tool
// without faults on what the run left, and after both, whatever the faults,
// the same must hold:
// - the run ends with status 1 (with --exit-codes, a status of the table
//   that tells what became of the list);
// - with --exit-codes, a status of 0 or 3 leaves nothing of the list's in
//   its folder: no list at its path with the bytes that ran, no file moved
//   aside (batchuninst-*.done), no progress record;
// - a list still at its path holds the bytes it had, and standard error
//   says why it is there;
// - a list gone with lines not run names those lines on standard error;
// - an entry runs again in the follow-up only where standard error said
//   that the next call would run entries again, or that the list is kept;
// - nothing is left in the list's folder that standard error does not name.
// A dry run changes nothing, whatever fails: its status is one of a dry
// run's, nothing runs, the list holds its bytes at its path with nothing
// beside it, and the follow-up runs every entry once.
// The runs go in parallel, each in a folder of its own; a failure names the
// BATCHUNINST_FAULTS value that makes it again.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <set>

#include "end_to_end_fixture.h"

namespace {

// The errors that matter to the tool, by the test build's names: the ones
// it tells apart (a file not there, a sharing or lock violation), and ones
// it does not.
const char *const ERRORS[] = {"not_found", "access_denied", "sharing_violation", "io_error",
                              "lock_violation"};

// The errors of the pairs at the batch's end: one that the end tries again,
// one that it tells apart, and one that it does not.
const char *const PAIR_ERRORS[] = {"sharing_violation", "not_found", "io_error"};

// The step from which on the calls are the batch's end: every line has had
// its run.
const std::string END_STEP = "list-ran";

// The statuses that a dry run ends with: every line would run, the list is
// not there, some or none would run, another batch has the list.
const std::set<int> DRY_RUN_STATUSES = {0, 2, 3, 4, 6};

const std::string THREE_LINES = "one\r\ntwo\r\nthree\r\n";

// A batch as a caller starts it; each is swept on its own.
struct SweepScenario {
  const char *name;
  std::string listBytes;
  std::vector<std::string> entries;  // as the uninstaller gets them, line 1 first
  bool exitCodesAndLog;              // --exit-codes --log FILE before the list
  bool uninstallerStarts;            // otherwise the uninstaller is not a program
  bool resumed = false;        // an earlier batch, killed once its first run ended, left a record
  bool dryRun = false;         // --dry-run before the list
  bool pairsAtTheEnd = false;  // its end is swept with two faults a run too
};

void PrintTo(const SweepScenario &s, std::ostream *out) { *out << s.name; }

const SweepScenario SCENARIOS[] = {
    {"plain", THREE_LINES, {"one", "two", "three"}, false, true},
    // Its statuses tell the most of what became of the list: its end is
    // swept with two faults a run too.
    {"exit_codes_and_log", THREE_LINES, {"one", "two", "three"}, true, true, false, false, true},
    // Every run fails to start, so that the reports, with the system's
    // text, are made in the clean run too, and swept.
    {"uninstaller_cannot_start", THREE_LINES, {"one", "two", "three"}, false, false},
    // Entries converted from UTF-8 to the ANSI code page (UTF-8 here too).
    {"utf8_list",
     "\xEF\xBB\xBF"
     "caf\xC3\xA9\r\ntwo\r\n\xE6\x97\xA5\r\n",
     {"caf\xC3\xA9", "two", "\xE6\x97\xA5"},
     false,
     true},
    // A batch that takes up where a killed one stopped: its progress
    // record read, and the line that ran skipped.
    {"resumed", THREE_LINES, {"one", "two", "three"}, false, true, true},
    // A dry run, with --exit-codes and a log: it changes nothing.
    {"dry_run", THREE_LINES, {"one", "two", "three"}, true, true, false, true},
};

std::vector<SweepScenario> PairScenarios() {
  std::vector<SweepScenario> scenarios;
  for (const SweepScenario &scenario : SCENARIOS)
    if (scenario.pairsAtTheEnd) scenarios.push_back(scenario);
  return scenarios;
}

// Where this call fails the tool has no standard error at all, so its
// reports are lost, as for a standard error that nobody reads; the checks
// that read standard error are left out for it, and it must stay empty.
// The first call of a batch asks for standard error (a dry run's second,
// for standard output, has its own report).
const std::string CALL_THAT_TAKES_STANDARD_ERROR_AWAY = "GetStdHandle:1";

// Where a write fails, a report line may be lost on standard error; the
// log, where there is one, has it.
const std::string CALL_THAT_LOSES_A_REPORT_LINE = "WriteFile";

// Whether the BATCHUNINST_FAULTS value fails the call, or the call at the
// position, given as "call" or "call:n".
bool Fails(const std::string &faults, const std::string &call) {
  std::istringstream items(faults);
  for (std::string item; std::getline(items, item, ',');)
    if (item.rfind(call + ":", 0) == 0 || item.rfind(call + "@", 0) == 0) return true;
  return false;
}

// The reports of a batch: its standard error, and where a report line may
// have been lost there, the log's lines but its closing one, which tells
// the outcome, not why.
std::string ReportsOf(const std::string &err, const std::string &faults, const fs::path &log) {
  std::string reports = err;
  if (!Fails(faults, CALL_THAT_LOSES_A_REPORT_LINE)) return reports;
  std::istringstream lines(ReadBytes(log));
  for (std::string line; std::getline(lines, line);)
    if (line.find("] finished: ") == std::string::npos) reports += line + "\n";
  return reports;
}

// The calls of one batch, as the test build wrote them.
struct BatchCalls {
  std::map<std::string, unsigned long> counts;  // how often each call was made
  std::vector<std::string> inOrder;             // since the first step, as "call@step:n"
};

BatchCalls ReadBatchCalls(const fs::path &countsPath) {
  BatchCalls calls = {ReadCallCounts(countsPath), {}};
  std::istringstream lines(ReadBytes(countsPath.string() + ".calls"));
  for (std::string line; std::getline(lines, line);) calls.inOrder.push_back(line);
  return calls;
}

// The calls of the batch's end, in order, from the step on that starts it,
// after the one named first, where it is given.
std::vector<std::string> CallsOfTheEnd(const BatchCalls &calls, const std::string &after = "") {
  auto from = std::find_if(calls.inOrder.begin(), calls.inOrder.end(), [](const std::string &call) {
    return call.find("@" + END_STEP + ":") != std::string::npos;
  });
  if (!after.empty()) {
    from = std::find(from, calls.inOrder.end(), after);
    if (from != calls.inOrder.end()) ++from;
  }
  return {from, calls.inOrder.end()};
}

struct CallResult {
  int status;  // the raw wait status
  std::string out;
  std::string err;
};

// A run of a program to its end, with its output in files beside each other.
CallResult RunToEnd(const std::vector<std::string> &argv,
                    const std::map<std::string, std::string> &variables, const fs::path &dir,
                    const std::string &name) {
  fs::path out = dir / (name + ".stdout"), err = dir / (name + ".stderr");
  pid_t pid = SpawnWithOutputTo(argv, ToolEnvironment(variables), out, err);
  int status = -1;
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  return {status, ReadBytes(out), ReadBytes(err)};
}

// Runs the test build on the list until it reaches the pause point, and
// kills it there.
void KillAtPausePoint(const std::string &point, const fs::path &list,
                      std::map<std::string, std::string> variables, const fs::path &dir) {
  fs::path gate = dir / "pause.gate";
  variables["BATCHUNINST_PAUSE_AT"] = point;
  variables["BATCHUNINST_PAUSE_GATE"] = gate.string();
  pid_t pid = SpawnWithOutputTo({BATCHUNINST_TEST_PATH, list.string()}, ToolEnvironment(variables),
                                dir / "killed.stdout", dir / "killed.stderr");
  for (int tries = 0; tries < 3000 && !fs::exists(gate.string() + ".reached"); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  fs::remove(gate.string() + ".reached");
}

// The entries that the stand-in's runs were for, as they ran.
std::vector<std::string> EntriesRun(const fs::path &log) {
  std::vector<std::string> entries;
  for (const StandInRun &run : ReadStandInRuns(log))
    entries.push_back(run.argv.size() == 3 && run.argv[2].rfind("-f", 0) == 0
                          ? run.argv[2].substr(2)
                          : "<unexpected arguments>");
  return entries;
}

// The line numbers that a closing report names as not run: "... did not:
// line 2." or "... did not: lines 1 and 2."
std::set<int> LinesNamedAsNotRun(const std::string &err) {
  std::set<int> lines;
  static const std::regex NOT_RUN(R"(did not: lines? ([0-9, and]+)\.)");
  for (std::sregex_iterator it(err.begin(), err.end(), NOT_RUN), end; it != end; ++it) {
    std::string numbers = (*it)[1];
    static const std::regex NUMBER("[0-9]+");
    for (std::sregex_iterator n(numbers.begin(), numbers.end(), NUMBER); n != end; ++n)
      lines.insert(std::stoi(n->str()));
  }
  return lines;
}

bool Says(const std::string &err, const std::string &text) {
  return err.find(text) != std::string::npos;
}

// What standard error says when the next call runs entries again.
bool SaysTheNextCallRunsThemAgain(const std::string &err) {
  return Says(err, "the next call would run every entry in it again") ||
         Says(err, "the next call runs every entry in it");
}

// What standard error says when the next call runs one line again: the
// progress record could not take its end.
bool SaysTheNextCallRunsItAgain(const std::string &err, size_t line) {
  return SaysTheNextCallRunsThemAgain(err) ||
         (Says(err, "line " + std::to_string(line) + " of the uninstall list ") &&
          Says(err, "so the next call would run it again"));
}

// What standard error says when the list is kept, or nothing ran.
bool SaysTheListIsKept(const std::string &err) {
  return SaysTheNextCallRunsThemAgain(err) || Says(err, "nothing is run") || Says(err, "is kept");
}

// The statuses that --exit-codes gives, each with what it says of the list
// and the runs; the runs are counted once the call has ended.
// leftBehind: the list, or something of its own, is in its folder.
std::string CheckOutcome(int outcome, bool listThere, bool leftBehind, size_t runs,
                         size_t entries) {
  switch (outcome) {
    case 0:
      if (listThere || runs != entries) return "outcome 0, but not every line ran and is gone";
      return "";
    case 2:
    case 6:
      return runs == 0 ? "" : "outcome " + std::to_string(outcome) + ", but lines ran";
    case 3:
      if (listThere || runs == 0 || runs >= entries)
        return "outcome 3, but the list is there or the runs do not fit";
      return "";
    case 4:
      return runs == 0 && listThere ? "" : "outcome 4, but lines ran or the list is gone";
    case 5:
      return runs > 0 && leftBehind ? ""
                                    : "outcome 5, but no line ran or nothing of the list is left";
    default:
      return "outcome " + std::to_string(outcome) + " is not in the table";
  }
}

// What is left of the list in its folder: the list at its path with the
// bytes that ran, a file that a batch moved it aside to, its progress record.
std::vector<std::string> WhatIsLeftOfTheList(const fs::path &list, const std::string &bytes) {
  std::vector<std::string> left;
  if (fs::exists(list) && ReadBytes(list) == bytes) left.push_back(list.filename().string());
  static const std::regex ASIDE_NAME(R"(batchuninst-.*\.done)");
  for (const auto &item : fs::directory_iterator(list.parent_path())) {
    std::string name = item.path().filename().string();
    if (std::regex_match(name, ASIDE_NAME) ||
        name == list.filename().string() + ".batchuninst-progress")
      left.push_back(name);
  }
  return left;
}

class FaultSweepTest : public ::testing::TestWithParam<SweepScenario> {
 protected:
  void SetUp() override {
    fs::create_directory(windowsDir);
    fs::path uninstaller = windowsDir / "Dolm0411.exe";
    if (GetParam().uninstallerStarts) {
      fs::copy_file(STAND_IN_UNINSTALLER_PATH, uninstaller);
    } else {
      WriteBytes(uninstaller, "not a program\n");
      fs::permissions(uninstaller, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  void TearDown() override { fs::remove_all(root); }

  // A batch in a folder of its own, with the faults given (or none), then
  // the follow-up call; what broke what must hold, one line each, or
  // nothing. calls receives the batch's calls.
  std::string RunAndCheck(const fs::path &dir, const std::string &faults, BatchCalls *calls) const {
    const SweepScenario &scenario = GetParam();
    fs::path listDir = dir / "list";
    fs::create_directories(listDir);
    fs::path list = listDir / "uninstall.lst";
    WriteBytes(list, scenario.listBytes);
    std::vector<std::string> argv = {BATCHUNINST_TEST_PATH};
    if (scenario.exitCodesAndLog)
      argv.insert(argv.end(), {"--exit-codes", "--log", (dir / "batch.log").string()});
    if (scenario.dryRun) argv.push_back("--dry-run");
    argv.push_back(list.string());
    fs::path runs = dir / "batch.runs";
    std::map<std::string, std::string> variables = {
        {"WINDIR", windowsDir.string()},
        {STAND_IN_LOG, runs.string()},
        {"BATCHUNINST_FAULT_COUNTS", (dir / "batch.counts").string()},
        {"BATCHUNINST_DELETION_PAUSE_MS", "1"}};
    if (scenario.resumed) KillAtPausePoint("run-end-recorded", list, variables, dir);
    if (!faults.empty()) variables["BATCHUNINST_FAULTS"] = faults;
    CallResult batch = RunToEnd(argv, variables, dir, "batch");
    *calls = ReadBatchCalls(dir / "batch.counts");

    std::string broken;
    auto Broke = [&broken](const std::string &what) { broken += "  " + what + "\n"; };
    if (!WIFEXITED(batch.status)) {
      Broke("the batch did not exit: wait status " + std::to_string(batch.status));
      return broken + "  standard error: " + batch.err;
    }
    std::vector<std::string> notReached = FaultsNotReached(faults, dir / "batch.counts");
    if (!faults.empty() && !notReached.empty())
      Broke("a fault was never made: " + ::testing::PrintToString(notReached));

    // A run whose wait failed may still be going: every run started ends
    // with its record. A start is reported as failed where any call of the
    // launch failed, or its start could not be recorded: the process
    // created then never runs.
    unsigned long started = 0;
    if (scenario.uninstallerStarts && calls->counts.count("CreateProcessA")) {
      started = calls->counts.at("CreateProcessA");
      static const std::regex NOT_STARTED(
          "could not be started for line|is not run, and the next call starts with it");
      unsigned long notStarted = static_cast<unsigned long>(
          std::distance(std::sregex_iterator(batch.err.begin(), batch.err.end(), NOT_STARTED),
                        std::sregex_iterator()));
      started = notStarted < started ? started - notStarted : 0;
      if (scenario.resumed) ++started;  // the killed batch's run
    }
    for (int tries = 0; tries < 3000 && ReadStandInRuns(runs).size() < started; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> ran = EntriesRun(runs);
    bool listThere = fs::exists(list);
    std::string listBytes = listThere ? ReadBytes(list) : "";
    std::vector<std::string> leftOfTheList = WhatIsLeftOfTheList(list, scenario.listBytes);
    bool leftBehind = !fs::is_empty(listDir);

    // The follow-up: the tool as shipped, without faults, on what is left.
    fs::path followUpRuns = dir / "follow-up.runs";
    CallResult followUp = RunToEnd(
        {BATCHUNINST_PATH, list.string()},
        {{"WINDIR", windowsDir.string()}, {STAND_IN_LOG, followUpRuns.string()}}, dir, "follow-up");
    std::vector<std::string> ranAgain = EntriesRun(followUpRuns);

    int status = WEXITSTATUS(batch.status);
    bool hasStandardError = !Fails(faults, CALL_THAT_TAKES_STANDARD_ERROR_AWAY);
    std::string reports = ReportsOf(batch.err, faults, dir / "batch.log");
    if (!hasStandardError && !batch.err.empty())
      Broke("standard error was written without a handle to it");
    if (scenario.dryRun) {
      CheckDryRun(status, listBytes, ran, ranAgain, Broke);
    } else {
      if (!scenario.exitCodesAndLog && status != 1)
        Broke("exit status " + std::to_string(status) + ", not 1");
      if (scenario.exitCodesAndLog) {
        std::string wrong =
            CheckOutcome(status, listThere, leftBehind, ran.size(), scenario.entries.size());
        if (!wrong.empty()) Broke(wrong);
        if ((status == 0 || status == 3) && !leftOfTheList.empty())
          Broke("outcome " + std::to_string(status) + ", but the list's folder holds " +
                ::testing::PrintToString(leftOfTheList));
      }
      for (const std::string &entry : scenario.entries)
        if (std::count(ran.begin(), ran.end(), entry) > 1) Broke("\"" + entry + "\" ran twice");
      if (listThere && listBytes != scenario.listBytes) Broke("the list is there, changed");
      if (hasStandardError) CheckWhatStandardErrorSays(reports, listThere, ran, ranAgain, Broke);
    }
    // Whatever is left beside the list, the batch named where it is; a dry
    // run leaves nothing.
    for (const auto &item : fs::directory_iterator(listDir))
      if (item.path() != list && (scenario.dryRun || !Says(reports, item.path().string())))
        Broke("the list's folder holds " + item.path().filename().string() +
              (scenario.dryRun ? "" : ", which standard error does not name"));
    if (!WIFEXITED(followUp.status) || WEXITSTATUS(followUp.status) != 1)
      Broke("the follow-up ended with wait status " + std::to_string(followUp.status));
    if (broken.empty()) return "";
    return broken + "  status " + std::to_string(status) +
           "; ran: " + ::testing::PrintToString(ran) +
           ", then: " + ::testing::PrintToString(ranAgain) + "\n  standard error:\n" + batch.err;
  }

  // A dry run changes nothing: a dry run's status, nothing run, the list
  // at its path with its bytes; so the follow-up runs every entry, once.
  template <typename Report>
  void CheckDryRun(int status, const std::string &listBytes, const std::vector<std::string> &ran,
                   const std::vector<std::string> &ranAgain, const Report &Broke) const {
    const std::vector<std::string> &entries = GetParam().entries;
    if (!DRY_RUN_STATUSES.count(status))
      Broke("exit status " + std::to_string(status) + ", which a dry run never ends with");
    if (!ran.empty()) Broke("the dry run ran entries");
    if (listBytes != GetParam().listBytes) Broke("the dry run left the list gone or changed");
    if (ranAgain != std::vector<std::string>(entries.rbegin(), entries.rend()))
      Broke("the follow-up did not run every entry once, last line first");
  }

  // What the reports must say, by what became of the list and the runs.
  template <typename Report>
  void CheckWhatStandardErrorSays(const std::string &err, bool listThere,
                                  const std::vector<std::string> &ran,
                                  const std::vector<std::string> &ranAgain,
                                  const Report &Broke) const {
    const std::vector<std::string> &entries = GetParam().entries;
    if (listThere && err.empty()) Broke("the list is there, and standard error does not say why");
    if (!listThere) {
      std::set<int> named = LinesNamedAsNotRun(err);
      for (size_t line = 1; line <= entries.size(); ++line)
        if (std::find(ran.begin(), ran.end(), entries[line - 1]) == ran.end() &&
            !named.count(static_cast<int>(line)))
          Broke("the list is gone, and line " + std::to_string(line) +
                ", which did not run, is not named");
    }
    for (const std::string &entry : ranAgain) {
      bool ranBefore = std::find(ran.begin(), ran.end(), entry) != ran.end();
      size_t line = std::find(entries.begin(), entries.end(), entry) - entries.begin() + 1;
      if (ranBefore && !SaysTheNextCallRunsItAgain(err, line))
        Broke("\"" + entry + "\" ran again in the follow-up, unannounced");
      if (!ranBefore && !SaysTheListIsKept(err))
        Broke("\"" + entry + "\" ran in the follow-up, and the batch did not say the list is kept");
    }
  }

  // The clean batch's calls, once it has passed every check.
  BatchCalls CleanCalls() const {
    BatchCalls calls;
    std::string clean = RunAndCheck(root / "clean", "", &calls);
    EXPECT_EQ(clean, "") << "the clean batch";
    EXPECT_FALSE(calls.counts.empty()) << "the test build wrote no counts";
    return calls;
  }

  // A batch for each BATCHUNINST_FAULTS value, in parallel, each in a
  // folder of its own, named by the kind given and its place; what broke,
  // by value. calls, where given, receives each batch's calls in the
  // values' order.
  std::map<std::string, std::string> Sweep(const std::vector<std::string> &values,
                                           const std::string &kind,
                                           std::vector<BatchCalls> *calls = nullptr) const {
    if (calls) calls->assign(values.size(), {});
    // The runs are processes that mostly wait: more workers than processors.
    std::atomic<size_t> next{0};
    std::mutex resultsLock;
    std::map<std::string, std::string> broken;
    auto Work = [&]() {
      for (size_t at; (at = next++) < values.size();) {
        fs::path dir = root / (kind + "-" + std::to_string(at));
        BatchCalls runCalls;
        std::string what = RunAndCheck(dir, values[at], &runCalls);
        if (what.empty()) fs::remove_all(dir);
        std::lock_guard<std::mutex> hold(resultsLock);
        if (calls) (*calls)[at] = std::move(runCalls);
        if (!what.empty()) broken[values[at]] = what;
      }
    };
    unsigned workerCount = std::max(2u, 2 * std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < workerCount; ++i) workers.emplace_back(Work);
    for (std::thread &worker : workers) worker.join();
    return broken;
  }

  // A failure for each value that broke, in the sweep's order, with the
  // value that makes it again by hand.
  void ReportBroken(const std::vector<std::string> &values,
                    const std::map<std::string, std::string> &broken) const {
    for (const std::string &value : values) {
      auto found = broken.find(value);
      if (found != broken.end())
        ADD_FAILURE() << GetParam().name << ", BATCHUNINST_FAULTS=" << value << ":\n"
                      << found->second;
    }
  }

  fs::path root = MakeTempDir();
  fs::path windowsDir = root / "windows";
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_P(FaultSweepTest, EveryFailingCallLeavesTheListAsItsReportSays) {
  const SweepScenario &scenario = GetParam();
  auto startedAt = std::chrono::steady_clock::now();
  BatchCalls clean = CleanCalls();
  ASSERT_FALSE(HasFailure());

  std::vector<std::string> sweep;
  size_t positions = 0;
  for (const auto &[call, count] : clean.counts) {
    positions += count;
    for (unsigned long position = 1; position <= count; ++position)
      for (const char *error : ERRORS)
        sweep.push_back(call + ":" + std::to_string(position) + ":" + error);
  }
  std::map<std::string, std::string> broken = Sweep(sweep, "run");
  ReportBroken(sweep, broken);
  std::cout << scenario.name << ": " << clean.counts.size() << " calls, " << positions
            << " positions, " << std::size(ERRORS) << " errors: " << sweep.size()
            << " faulted batches in " << SecondsSince(startedAt) << " s; " << broken.size()
            << " broke\n";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweepTest, ::testing::ValuesIn(SCENARIOS),
                         [](const auto &info) { return std::string(info.param.name); });

// The batch's end, swept with two faults a run.
class EndPairSweepTest : public FaultSweepTest {};

TEST_P(EndPairSweepTest, EveryTwoFailingCallsAtTheEndLeaveTheListAsTheReportsSay) {
  const SweepScenario &scenario = GetParam();
  auto startedAt = std::chrono::steady_clock::now();
  BatchCalls clean = CleanCalls();
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> endCalls = CallsOfTheEnd(clean);
  ASSERT_FALSE(endCalls.empty()) << "the clean batch never reached its end";

  // Each first fault alone names the calls that follow it in its batch.
  std::vector<std::string> firsts, firstCalls;
  for (const std::string &call : endCalls)
    for (const char *error : PAIR_ERRORS) {
      firsts.push_back(call + ":" + error);
      firstCalls.push_back(call);
    }
  std::vector<BatchCalls> callsAfterFirst;
  std::map<std::string, std::string> broken = Sweep(firsts, "first", &callsAfterFirst);

  std::vector<std::string> pairs;
  for (size_t first = 0; first < firsts.size(); ++first)
    for (const std::string &call : CallsOfTheEnd(callsAfterFirst[first], firstCalls[first]))
      for (const char *error : PAIR_ERRORS)
        pairs.push_back(firsts[first] + "," + call + ":" + error);
  std::map<std::string, std::string> brokenPairs = Sweep(pairs, "pair");
  ReportBroken(firsts, broken);
  ReportBroken(pairs, brokenPairs);
  std::cout << scenario.name << ": " << endCalls.size() << " calls at the end, "
            << std::size(PAIR_ERRORS) << " errors: " << firsts.size() << " batches with one fault, "
            << pairs.size() << " with two, in " << SecondsSince(startedAt) << " s; "
            << broken.size() + brokenPairs.size() << " broke\n";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EndPairSweepTest, ::testing::ValuesIn(PairScenarios()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
