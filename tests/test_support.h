// Files, folders and expected texts for the tests: each test works in a
// folder of its own.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

namespace fs = std::filesystem;

// A new empty folder under the system's temporary folder.
fs::path MakeTempDir();
void WriteBytes(const fs::path &path, const std::string &bytes);
std::string ReadBytes(const fs::path &path);
inline std::string Repeat(char c, size_t count) { return std::string(count, c); }

// The text with each name put in by its value wherever it stands, the names
// in turn: expected texts say "{LIST}" for the list's path, which only the
// running test knows.
inline std::string ExpandNames(std::string text,
                               std::initializer_list<std::pair<std::string, std::string>> names) {
  for (const auto &[name, value] : names)
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size())
      text.replace(at, name.size(), value);
  return text;
}
