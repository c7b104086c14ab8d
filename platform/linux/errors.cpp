// The last error and error texts onto errno and strerror: GetLastError,
// SetLastError, FormatMessageA and LocalFree, with texts of the layer's own
// for the few codes it gives itself.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "faults.h"

namespace {

thread_local DWORD lastError = NO_ERROR;

// Texts of the codes that the layer gives itself.
LPCSTR LayerErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINDIR_NOT_SET:
      return "The WINDIR environment variable, which names the Windows directory, is not set or is "
             "empty.";
    case ERROR_EMPTY_BLOCK:
      return "A memory block of zero bytes cannot be locked.";
    case ERROR_INVALID_NAME:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_SHARING_VIOLATION:
      return "The file is in use by another process, which does not share it.";
    case ERROR_MOVE_NOT_UNDONE:
      return "Another file took the name of the file to move, was moved in its place, and could "
             "not be moved back.";
    default:
      return nullptr;
  }
}

}  // namespace

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD errorCode) { lastError = errorCode; }

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD,
                            va_list *) {
  LayerCall call("FormatMessageA");
  if (call.Fails()) return 0;
  // Only the system's texts, in a buffer of the call's own, are modelled:
  // texts from a string or a module, and a caller's buffer, are not.
  const DWORD modelled =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD required = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  if ((flags & required) != required || (flags & ~modelled) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LPCSTR text = LayerErrorText(messageId);
  if (!text && messageId <= INT32_MAX) text = strerror(static_cast<int>(messageId));
  if (!text) {
    SetLastError(EINVAL);
    return 0;
  }
  size_t length = strlen(text);
  LPSTR copy = static_cast<LPSTR>(malloc(length + 3));
  if (!copy) {
    SetLastError(ENOMEM);
    return 0;
  }
  memcpy(copy, text, length);
  memcpy(copy + length, "\r\n", 3);
  *reinterpret_cast<LPSTR *>(buffer) = copy;
  return static_cast<DWORD>(length + 2);
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}
