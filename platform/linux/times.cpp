// Wall-clock time onto clock_gettime and localtime_r: the time now as a
// FILETIME, a UTC time as local time, and a time's fields.
#include <time.h>

#include "faults.h"

namespace {

// FILETIME counts 100-nanosecond steps from 1601; time_t seconds from 1970.
const uint64_t STEPS_PER_SECOND = 10000000ull;
const uint64_t SECONDS_FROM_1601_TO_1970 = 11644473600ull;

uint64_t StepsOf(const FILETIME *time) {
  return (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
}

FILETIME FileTimeOf(uint64_t steps) {
  return FILETIME{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}

// The seconds from 1970 of a time, or false for one that time_t cannot hold
// or that lies before 1970.
bool ToUnixSeconds(const FILETIME *time, time_t *seconds) {
  uint64_t whole = StepsOf(time) / STEPS_PER_SECOND;
  if (whole < SECONDS_FROM_1601_TO_1970) return false;
  *seconds = static_cast<time_t>(whole - SECONDS_FROM_1601_TO_1970);
  return true;
}

}  // namespace

void WINAPI GetSystemTimeAsFileTime(FILETIME *time) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *time = FileTimeOf((static_cast<uint64_t>(now.tv_sec) + SECONDS_FROM_1601_TO_1970) *
                         STEPS_PER_SECOND +
                     static_cast<uint64_t>(now.tv_nsec) / 100);
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *local) {
  LayerCall call("FileTimeToLocalFileTime");
  if (call.Fails()) return FALSE;
  time_t seconds;
  struct tm fields = {};
  if (!ToUnixSeconds(utc, &seconds) || !localtime_r(&seconds, &fields)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t offset = static_cast<int64_t>(fields.tm_gmtoff) * static_cast<int64_t>(STEPS_PER_SECOND);
  *local = FileTimeOf(StepsOf(utc) + static_cast<uint64_t>(offset));
  return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME *time, LPSYSTEMTIME fields) {
  LayerCall call("FileTimeToSystemTime");
  if (call.Fails()) return FALSE;
  time_t seconds;
  struct tm broken = {};
  if (!ToUnixSeconds(time, &seconds) || !gmtime_r(&seconds, &broken)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  fields->wYear = static_cast<WORD>(broken.tm_year + 1900);
  fields->wMonth = static_cast<WORD>(broken.tm_mon + 1);
  fields->wDayOfWeek = static_cast<WORD>(broken.tm_wday);
  fields->wDay = static_cast<WORD>(broken.tm_mday);
  fields->wHour = static_cast<WORD>(broken.tm_hour);
  fields->wMinute = static_cast<WORD>(broken.tm_min);
  fields->wSecond = static_cast<WORD>(broken.tm_sec);
  fields->wMilliseconds = static_cast<WORD>(StepsOf(time) / 10000 % 1000);
  return TRUE;
}
