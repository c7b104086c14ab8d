// The test build's fault injection onto the environment: counts each
// layer call and fails the ones that BATCHUNINST_FAULTS names.
#include "faults.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

BOOL InjectFault(LPCSTR call) {
  static std::map<std::string, unsigned long> calls;
  unsigned long count = ++calls[call];
  const char *faults = getenv("BATCHUNINST_FAULTS");
  if (!faults) return FALSE;
  size_t nameLength = strlen(call);
  for (const char *item = faults; *item;) {
    size_t itemLength = strcspn(item, ",");
    char *rest = nullptr;
    if (strncmp(item, call, nameLength) == 0 && item[nameLength] == ':' &&
        strtoul(item + nameLength + 1, &rest, 10) == count && *rest == ':') {
      SetLastError(static_cast<DWORD>(strtoul(rest + 1, nullptr, 10)));
      return TRUE;
    }
    item += itemLength + (item[itemLength] == ',' ? 1 : 0);
  }
  return FALSE;
}
