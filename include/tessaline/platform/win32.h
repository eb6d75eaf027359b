// Win32 kernel services the system uses: interlocked operations, critical
// sections, events and waits, threads, the module's own path, dynamic
// loading, the registry under HKEY_CLASSES_ROOT and file access. Implemented
// by the Linux runtime (platform/runtime), with Windows semantics.
#pragma once

#include "tessaline/platform/win_types.h"
#include "tessaline/platform/win_errors.h"

// Interlocked operations: full barriers, as on Windows.
inline LONG InterlockedIncrement(LONG volatile *p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
// Returns the new value, so when several threads drop a shared count, exactly one of them sees it
// reach zero and can do the cleanup.
inline LONG InterlockedDecrement(LONG volatile *p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile *p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Returns the value from before the addition, unlike the increment and decrement above: with *p at
// 5 and v 3 it returns 5 and leaves 8.
inline LONG InterlockedExchangeAdd(LONG volatile *p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile *p, LONG exchange, LONG comparand)
{
    // On a mismatch the builtin writes the current *p into comparand; on a match comparand already
    // equals the old value. Either way the local copy ends up as the previous value: with *p at 7,
    // comparand 0 returns 7 and stores nothing, while comparand 7 returns 7 and stores exchange.
    // The false asks for the strong form, since a spurious failure would return a value that looks
    // like success.
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// The error code is kept per thread and later calls may overwrite it, so read it straight after
// the call that failed.
EXTERN_C DWORD WINAPI GetLastError(void);
EXTERN_C void WINAPI SetLastError(DWORD error);

// Critical sections: re-entrant by the owning thread. The storage is opaque
// and large enough for the runtime's mutex.
typedef struct _RTL_CRITICAL_SECTION {
    // The lock lives inside these bytes, so a section must stay at one address and not be copied
    // while in use. Initialize it before the first enter and delete it after the last leave.
    alignas(16) unsigned char Opaque[64];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

EXTERN_C void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
EXTERN_C void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
EXTERN_C void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
EXTERN_C void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);
// Returns FALSE at once when another thread owns the section; only a TRUE result is to be paired
// with LeaveCriticalSection.
EXTERN_C BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs);

// Handles: events and threads. CloseHandle releases either.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
// When waiting for any one of several handles, the index of the signalled handle is added to this
// value, so the third handle gives 2.
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

EXTERN_C BOOL WINAPI CloseHandle(HANDLE h);
// An auto-reset event (manualReset FALSE) releases one waiter and clears itself; a manual-reset
// event stays signalled until ResetEvent. Failure returns null, not INVALID_HANDLE_VALUE.
EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
EXTERN_C BOOL WINAPI SetEvent(HANDLE h);
EXTERN_C BOOL WINAPI ResetEvent(HANDLE h);
// A timeout of 0 tests the handle without blocking. A successful wait on an auto-reset event
// consumes its signal.
EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds);
// Takes at most MAXIMUM_WAIT_OBJECTS handles. With waitAll FALSE and several handles signalled,
// the lowest index is reported, so put the most urgent handle first.
EXTERN_C DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds);
#define CreateEvent CreateEventW

typedef DWORD(WINAPI *LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define CREATE_SUSPENDED 0x4u
// A thread that returns 259 as its own exit code looks as if it were still running; wait on the
// handle to tell the two apart.
#define STILL_ACTIVE 259u
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN ((int)0x7FFFFFFF)

// With CREATE_SUSPENDED the thread does not run until ResumeThread. Closing the returned handle
// does not stop the thread, and parameter must stay valid for as long as the thread uses it.
EXTERN_C HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                    LPVOID parameter, DWORD flags, LPDWORD threadId);
EXTERN_C DWORD WINAPI ResumeThread(HANDLE thread);
EXTERN_C BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
EXTERN_C BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
EXTERN_C int WINAPI GetThreadPriority(HANDLE thread);
EXTERN_C HANDLE WINAPI GetCurrentThread(void);
EXTERN_C DWORD WINAPI GetCurrentThreadId(void);
EXTERN_C void WINAPI Sleep(DWORD milliseconds);
// The 32-bit millisecond count wraps after about 49.7 days. Subtract as unsigned to get elapsed
// time: from 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ms.
EXTERN_C DWORD WINAPI GetTickCount(void);

// Modules.
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x1u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2u
// Makes moduleName an address inside the wanted module, cast to LPCWSTR, instead of a name.
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4u
typedef INT_PTR(WINAPI *FARPROC)(void);

EXTERN_C BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE *module);
EXTERN_C HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
// size counts characters, not bytes. A return value equal to size means the path was truncated.
EXTERN_C DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
EXTERN_C HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
EXTERN_C BOOL WINAPI FreeLibrary(HMODULE module);
// The name is a narrow string although the module calls around it take wide ones. Cast the result
// to the function's real signature before calling it.
EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
EXTERN_C BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
#define GetModuleFileName GetModuleFileNameW

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

typedef struct _OSVERSIONINFOW {
    // Set this to the structure's size before calling GetVersionExW.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW, OSVERSIONINFO, *LPOSVERSIONINFO;
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
EXTERN_C BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info);
#define GetVersionEx GetVersionExW

typedef enum _HEAP_INFORMATION_CLASS {
    HeapCompatibilityInformation = 0,
    HeapEnableTerminationOnCorruption = 1
} HEAP_INFORMATION_CLASS;

// Registry. Only HKEY_CLASSES_ROOT is backed (in memory) on Linux.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
// The cast through LONG sign-extends the value, so on a 64-bit build this key is
// 0xFFFFFFFF80000001.
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
// Includes KEY_SET_VALUE and KEY_CREATE_SUB_KEY (0x2 and 0x4).
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

// Opens the key if it already exists; disposition tells which happened. The registry calls return
// their error code directly, so test the result and not GetLastError.
EXTERN_C LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                        REGSAM desired, LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition);
EXTERN_C LSTATUS WINAPI RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
EXTERN_C LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
EXTERN_C LSTATUS WINAPI RegCloseKey(HKEY key);
// size is in bytes and, for string types, includes the terminator. With 4-byte WCHAR, the text
// "ab" takes 3 * 4 = 12.
EXTERN_C LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE *data,
                                       DWORD size);
// size is the buffer's capacity in bytes on entry and the value's length on return. Passing null
// data asks for the length alone.
EXTERN_C LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                         LPDWORD size);
EXTERN_C LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Refuses a key that still has subkeys; RegDeleteTreeW removes them as well.
EXTERN_C LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
EXTERN_C LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// nameLength is in characters: the capacity with terminator going in, the length without it coming
// out, so reset it before each call. Deleting keys during a rising enumeration shifts the indexes
// and skips entries.
EXTERN_C LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                      LPWSTR keyClass, LPDWORD classLength, FILETIME *lastWrite);

// Files.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

// Failure returns INVALID_HANDLE_VALUE, so a null test does not catch it.
EXTERN_C HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES sa,
                                   DWORD creation, DWORD flags, HANDLE templateFile);
// At the end of the file this succeeds with a read count of 0, so loops must check the count as
// well as the result.
EXTERN_C BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, void *overlapped);
EXTERN_C BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, void *overlapped);
EXTERN_C BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
EXTERN_C BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
#define CreateFile CreateFileW

EXTERN_C void WINAPI OutputDebugStringW(LPCWSTR text);
