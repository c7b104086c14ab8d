// Stands in for the uninstaller in the native tests and the demo. What it
// does, and the variables that steer it, are in stand_in_interface.h, which
// the Windows stand-in shares.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

#include "stand_in_interface.h"

extern char **environ;

namespace {

long EnvironmentNumber(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::strtol(value, nullptr, 10) : 0;
}

void WriteProcessId(const char *path) {
  std::ofstream(path, std::ios::binary) << ProcessIdLine(static_cast<unsigned long>(getpid()));
}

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
  if (const char *path = std::getenv(STAND_IN_APPEND)) AppendBytes(path, "added.log\r\n");
  if (const char *path = std::getenv(STAND_IN_REPLACE)) {
    std::string fresh = std::string(path) + ".new";
    std::ofstream(fresh, std::ios::binary) << "new.log\r\n";
    std::rename(fresh.c_str(), path);
  }
  if (const char *path = std::getenv(STAND_IN_REWRITE)) {
    struct stat before = {};
    stat(path, &before);
    std::string bytes = ReadBytes(path);
    for (char &c : bytes) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::ofstream(path, std::ios::binary | std::ios::in) << bytes;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    utimensat(AT_FDCWD, path, times, 0);
  }
  const char *from = std::getenv(STAND_IN_COPY_FROM);
  const char *to = std::getenv(STAND_IN_COPY_TO);
  if (from && to) AppendBytes(to, ReadBytes(from));
  if (const char *doomed = std::getenv(STAND_IN_DELETE)) std::remove(doomed);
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

// Starts a copy of this program that does the run's work for that long,
// and leaves it running.
int HandOff(char **argv, const char *milliseconds) {
  setenv(STAND_IN_SLEEP_MS, milliseconds, 1);
  unsetenv(STAND_IN_HAND_OFF_MS);
  pid_t copy = 0;
  return posix_spawn(&copy, "/proc/self/exe", nullptr, nullptr, argv, environ) == 0 ? 0 : 100;
}

}  // namespace

int main(int argc, char **argv) {
  if (const char *handOff = std::getenv(STAND_IN_HAND_OFF_MS)) return HandOff(argv, handOff);
  long long start = StandInClock();
  bool gatedRun = IsRunFor(argc, argv, std::getenv(STAND_IN_GATE_ENTRY));
  const char *pidPath = std::getenv(STAND_IN_PID_FILE);
  if (pidPath && gatedRun) WriteProcessId(pidPath);
  // A gate whose folder is gone will never open: the test that held the run
  // has ended, and the run ends too, unrecorded.
  if (const char *gate = std::getenv(STAND_IN_GATE); gate && gatedRun)
    while (access(gate, F_OK) != 0) {
      if (access(std::filesystem::path(gate).parent_path().c_str(), F_OK) != 0) return 101;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  if (std::getenv(STAND_IN_HANG) && gatedRun)
    for (;;) pause();
  if (const char *fdLogPath = std::getenv(STAND_IN_FD_LOG)) {
    std::string targets = OpenDescriptorTargets();  // before the log has a descriptor too
    AppendBytes(fdLogPath, targets);
  }
  const char *lockLog = std::getenv(STAND_IN_LOCK_LOG);
  const char *locked = std::getenv(STAND_IN_LOCK);
  if (lockLog && locked) AppendBytes(lockLog, ReaderLocks(locked));
  if (const char *path = std::getenv(STAND_IN_SIGNAL_LOG)) AppendBytes(path, SigpipeDisposition());
  std::this_thread::sleep_for(std::chrono::milliseconds(EnvironmentNumber(STAND_IN_SLEEP_MS)));
  MeddleWithTheList();

  const char *logPath = std::getenv(STAND_IN_LOG);
  if (!logPath) {
    std::printf("uninstaller run:");
    for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
    std::printf("\n");
    return ExitCodeFor(argc, argv);
  }
  AppendBytes(logPath, StandInRecord(start, StandInClock(), argc, argv) + "\n");
  if (long signal = EnvironmentNumber(STAND_IN_SIGNAL)) std::raise(static_cast<int>(signal));
  return ExitCodeFor(argc, argv);
}
