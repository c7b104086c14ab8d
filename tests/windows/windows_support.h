// Helpers for the Windows suite: the programs built beside it and the
// system's own texts.
#pragma once

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

// A program built beside this test program.
inline std::string PathBesideTests(const std::string &fileName) {
  CHAR path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, length);
  return self.substr(0, self.find_last_of('\\') + 1) + fileName;
}

inline std::string StandInPath() { return PathBesideTests("stand_in_uninstaller.exe"); }

// The system's text for an error code, as FormatMessageA gives it.
inline std::string SystemText(DWORD errorCode) {
  LPSTR text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, errorCode, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text),
      0, nullptr);
  std::string result = text ? text : "";
  LocalFree(text);
  return result;
}

// Whether this is Wine, whose ntdll says so, rather than Windows.
inline bool RunsUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The system's texts for the codes that the suite meets, written out as
// English Windows and Wine give them, without their CR LF.
struct KnownSystemText {
  DWORD code;
  const char *windows;
  const char *wine;
};
inline constexpr KnownSystemText KNOWN_SYSTEM_TEXTS[] = {
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.", "File not found."},
    {ERROR_ACCESS_DENIED, "Access is denied.", "Access denied."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.",
     "Sharing violation."},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application.", "Bad EXE format for %1."},
};

// The system's text for the code as a report shows it, on a line of its
// own: written out above, never taken from the system.
inline std::string SystemLine(DWORD errorCode) {
  for (const KnownSystemText &known : KNOWN_SYSTEM_TEXTS)
    if (known.code == errorCode)
      return std::string(RunsUnderWine() ? known.wine : known.windows) + "\n";
  return "<no text written out for system error " + std::to_string(errorCode) + ">\n";
}

inline std::vector<std::string> Lines(const fs::path &path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
