// What the layer's file calls share between files.cpp and names.cpp:
// paths as POSIX spells them, and the attributes that a file's status
// gives. Internal to the layer; no Win32 call is declared here.
#pragma once

#include <sys/stat.h>
#include <windows.h>

#include <string>

// The path with each backslash a slash: Windows takes either for a
// separator.
std::string AsPosixPath(LPCSTR path);
// The attributes of what a status describes, as Windows gives them: a
// symbolic link as a reparse point, a folder, a read-only file (nobody may
// write it), or a normal file.
DWORD AttributesOf(const struct stat &status);
