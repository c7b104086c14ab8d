// The stand-in uninstaller's interface, one for both of its builds: the
// native one (tests/stand_in_uninstaller.cpp) and the Windows one
// (tests/windows/stand_in_uninstaller.cpp), and for the fixtures that start
// them. A run is steered by environment variables, each named below by a
// constant of the same name, and leaves records in files they name.
//
// Both builds:
//   STAND_IN_LOG        appends one line a run, as the run ends:
//                         <start> <end> x<hex of argv[0]> x<hex of argv[1]> ...
//                       start and end on StandInClock(), so that tests can
//                       check that runs never overlap, and each argument as
//                       the C runtime split it, so that tests can check them
//                       byte for byte. ReadStandInRuns() reads it back.
//   STAND_IN_PID_FILE   is written with the run's process id and a line end
//                       as it starts; ProcessIdIn() reads it back.
//   STAND_IN_GATE       once started, the run waits for this file to exist:
//                       the test creates it when it is ready.
//   STAND_IN_GATE_ENTRY where set, only the run for this entry waits at the
//                       gate, hangs (STAND_IN_HANG), and writes
//                       STAND_IN_PID_FILE.
//   STAND_IN_SLEEP_MS   then makes the run last that many milliseconds more.
//   STAND_IN_EXIT_CODE  its exit code, 0 unless set.
//   STAND_IN_EXIT_CODES "entry=code,...": the exit code of the run for each
//                       entry named, in place of STAND_IN_EXIT_CODE.
//   STAND_IN_HAND_OFF_MS  before anything else, the run starts a copy of
//                       itself that does the run's work (with
//                       STAND_IN_SLEEP_MS set to this many milliseconds, and
//                       this variable taken away) and ends at once, without
//                       waiting for the copy or recording itself: as an
//                       uninstaller that hands its work to a copy of itself
//                       does. The copy writes STAND_IN_PID_FILE and its
//                       record in STAND_IN_LOG.
//   STAND_IN_HANG       once past STAND_IN_GATE, the run never ends.
//   Meddling with the list during the run, in this order:
//   STAND_IN_APPEND     appends the line "added.log" to this file;
//   STAND_IN_REPLACE    puts a new file holding the line "new.log" in place
//                       of this one;
//   STAND_IN_COPY_FROM  appends this file's bytes to the one that
//   STAND_IN_COPY_TO    names;
//   STAND_IN_DELETE     deletes this file.
//
// Native build only:
//   Without STAND_IN_LOG it prints "uninstaller run:" and each argument in
//   brackets instead (the demo shows that).
//   STAND_IN_REWRITE    before the copy, rewrites this file in place with as
//                       many bytes, every letter raised, and gives it back
//                       its old times.
//   STAND_IN_FD_LOG     appends a line naming what each descriptor above 2
//                       that it was started with refers to: "open: ...", or
//                       "unlisted" when /proc cannot tell.
//   STAND_IN_LOCK_LOG   appends, for the list that STAND_IN_LOCK names, whether
//   STAND_IN_LOCK       a reader's locks on it are "granted" or "refused": a
//                       shared flock on the file, an fcntl read lock on its
//                       bytes, neither waited for.
//   STAND_IN_SIGNAL_LOG appends "SIGPIPE ignored" or "SIGPIPE default", as the
//                       run found that signal.
//   STAND_IN_SIGNAL     a signal that the run raises on itself once its
//                       record is in STAND_IN_LOG.
//
// Windows build only:
//   STAND_IN_COMMAND_LINE_LOG  appends the run's command line, exactly as the
//                       system hands it over, one line a run.
//   STAND_IN_READ_ONLY  after the meddling above, makes this file read-only.
//   STAND_IN_MOVE_SELF  set, moves the run's own program file away, so that
//                       the next start fails.
//   STAND_IN_TRIES_LOG  appends "<what> done" or "<what> refused <error code>"
//                       for each meddling above and the move: Windows may
//                       refuse them while the tool holds the list.
//   When STAND_IN_LOG or STAND_IN_COMMAND_LINE_LOG cannot be written, the run
//   ends with exit code 100, so that a run left unrecorded shows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline constexpr char STAND_IN_LOG[] = "STAND_IN_LOG";
inline constexpr char STAND_IN_PID_FILE[] = "STAND_IN_PID_FILE";
inline constexpr char STAND_IN_GATE[] = "STAND_IN_GATE";
inline constexpr char STAND_IN_SLEEP_MS[] = "STAND_IN_SLEEP_MS";
inline constexpr char STAND_IN_EXIT_CODE[] = "STAND_IN_EXIT_CODE";
inline constexpr char STAND_IN_EXIT_CODES[] = "STAND_IN_EXIT_CODES";
inline constexpr char STAND_IN_GATE_ENTRY[] = "STAND_IN_GATE_ENTRY";
inline constexpr char STAND_IN_HAND_OFF_MS[] = "STAND_IN_HAND_OFF_MS";
inline constexpr char STAND_IN_HANG[] = "STAND_IN_HANG";
inline constexpr char STAND_IN_APPEND[] = "STAND_IN_APPEND";
inline constexpr char STAND_IN_REPLACE[] = "STAND_IN_REPLACE";
inline constexpr char STAND_IN_COPY_FROM[] = "STAND_IN_COPY_FROM";
inline constexpr char STAND_IN_COPY_TO[] = "STAND_IN_COPY_TO";
inline constexpr char STAND_IN_DELETE[] = "STAND_IN_DELETE";

inline constexpr char STAND_IN_REWRITE[] = "STAND_IN_REWRITE";
inline constexpr char STAND_IN_FD_LOG[] = "STAND_IN_FD_LOG";
inline constexpr char STAND_IN_LOCK_LOG[] = "STAND_IN_LOCK_LOG";
inline constexpr char STAND_IN_LOCK[] = "STAND_IN_LOCK";
inline constexpr char STAND_IN_SIGNAL_LOG[] = "STAND_IN_SIGNAL_LOG";
inline constexpr char STAND_IN_SIGNAL[] = "STAND_IN_SIGNAL";

inline constexpr char STAND_IN_COMMAND_LINE_LOG[] = "STAND_IN_COMMAND_LINE_LOG";
inline constexpr char STAND_IN_READ_ONLY[] = "STAND_IN_READ_ONLY";
inline constexpr char STAND_IN_MOVE_SELF[] = "STAND_IN_MOVE_SELF";
inline constexpr char STAND_IN_TRIES_LOG[] = "STAND_IN_TRIES_LOG";

// Every variable above, for a fixture to clear after each test, so that none
// leaks into the next; each begins with STAND_IN_PREFIX.
inline constexpr const char *STAND_IN_VARIABLES[] = {
    STAND_IN_LOG,        STAND_IN_PID_FILE,   STAND_IN_GATE,        STAND_IN_SLEEP_MS,
    STAND_IN_EXIT_CODE,  STAND_IN_APPEND,     STAND_IN_REPLACE,     STAND_IN_COPY_FROM,
    STAND_IN_COPY_TO,    STAND_IN_DELETE,     STAND_IN_REWRITE,     STAND_IN_FD_LOG,
    STAND_IN_LOCK_LOG,   STAND_IN_LOCK,       STAND_IN_SIGNAL_LOG,  STAND_IN_SIGNAL,
    STAND_IN_READ_ONLY,  STAND_IN_MOVE_SELF,  STAND_IN_TRIES_LOG,   STAND_IN_COMMAND_LINE_LOG,
    STAND_IN_EXIT_CODES, STAND_IN_GATE_ENTRY, STAND_IN_HAND_OFF_MS, STAND_IN_HANG,
};
inline constexpr char STAND_IN_PREFIX[] = "STAND_IN_";

// The clock of a run's start and end: monotonic and the same in every
// process, so that the runs that a batch starts one after another can be
// put in order. Steady-clock nanoseconds natively; on Windows the
// performance counter's ticks, finer there than the C++ steady clock.
inline long long StandInClock() {
#ifdef _WIN32
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return ticks.QuadPart;
#else
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
#endif
}

inline std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

// The bytes that a string of hex digit pairs spells.
inline std::string Unhex(const std::string &hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// A run's line in STAND_IN_LOG, without its line end.
inline std::string StandInRecord(long long start, long long end, int argc,
                                 const char *const *argv) {
  std::string record = std::to_string(start) + " " + std::to_string(end);
  for (int i = 0; i < argc; ++i) record += " x" + Hex(argv[i]);
  return record;
}

struct StandInRun {
  long long start = 0;
  long long end = 0;
  std::vector<std::string> argv;
};

// The runs that STAND_IN_LOG recorded, in the order they ended; none when
// there is no log.
inline std::vector<StandInRun> ReadStandInRuns(const std::filesystem::path &log) {
  std::vector<StandInRun> runs;
  std::ifstream in(log, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    StandInRun run;
    fields >> run.start >> run.end;
    for (std::string field; fields >> field;) run.argv.push_back(Unhex(field.substr(1)));
    runs.push_back(run);
  }
  return runs;
}

// The entry that a run was started for: its argument after -f, as the C
// runtime split it.
inline std::string EntryOfRun(int argc, const char *const *argv) {
  if (argc < 3 || std::string(argv[2]).rfind("-f", 0) != 0) return "";
  return argv[2] + 2;
}

// Whether the run is the one that a variable naming an entry means: every
// run where it is not set.
inline bool IsRunFor(int argc, const char *const *argv, const char *entry) {
  return !entry || EntryOfRun(argc, argv) == entry;
}

// The exit code of a run: for its entry in STAND_IN_EXIT_CODES, or
// STAND_IN_EXIT_CODE.
inline int ExitCodeFor(int argc, const char *const *argv) {
  std::string entry = EntryOfRun(argc, argv);
  if (const char *codes = std::getenv(STAND_IN_EXIT_CODES)) {
    std::istringstream items(codes);
    for (std::string item; std::getline(items, item, ',');) {
      size_t equals = item.find('=');
      if (equals != std::string::npos && item.substr(0, equals) == entry)
        return static_cast<int>(std::stoul(item.substr(equals + 1)));
    }
  }
  const char *code = std::getenv(STAND_IN_EXIT_CODE);
  return code ? static_cast<int>(std::stoul(code)) : 0;
}

// What STAND_IN_PID_FILE is written with.
inline std::string ProcessIdLine(unsigned long pid) { return std::to_string(pid) + "\n"; }

// The process id in what STAND_IN_PID_FILE holds; 0 until it holds a whole
// line, so that a file read while being written gives no wrong id.
inline unsigned long ProcessIdIn(const std::string &text) {
  if (text.empty() || text.back() != '\n') return 0;
  return std::stoul(text);
}
