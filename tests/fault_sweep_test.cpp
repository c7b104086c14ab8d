// The fault sweep: every call that the tool makes and that can fail, failed
// at every position where a batch makes it, with every error that matters,
// one fault a run. A clean batch counts the calls (BATCHUNINST_FAULT_COUNTS);
// then each fault gets a run of the test build and a follow-up call of the
// tool without faults on what the run left, and after both, whatever the
// fault, the same must hold:
// - the run ends with status 1 (with --exit-codes, a status of the table
//   that tells what became of the list);
// - a list still at its path holds the bytes it had, and standard error
//   says why it is there;
// - a list gone with lines not run names those lines on standard error;
// - an entry runs again in the follow-up only where standard error said
//   that the next call would run entries again, or that the list is kept;
// - nothing is left in the list's folder that standard error does not name.
// The runs go in parallel, each in a folder of its own.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <set>

#include "end_to_end_fixture.h"

namespace {

// The errors that matter to the tool: the ones it tells apart (a file not
// there, a sharing or lock violation), and ones it does not. The Linux
// layer's codes are errno values; a sharing violation, which has none, is a
// code of the layer's own.
const struct {
  const char *name;
  unsigned long code;
} ERRORS[] = {
    {"not_found", ENOENT}, {"access_denied", EACCES},       {"sharing_violation", 0x20000003ul},
    {"io_error", EIO},     {"lock_violation", EWOULDBLOCK},
};

const std::string THREE_LINES = "one\r\ntwo\r\nthree\r\n";

// A batch as a caller starts it; each is swept on its own.
struct SweepScenario {
  const char *name;
  std::string listBytes;
  std::vector<std::string> entries;  // as the uninstaller gets them, line 1 first
  bool exitCodesAndLog;              // --exit-codes --log FILE before the list
  bool uninstallerStarts;            // otherwise the uninstaller is not a program
  bool resumed = false;  // an earlier batch, killed once its first run ended, left a record
};

void PrintTo(const SweepScenario &s, std::ostream *out) { *out << s.name; }

const SweepScenario SCENARIOS[] = {
    {"plain", THREE_LINES, {"one", "two", "three"}, false, true},
    {"exit_codes_and_log", THREE_LINES, {"one", "two", "three"}, true, true},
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
};

// Where this call fails the tool has no standard error at all, so its
// reports are lost, as for a standard error that nobody reads; the checks
// that read standard error are left out for it, and it must stay empty.
const std::set<std::string> CALLS_THAT_TAKE_STANDARD_ERROR_AWAY = {"GetStdHandle"};

// One fault of the sweep.
struct Fault {
  std::string call;
  unsigned long position;
  const char *errorName;
  unsigned long error;

  std::string Injected() const {
    return call + ":" + std::to_string(position) + ":" + std::to_string(error);
  }
  std::string Named() const { return call + ":" + std::to_string(position) + ":" + errorName; }
};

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

  // A batch in a folder of its own, with the fault given (or none), then
  // the follow-up call; what broke what must hold, one line each, or
  // nothing. counts receives the batch's counts of calls.
  std::string RunAndCheck(const fs::path &dir, const std::string &faults,
                          std::map<std::string, unsigned long> *counts) const {
    const SweepScenario &scenario = GetParam();
    const std::vector<std::string> &entries = scenario.entries;
    fs::path listDir = dir / "list";
    fs::create_directories(listDir);
    fs::path list = listDir / "uninstall.lst";
    WriteBytes(list, scenario.listBytes);
    std::vector<std::string> argv = {BATCHUNINST_TEST_PATH};
    if (scenario.exitCodesAndLog)
      argv.insert(argv.end(), {"--exit-codes", "--log", (dir / "batch.log").string()});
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
    *counts = ReadCallCounts(dir / "batch.counts");

    std::string broken;
    auto Broke = [&broken](const std::string &what) { broken += "  " + what + "\n"; };
    if (!WIFEXITED(batch.status)) {
      Broke("the batch did not exit: wait status " + std::to_string(batch.status));
      return broken + "  standard error: " + batch.err;
    }
    if (!faults.empty() && !FaultsNotReached(faults, dir / "batch.counts").empty())
      Broke("the fault was never made");

    // A run whose wait failed may still be going: every run started ends
    // with its record. A start is reported as failed where any call of the
    // launch failed, or its start could not be recorded: the process
    // created then never runs.
    unsigned long started = 0;
    if (scenario.uninstallerStarts && counts->count("CreateProcessA")) {
      started = counts->at("CreateProcessA");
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
    bool leftBehind = !fs::is_empty(listDir);

    // The follow-up: the tool as shipped, without faults, on what is left.
    fs::path followUpRuns = dir / "follow-up.runs";
    CallResult followUp = RunToEnd(
        {BATCHUNINST_PATH, list.string()},
        {{"WINDIR", windowsDir.string()}, {STAND_IN_LOG, followUpRuns.string()}}, dir, "follow-up");
    std::vector<std::string> ranAgain = EntriesRun(followUpRuns);

    int status = WEXITSTATUS(batch.status);
    bool hasStandardError = true;
    for (const std::string &call : CALLS_THAT_TAKE_STANDARD_ERROR_AWAY)
      if (faults.rfind(call + ":", 0) == 0) hasStandardError = false;
    if (!hasStandardError && !batch.err.empty())
      Broke("standard error was written without a handle to it");
    if (!scenario.exitCodesAndLog && status != 1)
      Broke("exit status " + std::to_string(status) + ", not 1");
    if (scenario.exitCodesAndLog) {
      std::string wrong = CheckOutcome(status, listThere, leftBehind, ran.size(), entries.size());
      if (!wrong.empty()) Broke(wrong);
    }
    for (const std::string &entry : entries)
      if (std::count(ran.begin(), ran.end(), entry) > 1) Broke("\"" + entry + "\" ran twice");
    if (listThere && listBytes != scenario.listBytes) Broke("the list is there, changed");
    if (hasStandardError) CheckWhatStandardErrorSays(batch.err, listThere, ran, ranAgain, Broke);
    // Whatever is left beside the list, the batch named where it is.
    for (const auto &item : fs::directory_iterator(listDir))
      if (item.path() != list && !Says(batch.err, item.path().string()))
        Broke("the list's folder holds " + item.path().filename().string() +
              ", which standard error does not name");
    if (!WIFEXITED(followUp.status) || WEXITSTATUS(followUp.status) != 1)
      Broke("the follow-up ended with wait status " + std::to_string(followUp.status));
    if (broken.empty()) return "";
    return broken + "  ran: " + ::testing::PrintToString(ran) +
           ", then: " + ::testing::PrintToString(ranAgain) + "\n  standard error:\n" + batch.err;
  }

  // What standard error must say, by what became of the list and the runs.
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

  fs::path root = MakeTempDir();
  fs::path windowsDir = root / "windows";
};

TEST_P(FaultSweepTest, EveryFailingCallLeavesTheListAsItsReportSays) {
  const SweepScenario &scenario = GetParam();
  auto startedAt = std::chrono::steady_clock::now();
  std::map<std::string, unsigned long> counts;
  std::string clean = RunAndCheck(root / "clean", "", &counts);
  ASSERT_EQ(clean, "") << "the clean batch";
  ASSERT_FALSE(counts.empty()) << "the test build wrote no counts";

  std::vector<Fault> sweep;
  for (const auto &[call, count] : counts)
    for (unsigned long position = 1; position <= count; ++position)
      for (const auto &error : ERRORS) sweep.push_back({call, position, error.name, error.code});

  // The runs are processes that mostly wait: more workers than processors.
  std::atomic<size_t> next{0};
  std::mutex resultsLock;
  std::map<std::string, std::string> broken;  // by fault, as named
  auto Work = [&]() {
    for (size_t at; (at = next++) < sweep.size();) {
      const Fault &fault = sweep[at];
      fs::path dir = root / ("run-" + std::to_string(at));
      std::map<std::string, unsigned long> runCounts;
      std::string what = RunAndCheck(dir, fault.Injected(), &runCounts);
      if (what.empty()) fs::remove_all(dir);
      std::lock_guard<std::mutex> hold(resultsLock);
      if (!what.empty()) broken[fault.Named()] = what;
    }
  };
  unsigned workerCount = std::max(2u, 2 * std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < workerCount; ++i) workers.emplace_back(Work);
  for (std::thread &worker : workers) worker.join();

  for (const Fault &fault : sweep) {
    auto found = broken.find(fault.Named());
    if (found != broken.end())
      ADD_FAILURE() << scenario.name << ", " << found->first << ":\n" << found->second;
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  size_t positions = 0;
  for (const auto &[call, count] : counts) positions += count;
  std::cout << scenario.name << ": " << counts.size() << " calls, " << positions << " positions, "
            << std::size(ERRORS) << " errors: " << sweep.size() << " faulted batches in " << seconds
            << " s; " << broken.size() << " broke\n";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweepTest, ::testing::ValuesIn(SCENARIOS),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
