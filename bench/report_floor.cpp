// The floor for writing report lines: writes each line of a file, as it
// stands (its LF included), to standard error with one write(2) a line.
#include <unistd.h>

#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  std::ifstream lines(argv[1], std::ios::binary);
  for (std::string line; std::getline(lines, line);) {
    line += '\n';
    if (write(2, line.data(), line.size()) < 0) return 1;
  }
  return 0;
}
