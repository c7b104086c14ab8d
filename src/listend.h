// The end of a batch: the list that ran, checked, moved aside, deleted
// through its handle, and looked for once it is let go.
#pragma once

#include "batchuninst.h"

struct Reports;

// What became of the list that ran, as the end reported it. Its progress
// record stays only beside a list that it still describes.
enum ListEnd {
  LIST_DELETED,   // gone: deleted here, or by someone else
  LIST_REPLACED,  // gone, and a new list stands at its path for the next call
  // Still at its path (or where its folder took it) with the bytes that
  // ran: its record stays, so that no call on it runs again what the record
  // shows as run.
  LIST_KEPT,
  // Not deleted, yet not at its path as it ran: changed there, or left
  // elsewhere (aside, under another name, moved away with a new list in its
  // place). Its record goes, as no call at the path would find what it
  // describes.
  LIST_LEFT,
};
// What keeping the list that ran means for the next call, as the end's
// reports say it: its progress record stays beside it, so that a call runs
// none of its lines that ran.
#define KEPT_MEANS \
  "a new call on it runs only the lines that its progress record does not show as run"
// Room for the path that a list is moved aside to, in characters: any path
// that Windows allows, in its extended form.
constexpr int ASIDE_PATH_SIZE = 32768 + 64;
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
// at the list's path, nor at its aside name but where its deletion waits
// for another program to let go, and with no other name; after a report
// when not.
ListEnd ConfirmListGone(const DeletedList *deleted, const GivenPath *listPath,
                        const Reports *reports);
// Where a path that the end shows in a report is written: a report line
// holds no more.
constexpr int SHOWN_ASIDE_SIZE = 1024;
