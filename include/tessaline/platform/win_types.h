// Win32 base types with their Windows widths. LONG and DWORD are 32-bit here as
// on Windows (not the LP64 long); WCHAR is wchar_t, 32-bit on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define APIENTRY
#define __stdcall
// Weak linkage lets several translation units define the same constant without a duplicate-symbol
// error.
#define DECLSPEC_SELECTANY __attribute__((weak))
#define EXTERN_C extern "C"
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C type STDAPICALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define THIS_
#define THIS void
// A struct makes interface methods and bases public by default. Being a macro, it replaces the
// word interface in all code that follows, including identifiers of that name.
#define interface struct
#define DECLARE_INTERFACE(iface) interface iface
#define DECLARE_INTERFACE_(iface, base) interface iface : public base
#define UNREFERENCED_PARAMETER(p) ((void)(p))

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint8_t BYTE;
typedef BYTE *PBYTE, *LPBYTE;
// One byte wide, whereas BOOL is an int; pointers to the two are not interchangeable.
typedef BYTE BOOLEAN;
typedef uint16_t WORD;
typedef WORD *PWORD, *LPWORD;
typedef uint32_t DWORD;
typedef DWORD *PDWORD, *LPDWORD;
typedef int32_t LONG;
typedef LONG *PLONG, *LPLONG;
typedef uint32_t ULONG;
typedef ULONG *PULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int INT;
typedef unsigned int UINT;
// Any nonzero value counts as true, so compare with FALSE and not with TRUE.
typedef int BOOL;
typedef BOOL *PBOOL, *LPBOOL;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef float FLOAT;
typedef double DOUBLE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef LONGLONG *PLONGLONG;
typedef ULONGLONG *PULONGLONG;
// These integers are as wide as a pointer; passing a pointer through LONG or DWORD would cut it to
// 32 bits.
typedef intptr_t INT_PTR, LONG_PTR;
typedef uintptr_t UINT_PTR, ULONG_PTR, DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef void VOID;
typedef void *PVOID, *LPVOID;
typedef const void *LPCVOID;

typedef wchar_t WCHAR;
typedef WCHAR *PWSTR, *LPWSTR;
typedef const WCHAR *PCWSTR, *LPCWSTR;
typedef WCHAR OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;
typedef WCHAR TCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;
// Pastes L onto the argument before macros in it are expanded, so it works on literals: TEXT("a")
// gives L"a", but TEXT(NAME) gives LNAME.
#define TEXT(s) L##s
#define _T(s) L##s

// Signed, so codes with the top bit set are negative and a sign test detects failure.
typedef LONG HRESULT;
typedef DWORD LCID;
typedef LONG DISPID;
typedef short VARIANT_BOOL;
typedef unsigned short VARTYPE;
typedef double DATE;
typedef LONG SCODE;

typedef void *HANDLE;
typedef HANDLE *PHANDLE, *LPHANDLE;
// Pointers to distinct tag types keep the compiler from mixing up modules, keys and windows, which
// plain HANDLE would allow.
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef struct HWND__ *HWND;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

// Both views share the same 8 bytes, low half first as on a little-endian machine: QuadPart
// 0x100000002 reads as HighPart 1 and LowPart 2.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Two DWORDs need only 4-byte alignment, so copy the halves into a ULARGE_INTEGER for arithmetic
// instead of casting the pointer.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// The low part comes first: MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | (((WORD)((BYTE)(b))) << 8)))
// The high word is widened to DWORD before the shift to avoid signed overflow; a high word of
// 0x8000 or more makes the result negative.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | (((DWORD)((WORD)(b))) << 16)))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xffff))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
