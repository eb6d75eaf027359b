// COM core: IUnknown, IClassFactory, IDispatch, IPersist, the property-bag
// interfaces, monikers, BSTR and VARIANT, task memory and object creation.
#pragma once

#include "tessaline/platform/win_types.h"
#include "tessaline/platform/win_errors.h"
#include "tessaline/platform/guid.h"

// Callers and objects match these ids by comparing all sixteen bytes, so a wrong digit still
// compiles and shows up as a failed QueryInterface at run time.
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPersist, 0x0000010c, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPropertyBag, 0x55272a00, 0x42cb, 0x11ce, 0x81, 0x35, 0x00, 0xaa, 0x00, 0x4b, 0xb8, 0x51);
DEFINE_GUID(IID_IPropertyBag2, 0x22f55882, 0x280b, 0x11d0, 0xa8, 0xa9, 0x00, 0xa0, 0xc9, 0x0c, 0x20, 0x04);
DEFINE_GUID(IID_IErrorLog, 0x3127ca40, 0x446e, 0x11ce, 0x81, 0x35, 0x00, 0xaa, 0x00, 0x4b, 0xb8, 0x51);
DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IMoniker, 0x0000000f, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Object creation contexts and apartment flags.
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
// Contexts form a mask: this one is 0x1 | 0x2 = 0x3, and CLSCTX_ALL adds 0x4 to make 0x7.
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)
// Zero, so it cannot be tested with a bitwise and; multithreaded is what remains when the
// COINIT_APARTMENTTHREADED bit is clear.
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

// Derived interfaces begin with these three slots, so their order is part of the binary contract.
// A successful QueryInterface hands out a counted reference that the caller must Release.
interface IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown *LPUNKNOWN;

// A non-null outer asks for aggregation, and riid must then be IID_IUnknown, because the outer
// object needs the inner one's own unknown. LockServer(TRUE) is to be balanced by
// LockServer(FALSE), or the module stays loaded.
interface IClassFactory : public IUnknown {
    STDMETHOD(CreateInstance)(IUnknown *outer, REFIID riid, void **ppv) PURE;
    STDMETHOD(LockServer)(BOOL lock) PURE;
};
typedef IClassFactory *LPCLASSFACTORY;

interface IPersist : public IUnknown {
    STDMETHOD(GetClassID)(CLSID *classId) PURE;
};

// BSTR: a length-prefixed wide string; the length in bytes sits in the 32-bit
// word before the characters, and a terminating zero follows them.
typedef OLECHAR *BSTR;
typedef BSTR *LPBSTR;

// The caller owns the result and frees it with SysFreeString, not CoTaskMemFree. SysAllocStringLen
// counts characters and can keep embedded zeros, while SysAllocStringByteLen counts bytes.
EXTERN_C BSTR WINAPI SysAllocString(const OLECHAR *text);
EXTERN_C BSTR WINAPI SysAllocStringLen(const OLECHAR *text, UINT length);
EXTERN_C BSTR WINAPI SysAllocStringByteLen(LPCSTR bytes, UINT length);
// Returns a truth value, not an HRESULT, so SUCCEEDED would accept the zero that means failure. On
// success the old string is freed, and other copies of its pointer dangle.
EXTERN_C INT WINAPI SysReAllocString(BSTR *target, const OLECHAR *text);
EXTERN_C void WINAPI SysFreeString(BSTR text);
// Read from the length prefix, so embedded zeros count and a plain wide literal must not be
// passed. It is the byte length divided by the size of an OLECHAR; a null BSTR has length 0.
EXTERN_C UINT WINAPI SysStringLen(BSTR text);
EXTERN_C UINT WINAPI SysStringByteLen(BSTR text);

// The low twelve bits choose the type and the high ones modify it. VT_BYREF | VT_BSTR is 0x4008;
// masking with VT_TYPEMASK gives 8, VT_BSTR again.
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_TYPEMASK = 0xfff
};
// True is -1, with all bits set, not 1. A BOOL TRUE stored in boolVal would differ from
// VARIANT_TRUE, so convert when storing and compare with VARIANT_FALSE when reading.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// Named ahead because VARIANT points to IDispatch while IDispatch::Invoke takes VARIANT pointers.
interface IDispatch;
// vt says which union member is live and what must be released. Set it together with the value: a
// BSTR type beside a stale pointer makes VariantClear free that pointer.
typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown *punkVal;
        IDispatch *pdispVal;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE *pbVal;
        LONG *plVal;
        BSTR *pbstrVal;
        IUnknown **ppunkVal;
        struct tagVARIANT *pvarVal;
        PVOID byref;
        // These two pointers make the union wider than its 8-byte members on a 64-bit target: 8
        // bytes of header plus 16 give 24. Dropping them would change the stride of VARIANT
        // arrays.
        struct {
            PVOID pvRecord;
            PVOID pRecInfo;
        } brecVal;
    };
} VARIANT, VARIANTARG, *LPVARIANT, *LPVARIANTARG;

// These macros take a pointer and do not check vt. Writing through V_BSTR neither sets the type
// nor frees the previous string.
#define V_VT(v) ((v)->vt)
#define V_BSTR(v) ((v)->bstrVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)

// VariantInit marks raw storage empty without releasing anything, so using it on a variant that
// owns a string leaks it. VariantClear and the target of VariantCopy need an initialised variant,
// since both release the old content.
EXTERN_C void WINAPI VariantInit(VARIANTARG *v);
EXTERN_C HRESULT WINAPI VariantClear(VARIANTARG *v);
EXTERN_C HRESULT WINAPI VariantCopy(VARIANTARG *dst, const VARIANTARG *src);

// Arguments are stored last first: for a call f(a, b, c), cArgs is 3, rgvarg[2] is a and rgvarg[0]
// is c.
typedef struct tagDISPPARAMS {
    VARIANTARG *rgvarg;
    DISPID *rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

// If pfnDeferredFillIn is set, call it before reading the text. The receiver frees the three
// BSTRs.
typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE *pfnDeferredFillIn)(struct tagEXCEPINFO *);
    SCODE scode;
} EXCEPINFO;

interface ITypeInfo;
interface IDispatch : public IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT *count) PURE;
    STDMETHOD(GetTypeInfo)(UINT index, LCID locale, ITypeInfo **info) PURE;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR *names, UINT count, LCID locale, DISPID *ids) PURE;
    STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS *params, VARIANT *result,
                      EXCEPINFO *exception, UINT *argError) PURE;
};

interface IErrorLog : public IUnknown {
    STDMETHOD(AddError)(LPCOLESTR propertyName, EXCEPINFO *info) PURE;
};

// On entry to Read, value->vt names the type wanted, with VT_EMPTY accepting the stored type, so
// the variant must be initialised first. The caller clears the result.
interface IPropertyBag : public IUnknown {
    STDMETHOD(Read)(LPCOLESTR propertyName, VARIANT *value, IErrorLog *errorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR propertyName, VARIANT *value) PURE;
};

typedef WORD CLIPFORMAT;
typedef struct tagPROPBAG2 {
    DWORD dwType;
    VARTYPE vt;
    CLIPFORMAT cfType;
    DWORD dwHint;
    LPOLESTR pstrName;
    CLSID clsid;
} PROPBAG2;

// Read works on parallel arrays: properties[i], values[i] and results[i] belong together, and each
// must have room for count entries.
interface IPropertyBag2 : public IUnknown {
    STDMETHOD(Read)(ULONG count, PROPBAG2 *properties, IErrorLog *errorLog, VARIANT *values, HRESULT *results) PURE;
    STDMETHOD(Write)(ULONG count, PROPBAG2 *properties, VARIANT *values) PURE;
    STDMETHOD(CountProperties)(ULONG *count) PURE;
    STDMETHOD(GetPropertyInfo)(ULONG first, ULONG count, PROPBAG2 *properties, ULONG *returned) PURE;
    STDMETHOD(LoadObject)(LPCOLESTR name, DWORD hint, IUnknown *object, IErrorLog *errorLog) PURE;
};

// Monikers are declared with their full table; the runtime's filter mapper
// hands out monikers that answer BindToStorage (the filter's property bag)
// and BindToObject (the filter) and nothing else.
interface IBindCtx;
interface IStream;
interface IEnumString;
interface IRunningObjectTable;
interface IMoniker;

// IsDirty answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so compare
// with S_OK.
interface IPersistStream : public IPersist {
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream *stream) PURE;
    STDMETHOD(Save)(IStream *stream, BOOL clearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER *size) PURE;
};

// Next returns S_FALSE when it delivers fewer than count. Those delivered still carry references
// to release.
interface IEnumMoniker : public IUnknown {
    STDMETHOD(Next)(ULONG count, IMoniker **monikers, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker **clone) PURE;
};

// Eight inherited slots come first (three of IUnknown, one of IPersist, four of IPersistStream),
// so BindToObject is slot 8 and BindToStorage slot 9, counting from 0.
interface IMoniker : public IPersistStream {
    STDMETHOD(BindToObject)(IBindCtx *ctx, IMoniker *left, REFIID riid, void **ppv) PURE;
    STDMETHOD(BindToStorage)(IBindCtx *ctx, IMoniker *left, REFIID riid, void **ppv) PURE;
    STDMETHOD(Reduce)(IBindCtx *ctx, DWORD howFar, IMoniker **left, IMoniker **reduced) PURE;
    STDMETHOD(ComposeWith)(IMoniker *right, BOOL onlyIfNotGeneric, IMoniker **composite) PURE;
    STDMETHOD(Enum)(BOOL forward, IEnumMoniker **enumMoniker) PURE;
    STDMETHOD(IsEqual)(IMoniker *other) PURE;
    STDMETHOD(Hash)(DWORD *hash) PURE;
    STDMETHOD(IsRunning)(IBindCtx *ctx, IMoniker *left, IMoniker *newlyRunning) PURE;
    STDMETHOD(GetTimeOfLastChange)(IBindCtx *ctx, IMoniker *left, FILETIME *time) PURE;
    STDMETHOD(Inverse)(IMoniker **inverse) PURE;
    STDMETHOD(CommonPrefixWith)(IMoniker *other, IMoniker **prefix) PURE;
    STDMETHOD(RelativePathTo)(IMoniker *other, IMoniker **relative) PURE;
    STDMETHOD(GetDisplayName)(IBindCtx *ctx, IMoniker *left, LPOLESTR *displayName) PURE;
    STDMETHOD(ParseDisplayName)(IBindCtx *ctx, IMoniker *left, LPOLESTR displayName, ULONG *eaten, IMoniker **out) PURE;
    STDMETHOD(IsSystemMoniker)(DWORD *system) PURE;
};

// Task memory.
EXTERN_C LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
// A failed resize returns null and leaves the old block allocated, so keep the old pointer until
// the result is checked.
EXTERN_C LPVOID WINAPI CoTaskMemRealloc(LPVOID block, SIZE_T size);
EXTERN_C void WINAPI CoTaskMemFree(LPVOID block);

// Apartments and object creation. CoCreateInstance looks the class up in the
// runtime's class table first (classes registered with CoRegisterClassObject),
// then in HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32, whose module it loads
// and asks through DllGetClassObject.
EXTERN_C HRESULT WINAPI CoInitialize(LPVOID reserved);
// S_FALSE means the thread was already initialised and still needs its own CoUninitialize; a
// failure code must not be balanced by one.
EXTERN_C HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
EXTERN_C void WINAPI CoUninitialize(void);
EXTERN_C HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID *ppv);
EXTERN_C HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID riid, LPVOID *ppv);
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1
EXTERN_C HRESULT WINAPI CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN factory, DWORD context, DWORD flags,
                                              LPDWORD cookie);
// Takes the cookie that CoRegisterClassObject wrote; without it the registration cannot be
// withdrawn.
EXTERN_C HRESULT WINAPI CoRevokeClassObject(DWORD cookie);
EXTERN_C void WINAPI CoFreeUnusedLibraries(void);

// GUID text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters and a zero).
EXTERN_C int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);
EXTERN_C HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// Allocates the text as task memory for the caller to free, whereas StringFromGUID2 fills the
// caller's buffer.
EXTERN_C HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR *text);

typedef HRESULT(STDAPICALLTYPE *LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID *);
// S_OK permits unloading and S_FALSE refuses it, so SUCCEEDED cannot tell them apart.
typedef HRESULT(STDAPICALLTYPE *LPFNCANUNLOADNOW)(void);
