// Stands in for the uninstaller in the tests and the demo. Each run appends
// one line to the file that STAND_IN_LOG names:
//   <start> <end> x<hex of argv[0]> x<hex of argv[1]> ...
// with start and end in steady-clock nanoseconds, so that tests can check
// the exact arguments and that runs never overlap. Without STAND_IN_LOG it
// prints its arguments instead. STAND_IN_SLEEP_MS makes the run last that
// long, STAND_IN_EXIT_CODE sets its exit code and STAND_IN_DELETE names a
// file that it deletes. STAND_IN_PID_FILE names a file that it writes its
// process id to as it starts; STAND_IN_FD_LOG names a file that it appends
// a line to, naming what each of its open descriptors above 2 refers to;
// STAND_IN_SIGNAL is a signal that it raises on itself at its end.
// Meddling with the list while it runs: STAND_IN_APPEND names a file that it
// appends the line "added.log" to, STAND_IN_REPLACE one that it puts a new
// file with the line "new.log" in place of, and STAND_IN_COPY_FROM one whose
// bytes it appends to the file that STAND_IN_COPY_TO names.
// STAND_IN_REWRITE names a file that it rewrites in place with as many
// bytes, every letter raised, and then gives back its old times.
// STAND_IN_LOCK_LOG names a file that it appends a line to for each lock a
// reader would take on the list that STAND_IN_LOCK names: a shared flock on
// the whole file and an fcntl read lock on its bytes, "granted" or
// "refused", without waiting.
// STAND_IN_GATE names a file that it waits for, once it has started, before
// it goes on: the test creates it when it is ready.
// STAND_IN_SIGNAL_LOG names a file that it appends "SIGPIPE ignored" or
// "SIGPIPE default" to, as it found the signal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

long long NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

long EnvironmentNumber(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::strtol(value, nullptr, 10) : 0;
}

void WriteProcessId(const char *path) { std::ofstream(path, std::ios::binary) << getpid() << "\n"; }

// One line for the descriptors above 2 that this process was started with:
// "open:" and what each refers to, or "unlisted" when /proc cannot tell.
std::string OpenDescriptorTargets() {
  DIR *descriptors = opendir("/proc/self/fd");
  if (!descriptors) return "unlisted\n";
  std::string line = "open:";
  while (dirent *item = readdir(descriptors)) {
    int fd = std::atoi(item->d_name);
    if (item->d_name[0] == '.' || fd <= 2 || fd == dirfd(descriptors)) continue;
    char target[4096];
    ssize_t length =
        readlink(("/proc/self/fd/" + std::string(item->d_name)).c_str(), target, sizeof target);
    line += " " + (length < 0 ? std::string("?") : std::string(target, length));
  }
  closedir(descriptors);
  return line + "\n";
}

void AppendBytes(const char *path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

std::string ReadBytes(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the environment asks to be done to the list during the run.
void MeddleWithTheList() {
  if (const char *path = std::getenv("STAND_IN_APPEND")) AppendBytes(path, "added.log\r\n");
  if (const char *path = std::getenv("STAND_IN_REPLACE")) {
    std::string fresh = std::string(path) + ".new";
    std::ofstream(fresh, std::ios::binary) << "new.log\r\n";
    std::rename(fresh.c_str(), path);
  }
  if (const char *path = std::getenv("STAND_IN_REWRITE")) {
    struct stat before = {};
    stat(path, &before);
    std::string bytes = ReadBytes(path);
    for (char &c : bytes) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::ofstream(path, std::ios::binary | std::ios::in) << bytes;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    utimensat(AT_FDCWD, path, times, 0);
  }
  const char *from = std::getenv("STAND_IN_COPY_FROM");
  const char *to = std::getenv("STAND_IN_COPY_TO");
  if (from && to) AppendBytes(to, ReadBytes(from));
}

// Takes the locks a reader would take on the list, and lets them go.
std::string ReaderLocks(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "open failed\n";
  std::string result = flock(fd, LOCK_SH | LOCK_NB) == 0 ? "flock granted\n" : "flock refused\n";
  flock(fd, LOCK_UN);
  struct stat status = {};
  fstat(fd, &status);
  struct flock bytes = {};
  bytes.l_type = F_RDLCK;
  bytes.l_whence = SEEK_SET;
  bytes.l_len = status.st_size;
  result += fcntl(fd, F_SETLK, &bytes) == 0 ? "fcntl granted\n" : "fcntl refused\n";
  close(fd);
  return result;
}

std::string SigpipeDisposition() {
  struct sigaction current = {};
  sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler == SIG_IGN ? "SIGPIPE ignored\n" : "SIGPIPE default\n";
}

}  // namespace

int main(int argc, char **argv) {
  long long start = NowNanoseconds();
  if (const char *pidPath = std::getenv("STAND_IN_PID_FILE")) WriteProcessId(pidPath);
  if (const char *gate = std::getenv("STAND_IN_GATE"))
    while (access(gate, F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (const char *fdLogPath = std::getenv("STAND_IN_FD_LOG")) {
    std::string targets = OpenDescriptorTargets();  // before the log has a descriptor too
    AppendBytes(fdLogPath, targets);
  }
  const char *lockLog = std::getenv("STAND_IN_LOCK_LOG");
  const char *locked = std::getenv("STAND_IN_LOCK");
  if (lockLog && locked) AppendBytes(lockLog, ReaderLocks(locked));
  if (const char *path = std::getenv("STAND_IN_SIGNAL_LOG"))
    AppendBytes(path, SigpipeDisposition());
  std::this_thread::sleep_for(std::chrono::milliseconds(EnvironmentNumber("STAND_IN_SLEEP_MS")));
  MeddleWithTheList();
  if (const char *doomed = std::getenv("STAND_IN_DELETE")) std::remove(doomed);

  const char *logPath = std::getenv("STAND_IN_LOG");
  if (!logPath) {
    std::printf("uninstaller run:");
    for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
    std::printf("\n");
    return static_cast<int>(EnvironmentNumber("STAND_IN_EXIT_CODE"));
  }
  std::string record = std::to_string(start) + " " + std::to_string(NowNanoseconds());
  for (int i = 0; i < argc; ++i) record += " x" + Hex(argv[i]);
  record += "\n";
  AppendBytes(logPath, record);
  if (long signal = EnvironmentNumber("STAND_IN_SIGNAL")) std::raise(static_cast<int>(signal));
  return static_cast<int>(EnvironmentNumber("STAND_IN_EXIT_CODE"));
}
