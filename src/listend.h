// The end of a batch: the list that ran, checked, moved aside, deleted
// through its handle, and looked for once it is let go.
#pragma once

#include "batchuninst.h"

struct Reports;

// The end of a batch.
enum ListEnd {
  LIST_DELETED,     // deleted, here or by someone else
  LIST_GONE_ASIDE,  // not at its path any more (replaced, or left aside), as reported
  LIST_KEPT,        // still at its path, as reported: a new call would run it again
};
// Room for the path that a list is moved aside to, in characters.
constexpr int ASIDE_PATH_SIZE = 2 * MAX_PATH + 64;
// What the end of a batch notes of the file it deletes, so that it can look
// for it once every handle to it is closed.
struct DeletedList {
  BY_HANDLE_FILE_INFORMATION identity;  // its volume, index and names
  WCHAR asidePath[ASIDE_PATH_SIZE];     // where it was moved aside, or empty
};
// Deletes the list after its batch if its path still names the file that
// ran and it still holds the bytes that were loaded; deleted notes what was
// deleted. The caller closes the list file afterwards, then confirms.
ListEnd DeleteListFile(HANDLE listFile, const GivenPath *listPath, const Reports *reports,
                       LPCSTR list, DWORD size, DeletedList *deleted);
// Once every handle to it is closed, whether the file deleted is gone: not
// at the list's path or its aside name, and with no other name; after a
// report when not.
ListEnd ConfirmListGone(const DeletedList *deleted, const GivenPath *listPath,
                        const Reports *reports);
// Whether the file that the handle holds has been deleted, by anyone: what
// the handle says, or where the system does not say (Wine), the aside name
// that a batch gave it to delete it; never what a name does not.
BOOL IsGoneFromEveryName(HANDLE file);
