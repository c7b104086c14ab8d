// Which file a handle or a path holds: identities compared, attributes
// looked at, and whether a file is gone from every name.
#pragma once

#include "batchuninst.h"

// Whether what the path names, a link not followed, has the attribute.
BOOL HasFileAttribute(LPCWSTR path, DWORD attribute);
// Whether two open files are one and the same, by their volume and index;
// NO_FILE where a path names nothing.
enum FileIdentity { SAME_FILE, OTHER_FILE, NO_FILE, IDENTITY_UNKNOWN };
BOOL HaveSameIdentity(const BY_HANDLE_FILE_INFORMATION *one, const BY_HANDLE_FILE_INFORMATION *two);
// IDENTITY_UNKNOWN, with the last error set, when either cannot be looked at.
FileIdentity CompareFileIdentity(HANDLE file, HANDLE other);
// The file at the path against the file that the handle holds.
FileIdentity IdentifyFileAtPath(HANDLE file, LPCWSTR path);
// Whether the file that the handle holds has been deleted, by anyone: its
// deletion pending, or no name left. Wine, unlike Windows, shows no pending
// deletion while another handle is open: there only a file with no name
// left is seen as gone.
BOOL IsGoneFromEveryName(HANDLE file);
