// Which file a handle or a path holds: identities compared, attributes
// looked at, a device told by its name, and this process's own program.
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
// The path made full, in the extended form that the file calls take at any
// length: "\\?\" before it ("\\?\UNC\" for a share's). Its length, or 0,
// with the last error set, where it cannot be made or does not fit in size
// characters with its zero.
DWORD ComposeExtendedPath(LPCWSTR path, LPWSTR extended, DWORD size);
// The path, of the length given, in its plain form where it has the
// extended one and stays, with extra characters more, within MAX_PATH - 1:
// "C:\x" for "\\?\C:\x", "\\server\x" for "\\?\UNC\server\x". Its length.
DWORD MakePathPlain(LPWSTR path, DWORD length, DWORD extra);
// The file that the handle holds against this process's own program file.
FileIdentity IdentifyOwnProgram(HANDLE file);
// Whether the path names a device by its name alone, wherever it stands:
// CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9 as its last name, in any
// case and with any extension (spaces before the extension left off, as
// Windows leaves them), or a name in the device namespace with no folder
// after it (\\.\COM10). Told without opening it: opening a serial port or
// a printer may act on it.
BOOL IsDeviceName(LPCWSTR path);
