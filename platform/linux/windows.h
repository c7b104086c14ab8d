// The Win32 calls that batchuninst makes, and no other call, for building
// and testing it on Linux, with the types, constants and error codes that
// these calls take and give (the codes that the layer gives itself among
// them). Each declaration is written from what the tool needs of the call;
// the implementations beside this header map them onto Linux: POSIX calls,
// and where POSIX has no counterpart, Linux's own (/proc/self/fd, O_PATH,
// renameat2, statx, open-file-description locks).
// A call either does what Windows does with the arguments it is given, or
// refuses them with ERROR_NOT_SUPPORTED (or ERROR_INVALID_PARAMETER where
// Windows would refuse them too). A handle that the layer did not hand out,
// or that is closed, gives ERROR_INVALID_HANDLE.
//
// Where the layer still differs from Windows, and why that does not matter
// to the tool, is listed in README.md beside this header, the one place it
// is kept: a change here that adds or removes a difference changes that list.
#pragma once

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef BOOL *LPBOOL;
typedef char CHAR;
typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef int64_t LONGLONG;
typedef int32_t LONG;
typedef LONG *PLONG;
typedef unsigned char BOOLEAN;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uintptr_t ULONG_PTR;
typedef uint32_t DWORD;
typedef DWORD *LPDWORD;
typedef unsigned int UINT;
typedef size_t SIZE_T;
typedef intptr_t LRESULT;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *HANDLE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HANDLE HWND;
typedef HANDLE HMODULE;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Error codes. The layer reports errno values as they stand, so the Windows
// names it gives stand for errno values; codes that have no errno
// counterpart carry bit 29, which Windows leaves to applications.
#define NO_ERROR 0u
#define ERROR_FILE_NOT_FOUND ((DWORD)ENOENT)
#define ERROR_PATH_NOT_FOUND ((DWORD)ENOTDIR)
#define ERROR_ACCESS_DENIED ((DWORD)EACCES)
#define ERROR_INVALID_HANDLE ((DWORD)EBADF)
#define ERROR_LOCK_VIOLATION ((DWORD)EWOULDBLOCK)
#define ERROR_INVALID_PARAMETER ((DWORD)EINVAL)
#define ERROR_INSUFFICIENT_BUFFER ((DWORD)ERANGE)
#define ERROR_NO_UNICODE_TRANSLATION ((DWORD)EILSEQ)
#define ERROR_NOT_SUPPORTED ((DWORD)ENOTSUP)
#define ERROR_ALREADY_EXISTS ((DWORD)EEXIST)
// CREATE_NEW's refusal of a name that is taken, where POSIX has the same
// errno as for ERROR_ALREADY_EXISTS.
#define ERROR_FILE_EXISTS ((DWORD)EEXIST)
// POSIX has no share modes, so nothing here ever gives this code.
#define ERROR_SHARING_VIOLATION 0x20000003u
// A wide name that no UTF-8 name can spell.
#define ERROR_INVALID_NAME 0x20000004u
#define ERROR_NOT_ENOUGH_MEMORY ((DWORD)ENOMEM)
#define ERROR_FILE_TOO_LARGE ((DWORD)EFBIG)
#define ERROR_READ_FAULT 0x20000005u
#define ERROR_WRITE_FAULT 0x20000006u
#define ERROR_WINDIR_NOT_SET 0x20000001u
#define ERROR_EMPTY_BLOCK 0x20000002u
// A rename through a handle that moved another file, which took the name
// meanwhile, and could not move it back (see SetFileInformationByHandle).
#define ERROR_MOVE_NOT_UNDONE 0x20000007u

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD errorCode);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(primary, sub) ((((WORD)(sub)) << 10) | (WORD)(primary))

// Supports FROM_SYSTEM with ALLOCATE_BUFFER (and IGNORE_INSERTS) only:
// *(LPSTR *)buffer receives a text that LocalFree releases. As on Windows,
// the text ends with CR LF. Other flags are refused with
// ERROR_NOT_SUPPORTED.
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list *arguments);
HLOCAL WINAPI LocalFree(HLOCAL memory);

// Files. Opening never waits (for a FIFO's writer, say). Handles are never
// inherited: security attributes, which could ask for that, are refused.
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

// Identity (volume and index), size and times of an open file, from fstat.
typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_READ_DATA 0x00000001u
#define FILE_APPEND_DATA 0x00000004u
#define DELETE 0x00010000u
#define FILE_READ_ATTRIBUTES 0x00000080u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_NAME_NORMALIZED 0x0u
#define VOLUME_NAME_DOS 0x0u

// Regular files are disk files; FIFOs and sockets are pipes.
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u

// Opening a folder fails with EACCES, the layer's ERROR_ACCESS_DENIED, as
// on Windows. GENERIC_READ opens the file for reading; DELETE and
// FILE_READ_ATTRIBUTES, alone or together, open it only to name it, look at
// it, move it and delete it, which needs no right to read it.
// FILE_APPEND_DATA, with FILE_READ_DATA or without it and with or without
// FILE_READ_ATTRIBUTES, opens it with OPEN_EXISTING for writes that each
// land whole at its end (O_APPEND); with DELETE instead of FILE_READ_DATA,
// CREATE_NEW makes it so, and fails with ERROR_FILE_EXISTS where something
// stands at the path already, or with ERROR_NOT_SUPPORTED where that is a
// link that leads nowhere (Windows would make the file it leads to). With
// OPEN_ALWAYS, GENERIC_READ | GENERIC_WRITE, with or without DELETE, opens
// the file, made where missing, for reading and writing at the file
// pointer; the last error is then ERROR_ALREADY_EXISTS where it was there
// already, and NO_ERROR where it was made, as on Windows. Any other open
// that succeeds sets NO_ERROR.
// The wide calls take UTF-16 names of the file system's UTF-8 names and
// refuse, with ERROR_INVALID_NAME, a name that holds a lone surrogate.
HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                          HANDLE templateFile);
// A second handle to the file that a handle holds, for FILE_APPEND_DATA
// (with FILE_READ_ATTRIBUTES or without it) and no flags alone.
HANDLE WINAPI ReOpenFile(HANDLE original, DWORD access, DWORD shareMode, DWORD flags);
DWORD WINAPI GetFileType(HANDLE file);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped);
// Writes every byte, as a synchronous WriteFile does, with one write(2)
// wherever the system takes them all at once.
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped);
// Ends the file at the file pointer (ftruncate(2)).
BOOL WINAPI SetEndOfFile(HANDLE file);
// Makes what was written durable (fsync(2)).
BOOL WINAPI FlushFileBuffers(HANDLE file);
// Standard output and standard error are modelled: a handle for descriptor
// 1 or 2, or null when the process was started without it, as Windows gives
// null then. Standard input is refused with ERROR_NOT_SUPPORTED.
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
HANDLE WINAPI GetStdHandle(DWORD standardHandle);
// There is no console: GetConsoleMode fails for every handle, and text for
// one is written in UTF-8.
BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode);
BOOL WINAPI WriteConsoleW(HANDLE console, const void *text, DWORD length, LPDWORD written,
                          LPVOID reserved);
UINT WINAPI GetConsoleOutputCP(void);

// The command line from /proc/self/cmdline, each argument quoted as the
// Microsoft C runtime's rules read it back, in UTF-16 (bytes that are not
// UTF-8 as lone surrogates). <shellapi.h> splits it.
LPWSTR WINAPI GetCommandLineW(void);
// The attributes of what the path itself names, a symbolic link not
// followed: FILE_ATTRIBUTE_REPARSE_POINT for a link, as on Windows,
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_READONLY for a file
// that nobody may write, as Windows has a read-only file,
// FILE_ATTRIBUTE_NORMAL for anything else, INVALID_FILE_ATTRIBUTES when the
// path names nothing. GetFileInformationByHandle gives the same attributes
// for the file that a handle holds.
DWORD WINAPI GetFileAttributesA(LPCSTR path);
DWORD WINAPI GetFileAttributesW(LPCWSTR path);
BOOL WINAPI DeleteFileW(LPCWSTR path);
// Moves from the file's start (FILE_BEGIN) only, to any position from 0 up;
// the moves from the current position and from the end are refused with
// ERROR_NOT_SUPPORTED.
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
// The path of the file that the handle holds, as it is named now, for
// FILE_NAME_NORMALIZED | VOLUME_NAME_DOS only; other flags that Windows
// takes are refused with ERROR_NOT_SUPPORTED. The name is in UTF-16; bytes
// of the name that are not UTF-8 come as lone surrogates, U+DC00 plus the
// byte, so that nothing is made up for them.
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
// The path made absolute against the current folder, its backslashes as
// slashes; "." and ".." are left as they are, which POSIX resolves alike.
// Where the name part starts (namePart) is not modelled.
DWORD WINAPI GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR full, LPWSTR *namePart);

// Moving and deleting a file through a handle. A rename is made only if the
// path it moves from still names the handle's file when the move is done;
// otherwise the file moved, another one, is moved back and the call fails
// with ERROR_FILE_NOT_FOUND. Where moving it back fails too (yet another
// file took the path meanwhile, or the moved one is gone), the call fails
// with ERROR_MOVE_NOT_UNDONE: the other file stays at the new path, and the
// handle's file is not moved. A deletion removes the file's name at
// once (Windows removes it when the last handle closes), and only if the
// name still leads to the handle's file. Only these two classes are set,
// and only FileStandardInfo is read; other classes are refused with
// ERROR_NOT_SUPPORTED, as is a rename relative to a folder's handle.
typedef enum _FILE_INFO_BY_HANDLE_CLASS {
  FileStandardInfo = 1,
  FileRenameInfo = 3,
  FileDispositionInfo = 4,
} FILE_INFO_BY_HANDLE_CLASS;

typedef struct _FILE_RENAME_INFO {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  DWORD FileNameLength;  // in bytes, the terminating zero excluded
  WCHAR FileName[1];
} FILE_RENAME_INFO;

typedef struct _FILE_DISPOSITION_INFO {
  BOOLEAN DeleteFile;
} FILE_DISPOSITION_INFO;

// DeletePending is set once the file has no name left.
typedef struct _FILE_STANDARD_INFO {
  LONGLONG AllocationSize;
  LONGLONG EndOfFile;
  DWORD NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
} FILE_STANDARD_INFO;

BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                         LPVOID info, DWORD size);
BOOL WINAPI SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                       LPVOID info, DWORD size);
BOOL WINAPI CloseHandle(HANDLE object);

// Locks are open-file-description locks on the byte range given, held until
// unlocked or closed and never inherited, as Windows locks are held by the
// handle. POSIX grants exclusive locks only to writers, so an exclusive lock
// on a file opened for reading is a shared lock that no other lock on the
// range may share: two such lockers that arrive together may both be
// refused. A shared lock is refused where another handle holds an exclusive
// one, as on Windows. Only LOCKFILE_FAIL_IMMEDIATELY is supported, and
// ranges of 1 byte up to 2^62 in all; reserved must be 0.
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u

BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                       LPOVERLAPPED overlapped);
BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                         LPOVERLAPPED overlapped);

// Global memory: one zero-filled block per handle, locked in place.
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID WINAPI GlobalLock(HGLOBAL memory);
BOOL WINAPI GlobalUnlock(HGLOBAL memory);
HGLOBAL WINAPI GlobalFree(HGLOBAL memory);

// Strings. The ANSI code page is UTF-8: CP_ACP and CP_UTF8 are the same,
// and every character has its bytes in it. Other code pages are refused
// with ERROR_NOT_SUPPORTED.
#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

UINT WINAPI GetACP(void);
// Whether the byte starts a character of two bytes in the code page: never,
// in UTF-8.
BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE testChar);
// Lengths are counts of bytes or characters, or -1 for a zero-terminated
// text whose zero is converted too.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                               int wideSize);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text,
                               int textSize, LPCSTR defaultChar, LPBOOL usedDefaultChar);
int WINAPI lstrlenA(LPCSTR text);
int WINAPI wsprintfA(LPSTR buffer, LPCSTR format, ...);

// The processor. Only SSE2 is looked at (PF_XMMI64_INSTRUCTIONS_AVAILABLE),
// as the processor tells it: present on every x86-64 processor, and on an
// x86 one that has it; absent elsewhere. Any other feature is refused,
// FALSE with ERROR_NOT_SUPPORTED.
#define PF_XMMI64_INSTRUCTIONS_AVAILABLE 10u
BOOL WINAPI IsProcessorFeaturePresent(DWORD feature);

// The Windows directory comes from the WINDIR environment variable.
UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);

DWORD WINAPI GetCurrentProcessId(void);
// The path of this process's program file (/proc/self/exe), for the
// process's own module (null) alone; cut short to fit the buffer, with
// ERROR_INSUFFICIENT_BUFFER, as on Windows.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);
void WINAPI Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start, from the monotonic clock; wraps
// after 49 days, as on Windows.
DWORD WINAPI GetTickCount(void);

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

// The time now, in UTC, from the real-time clock.
void WINAPI GetSystemTimeAsFileTime(FILETIME *time);
// A UTC time as local time, with the offset from UTC that localtime_r gives
// for it; the fields of a time (milliseconds included). Times before 1970
// or past what time_t holds are refused with ERROR_INVALID_PARAMETER.
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *local);
BOOL WINAPI FileTimeToSystemTime(const FILETIME *time, LPSYSTEMTIME fields);

// Processes.
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_SEPARATE_WOW_VDM 0x00000800u
#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  unsigned char *lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Splits the command line as the Microsoft C runtime does and starts the
// program (held before it runs with CREATE_SUSPENDED, with a thread handle
// for ResumeThread; otherwise no thread handle is given)
// program without a PATH search; the child gets the caller's environment,
// current directory and standard streams. Environment and directory
// arguments other than null are not supported. inheritHandles must be TRUE,
// as the tool passes it: the child inherits every inheritable handle, and
// here there are none but the standard streams. Without inheritance a
// Windows child would not get standard streams that are files or pipes,
// which is not modelled.
BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES processSecurity,
                           LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Lets a process started suspended run its program: 1, the count it was
// suspended, or 0 for one that runs already; (DWORD)-1 with the last error
// when its program could not be started (it has then ended).
DWORD WINAPI ResumeThread(HANDLE thread);
// Kills the process (SIGKILL); a child of the tool then ends with the code
// given. An ended process is refused with ERROR_ACCESS_DENIED, as Windows
// refuses it.
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);

// A process by its id, through a pidfd, for SYNCHRONIZE,
// PROCESS_QUERY_LIMITED_INFORMATION and PROCESS_TERMINATE, not inherited;
// ERROR_INVALID_PARAMETER where no process has the id, as on Windows.
#define SYNCHRONIZE 0x00100000u
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
HANDLE WINAPI OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
typedef FILETIME *LPFILETIME;
// The creation time from /proc: the boot time plus the process's start,
// the same in every call and every process; the exit time and the times
// spent running are given as zero.
BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                            LPFILETIME kernelTime, LPFILETIME userTime);
// The program file that the process runs (/proc/<pid>/exe), flags 0 only;
// *size is in characters, the terminating zero included going in and
// excluded coming out.
BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, LPDWORD size);

// Jobs and completion ports (see the list above for what a job is here).
// A job is made without security attributes or a name; a port is made on
// its own (INVALID_HANDLE_VALUE, no existing port); a job takes a port once
// and its limits as JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE or none; a job takes
// one process, the tool's own child. Anything else is refused with
// ERROR_NOT_SUPPORTED.
#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x00002000u
#define JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO 4u
#define JOB_OBJECT_MSG_NEW_PROCESS 6u
#define JOB_OBJECT_MSG_EXIT_PROCESS 7u
#define JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS 8u
typedef enum _JOBOBJECTINFOCLASS {
  JobObjectAssociateCompletionPortInformation = 7,
  JobObjectExtendedLimitInformation = 9,
} JOBOBJECTINFOCLASS;
typedef union _LARGE_INTEGER {
  LONGLONG QuadPart;
} LARGE_INTEGER;
typedef uint64_t ULONGLONG;
typedef ULONG_PTR *PULONG_PTR;
typedef struct _JOBOBJECT_ASSOCIATE_COMPLETION_PORT {
  LPVOID CompletionKey;
  HANDLE CompletionPort;
} JOBOBJECT_ASSOCIATE_COMPLETION_PORT;
typedef struct _JOBOBJECT_BASIC_LIMIT_INFORMATION {
  LARGE_INTEGER PerProcessUserTimeLimit;
  LARGE_INTEGER PerJobUserTimeLimit;
  DWORD LimitFlags;
  SIZE_T MinimumWorkingSetSize;
  SIZE_T MaximumWorkingSetSize;
  DWORD ActiveProcessLimit;
  ULONG_PTR Affinity;
  DWORD PriorityClass;
  DWORD SchedulingClass;
} JOBOBJECT_BASIC_LIMIT_INFORMATION;
typedef struct _IO_COUNTERS {
  ULONGLONG ReadOperationCount;
  ULONGLONG WriteOperationCount;
  ULONGLONG OtherOperationCount;
  ULONGLONG ReadTransferCount;
  ULONGLONG WriteTransferCount;
  ULONGLONG OtherTransferCount;
} IO_COUNTERS;
typedef struct _JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  IO_COUNTERS IoInfo;
  SIZE_T ProcessMemoryLimit;
  SIZE_T JobMemoryLimit;
  SIZE_T PeakProcessMemoryUsed;
  SIZE_T PeakJobMemoryUsed;
} JOBOBJECT_EXTENDED_LIMIT_INFORMATION;
HANDLE WINAPI CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name);
BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info,
                                    DWORD size);
BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process);
// Kills every process of the job, its descendants as they are orphaned
// included, until none is left; each ends with the code given.
BOOL WINAPI TerminateJobObject(HANDLE job, UINT exitCode);
HANDLE WINAPI CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key,
                                     DWORD threads);
// A message of the job: *overlapped is the process id, or null for
// ACTIVE_PROCESS_ZERO. Waits up to the time given (sleeping until a child
// of the tool ends); FALSE with WAIT_TIMEOUT and *overlapped null when none
// came.
BOOL WINAPI GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, PULONG_PTR key,
                                      LPOVERLAPPED *overlapped, DWORD milliseconds);

// Waiting and messages. There is no thread message queue here, so a wait
// ends only when a process does or the time is up, and no message is ever
// found. Up to MAXIMUM_WAIT_OBJECTS - 1 process handles, any time, waitAll
// FALSE and a wake mask within QS_ALLINPUT are modelled; anything else is
// refused with ERROR_NOT_SUPPORTED.
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u
#define QS_ALLINPUT 0x04FFu
#define PM_REMOVE 0x0001u

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
} MSG, *LPMSG;

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                                       DWORD milliseconds, DWORD wakeMask);
BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                         UINT removeFlags);
BOOL WINAPI TranslateMessage(const MSG *message);
LRESULT WINAPI DispatchMessageA(const MSG *message);
