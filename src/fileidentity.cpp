// Which file a handle or a path holds: identities compared by volume and
// index, attributes looked at without following a link, and whether a file
// is gone from every name.
#include "fileidentity.h"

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
