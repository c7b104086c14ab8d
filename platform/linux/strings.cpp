// Strings and code pages onto the C library, the ANSI code page being
// UTF-8, and the Windows directory onto the WINDIR variable.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "faults.h"

int WINAPI lstrlenA(LPCSTR text) { return text ? static_cast<int>(strlen(text)) : 0; }

int WINAPI wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  // wsprintfA writes at most 1024 bytes, the terminating zero included.
  const size_t outputLimit = 1024;
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(buffer, outputLimit, format, arguments);
  va_end(arguments);
  if (length < 0) return 0;
  return length < static_cast<int>(outputLimit) ? length : static_cast<int>(outputLimit) - 1;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  LayerCall call("GetWindowsDirectoryA");
  if (call.Fails()) return 0;
  LPCSTR directory = getenv("WINDIR");
  if (!directory || !*directory) {
    SetLastError(ERROR_WINDIR_NOT_SET);
    return 0;
  }
  size_t length = strlen(directory);
  // Too small a buffer: the size needed, zero included, and nothing copied.
  if (length >= size) return static_cast<UINT>(length + 1);
  memcpy(buffer, directory, length + 1);
  return static_cast<UINT>(length);
}

UINT WINAPI GetACP(void) { return CP_UTF8; }

BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE) {
  if (codePage != CP_ACP && codePage != CP_UTF8) SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

namespace {

// One character from UTF-8; the number of bytes it took, or 0 when the bytes
// are not a character's shortest form (or a surrogate, or past U+10FFFF).
int DecodeUtf8(const unsigned char *bytes, int available, char32_t *character) {
  unsigned char lead = bytes[0];
  int length = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 0;
  if (length == 0 || length > available) return 0;
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  static const char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < SMALLEST[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *character = value;
  return length;
}

// Puts a value into the output if there is room, and counts it either way.
template <typename Unit>
void Put(Unit *output, int size, int *count, Unit value) {
  if (*count < size) output[*count] = value;
  ++*count;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                               int wideSize) {
  LayerCall call("MultiByteToWideChar");
  if (call.Fails()) return 0;
  // Windows knows many more code pages; only UTF-8 is modelled.
  if (codePage != CP_ACP && codePage != CP_UTF8) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if ((flags & ~MB_ERR_INVALID_CHARS) || !text || length < -1 || wideSize < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (length == -1) length = static_cast<int>(strlen(text)) + 1;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  int count = 0;
  for (int at = 0; at < length;) {
    char32_t character = 0xFFFD;
    int taken = DecodeUtf8(bytes + at, length - at, &character);
    if (taken == 0) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      taken = 1;
    }
    at += taken;
    if (character >= 0x10000) {
      Put<WCHAR>(wide, wideSize, &count,
                 static_cast<WCHAR>(0xD800 + ((character - 0x10000) >> 10)));
      Put<WCHAR>(wide, wideSize, &count, static_cast<WCHAR>(0xDC00 + (character & 0x3FF)));
    } else {
      Put<WCHAR>(wide, wideSize, &count, static_cast<WCHAR>(character));
    }
  }
  // Size 0 asks only for the size needed.
  if (wideSize != 0 && count > wideSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return count;
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text,
                               int textSize, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  LayerCall call("WideCharToMultiByte");
  if (call.Fails()) return 0;
  if (codePage != CP_ACP && codePage != CP_UTF8) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  // As on Windows, UTF-8 takes neither flags nor a default character.
  if (!wide || length < -1 || textSize < 0 ||
      (codePage == CP_UTF8 && (flags || defaultChar || usedDefaultChar)) ||
      (flags & ~WC_NO_BEST_FIT_CHARS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  if (length == -1) {
    length = 0;
    while (wide[length]) ++length;
    ++length;
  }
  int count = 0;
  for (int at = 0; at < length; ++at) {
    char32_t character = wide[at];
    bool high = character >= 0xD800 && character <= 0xDBFF;
    if (high && at + 1 < length && wide[at + 1] >= 0xDC00 && wide[at + 1] <= 0xDFFF)
      character = 0x10000 + ((character - 0xD800) << 10) + (wide[++at] - 0xDC00);
    else if (character >= 0xD800 && character <= 0xDFFF)
      character = 0xFFFD;  // a lone surrogate, as Windows writes it
    if (character < 0x80) {
      Put<char>(text, textSize, &count, static_cast<char>(character));
    } else if (character < 0x800) {
      Put<char>(text, textSize, &count, static_cast<char>(0xC0 | (character >> 6)));
      Put<char>(text, textSize, &count, static_cast<char>(0x80 | (character & 0x3F)));
    } else if (character < 0x10000) {
      Put<char>(text, textSize, &count, static_cast<char>(0xE0 | (character >> 12)));
      Put<char>(text, textSize, &count, static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
      Put<char>(text, textSize, &count, static_cast<char>(0x80 | (character & 0x3F)));
    } else {
      Put<char>(text, textSize, &count, static_cast<char>(0xF0 | (character >> 18)));
      Put<char>(text, textSize, &count, static_cast<char>(0x80 | ((character >> 12) & 0x3F)));
      Put<char>(text, textSize, &count, static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
      Put<char>(text, textSize, &count, static_cast<char>(0x80 | (character & 0x3F)));
    }
  }
  if (textSize != 0 && count > textSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return count;
}
