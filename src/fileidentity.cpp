// Which file a handle or a path holds: identities compared by volume and
// index, attributes looked at without following a link, whether a file is
// gone from every name, a path's extended form, a device told by its name,
// and this process's own program file.
#include "fileidentity.h"

#include <string.h>

BOOL HasFileAttribute(LPCWSTR path, DWORD attribute) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute);
}

BOOL HaveSameIdentity(const BY_HANDLE_FILE_INFORMATION *one,
                      const BY_HANDLE_FILE_INFORMATION *two) {
  return one->dwVolumeSerialNumber == two->dwVolumeSerialNumber &&
         one->nFileIndexHigh == two->nFileIndexHigh && one->nFileIndexLow == two->nFileIndexLow;
}

FileIdentity CompareFileIdentity(HANDLE file, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION one, two;
  if (!GetFileInformationByHandle(file, &one) || !GetFileInformationByHandle(other, &two))
    return IDENTITY_UNKNOWN;
  return HaveSameIdentity(&one, &two) ? SAME_FILE : OTHER_FILE;
}

FileIdentity IdentifyFileAtPath(HANDLE file, LPCWSTR path) {
  HANDLE named = CreateFileW(path, FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NO_FILE
                                                                          : IDENTITY_UNKNOWN;
  }
  FileIdentity identity = CompareFileIdentity(file, named);
  DWORD error = GetLastError();
  CloseHandle(named);
  SetLastError(error);
  return identity;
}

BOOL IsGoneFromEveryName(HANDLE file) {
  FILE_STANDARD_INFO standard;
  return GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
         (standard.DeletePending || standard.NumberOfLinks == 0);
}

// The extended form's start for a share's path; its first four characters
// start a drive's.
static const WCHAR EXTENDED_UNC[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C', '\\'};

DWORD ComposeExtendedPath(LPCWSTR path, LPWSTR extended, DWORD size) {
  const DWORD prefixRoom = 8;
  LPWSTR full = extended + prefixRoom;
  DWORD fullLength =
      size > prefixRoom ? GetFullPathNameW(path, size - prefixRoom, full, nullptr) : 0;
  if (fullLength >= size - prefixRoom) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  if (fullLength == 0 || fullLength >= size - prefixRoom) return 0;
  LPWSTR start = full;
  if (full[0] == '\\' && full[1] == '\\' && full[2] != '?') {
    start -= 6;  // a share: \\?\UNC\server\share, from \\server\share
    memcpy(start, EXTENDED_UNC, 8 * sizeof(WCHAR));
  } else if (full[1] == ':' && full[2] == '\\') {
    start -= 4;
    memcpy(start, EXTENDED_UNC, 4 * sizeof(WCHAR));
  }
  DWORD length = fullLength + static_cast<DWORD>(full - start);
  memmove(extended, start, (length + 1) * sizeof(WCHAR));
  return length;
}

DWORD MakePathPlain(LPWSTR path, DWORD length, DWORD extra) {
  if (length < 4 || memcmp(path, EXTENDED_UNC, 4 * sizeof(WCHAR)) != 0) return length;
  BOOL share = length > 8 && memcmp(path, EXTENDED_UNC, sizeof EXTENDED_UNC) == 0;
  BOOL drive = !share && length > 6 && path[5] == ':' && path[6] == '\\';
  // What the plain form leaves off: "\\?\" of a drive's path, "\\?\UNC" of a
  // share's, whose "\\" takes the place of the last two.
  DWORD dropped = share ? 6 : drive ? 4 : 0;
  if (dropped == 0 || length - dropped + extra >= MAX_PATH) return length;
  memmove(path, path + dropped, (length - dropped + 1) * sizeof(WCHAR));
  if (share) path[0] = '\\';
  return length - dropped;
}

FileIdentity IdentifyOwnProgram(HANDLE file) {
  WCHAR program[PROGRAM_PATH_SIZE];
  DWORD length = GetModuleFileNameW(nullptr, program, PROGRAM_PATH_SIZE);
  // A name cut short at the buffer's end names some other file, or none.
  if (length == 0 || length >= static_cast<DWORD>(PROGRAM_PATH_SIZE)) {
    if (length != 0) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return IDENTITY_UNKNOWN;
  }
  return IdentifyFileAtPath(file, program);
}

static BOOL IsSeparator(WCHAR c) { return c == '\\' || c == '/'; }

// Whether the text, of the length given, is the name in capitals, in any case.
static BOOL IsNamed(LPCWSTR text, int length, LPCSTR name) {
  for (int at = 0; at < length; ++at) {
    WCHAR c =
        text[at] >= 'a' && text[at] <= 'z' ? static_cast<WCHAR>(text[at] - 'a' + 'A') : text[at];
    if (!name[at] || c != static_cast<WCHAR>(name[at])) return FALSE;
  }
  return !name[length];
}

BOOL IsDeviceName(LPCWSTR path) {
  // \\.\NAME and \\?\NAME, with no folder after them, name a device
  // (or a whole volume) directly.
  if (IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?') &&
      IsSeparator(path[3])) {
    LPCWSTR at = path + 4;
    while (*at && !IsSeparator(*at)) ++at;
    if (!*at) return TRUE;
    // A path in the extended form is taken as it stands: its last name
    // names a file, whatever it is.
    if (path[2] == '?') return FALSE;
  }
  // The last name, after any folder, or after the drive of "C:nul".
  LPCWSTR name = path;
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':')
    name = path + 2;
  for (LPCWSTR at = name; *at; ++at)
    if (IsSeparator(*at)) name = at + 1;
  // What stands before its extension (or a stream's colon), less the
  // spaces that Windows leaves off.
  int length = 0;
  while (name[length] && name[length] != '.' && name[length] != ':') ++length;
  while (length > 0 && name[length - 1] == ' ') --length;
  static const char *const DEVICES[] = {"CON", "PRN", "AUX", "NUL"};
  for (LPCSTR device : DEVICES)
    if (IsNamed(name, length, device)) return TRUE;
  return length == 4 && (IsNamed(name, 3, "COM") || IsNamed(name, 3, "LPT")) && name[3] >= '1' &&
         name[3] <= '9';
}
