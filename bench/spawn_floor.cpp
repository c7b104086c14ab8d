// The floor for running a program once per line of a list on this machine:
// for each line, posix_spawn PROGRAM -y -f<line> and wait for it. Nothing
// else: no Windows layer, no command line to split. Given a RECORD file
// too, it is the floor of a durable record as well: a line appended and
// fsync'd before each start and after each end, as a batch's progress
// record takes them.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

extern char **environ;

// Appends the text and makes it durable; false when it could not.
static bool AppendDurably(int record, const std::string &text) {
  return record < 0 ||
         (write(record, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
          fsync(record) == 0);
}

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: spawn_floor PROGRAM LIST [RECORD]\n");
    return 2;
  }
  int record = argc == 4 ? open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (argc == 4 && record < 0) return 1;
  std::ifstream list(argv[2], std::ios::binary);
  std::string yes = "-y";
  for (std::string line; std::getline(list, line);) {
    std::string file = "-f" + line;
    char *childArgv[] = {argv[1], yes.data(), file.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, childArgv, environ) != 0) return 1;
    if (!AppendDurably(record, "start " + std::to_string(pid) + "\n")) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!AppendDurably(record, "end " + std::to_string(status) + "\n")) return 1;
  }
  if (record >= 0) close(record);
  return 0;
}
