// What the layer's file calls share: the narrow forms that the wide calls
// of widecalls.cpp are made over, paths as POSIX spells them, and the
// attributes that a file's status gives. Internal to the layer; no Win32
// call is declared here.
#pragma once

#include <sys/stat.h>
#include <windows.h>

#include <string>

// The narrow forms of CreateFileW (in files.cpp), DeleteFileW and
// GetFinalPathNameByHandleW (in names.cpp): the same arguments and results,
// with paths in the file system's own bytes. The tool names files in UTF-16
// only, so they are no Win32 calls of the layer's; the test build counts
// and fails them as part of the wide call that makes them.
HANDLE OpenFileNamed(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL DeleteFileNamed(LPCSTR path);
DWORD FinalPathOfHandle(HANDLE file, LPSTR path, DWORD size, DWORD flags);

// The path with each backslash a slash: Windows takes either for a
// separator.
std::string AsPosixPath(LPCSTR path);
// The attributes of what a status describes, as Windows gives them: a
// symbolic link as a reparse point, a folder, a read-only file (nobody may
// write it), or a normal file.
DWORD AttributesOf(const struct stat &status);
