// BSTR and VARIANT. A BSTR points just past a 32-bit byte length and is
// followed by a zero character; embedded zeros are part of the string.
#include <cstdlib>
#include <cwchar>
#include <cstring>
#include <limits>

#include "tessaline/platform/com.h"

namespace {

using Length = uint32_t;
constexpr size_t kPrefix = sizeof(Length);
constexpr size_t kTerminator = sizeof(OLECHAR);
// Keep prefix + bytes + terminator within the 32-bit length and below size overflow.
constexpr size_t kMaxBytes = std::numeric_limits<Length>::max() - kPrefix - kTerminator;

// Valid only for a non-null BSTR laid out by AllocBytes: stepping back over the prefix gives the
// address malloc returned, which is the one free needs.
BYTE *BlockOf(BSTR text) { return reinterpret_cast<BYTE *>(text) - kPrefix; }

// A string of `bytes` bytes copied from `source` (zeroed when null).
BSTR AllocBytes(const void *source, size_t bytes)
{
    // Tested before any arithmetic, so neither the block size nor the cast to Length can wrap.
    if (bytes > kMaxBytes)
        return nullptr;
    auto *block = static_cast<BYTE *>(std::malloc(kPrefix + bytes + kTerminator));
    if (!block)
        return nullptr;
    const auto length = static_cast<Length>(bytes);
    std::memcpy(block, &length, kPrefix);
    if (source)
        std::memcpy(block + kPrefix, source, bytes);
    else
        std::memset(block + kPrefix, 0, bytes);
    // The terminator is not counted in the stored length.
    std::memset(block + kPrefix + bytes, 0, kTerminator);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

// The length is in bytes, not characters. Null is not handled here, so callers test for it first.
Length StoredLength(BSTR text)
{
    Length length;
    std::memcpy(&length, BlockOf(text), kPrefix);
    return length;
}

// Types a VARIANT may hold by value here; anything else is refused.
bool IsSupportedValueType(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// By value, the whole tag must match the list, so an array tag such as VT_ARRAY | VT_I4 is
// refused. By reference, only VT_BYREF and the base type may be set: VT_BYREF | VT_BSTR (0x4008)
// leaves base 8 and passes, while 0x6008 still has the VT_ARRAY bit and fails. VT_VARIANT is
// accepted only by reference.
bool IsSupportedType(VARTYPE vt)
{
    if (!(vt & VT_BYREF))
        return IsSupportedValueType(vt);
    const VARTYPE base = vt & VT_TYPEMASK;
    if ((vt & ~(VT_BYREF | VT_TYPEMASK)) != 0)
        return false;
    return base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && IsSupportedValueType(base));
}

}  // namespace

EXTERN_C BSTR WINAPI SysAllocString(const OLECHAR *text)
{
    if (!text)
        return nullptr;
    const size_t length = std::wcslen(text);
    // Without this test the cast to UINT could cut the length down and silently allocate a shorter
    // string.
    if (length > std::numeric_limits<UINT>::max())
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

EXTERN_C BSTR WINAPI SysAllocStringLen(const OLECHAR *text, UINT length)
{
    // Dividing the limit avoids multiplying an unchecked length. With a four-byte OLECHAR the
    // largest length accepted is 1073741821.
    if (length > kMaxBytes / sizeof(OLECHAR))
        return nullptr;
    // A null text gives a zeroed string of the requested length, not a null BSTR.
    return AllocBytes(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

EXTERN_C BSTR WINAPI SysAllocStringByteLen(LPCSTR bytes, UINT length) { return AllocBytes(bytes, length); }

EXTERN_C INT WINAPI SysReAllocString(BSTR *target, const OLECHAR *text)
{
    if (!target)
        return FALSE;
    // Allocate first: the new text may lie inside the old string.
    BSTR replacement = SysAllocString(text);
    // On failure the old string stays in place and is still owned by the target. A null text is no
    // failure: it frees the old string and stores null.
    if (text && !replacement)
        return FALSE;
    SysFreeString(*target);
    *target = replacement;
    return TRUE;
}

EXTERN_C void WINAPI SysFreeString(BSTR text)
{
    if (text)
        std::free(BlockOf(text));
}

// The division drops an incomplete last character, which SysAllocStringByteLen can produce.
EXTERN_C UINT WINAPI SysStringLen(BSTR text) { return text ? StoredLength(text) / sizeof(OLECHAR) : 0; }

EXTERN_C UINT WINAPI SysStringByteLen(BSTR text) { return text ? StoredLength(text) : 0; }

EXTERN_C void WINAPI VariantInit(VARIANTARG *v)
{
    if (!v)
        return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

EXTERN_C HRESULT WINAPI VariantClear(VARIANTARG *v)
{
    if (!v)
        return E_INVALIDARG;
    // An unsupported tag leaves the variant as it was, so nothing it holds is released.
    if (!IsSupportedType(v->vt))
        return DISP_E_BADVARTYPE;
    // By-reference values belong to someone else: only the tag is cleared.
    switch (v->vt) {
    case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
    case VT_UNKNOWN:
        if (v->punkVal)
            v->punkVal->Release();
        break;
    case VT_DISPATCH:
        if (v->pdispVal)
            v->pdispVal->Release();
        break;
    default:
        break;
    }
    v->vt = VT_EMPTY;
    return S_OK;
}

EXTERN_C HRESULT WINAPI VariantCopy(VARIANTARG *dst, const VARIANTARG *src)
{
    if (!dst || !src)
        return E_INVALIDARG;
    if (dst == src)
        return S_OK;
    if (!IsSupportedType(src->vt))
        return DISP_E_BADVARTYPE;
    // From here the old value of dst is gone: if copying the string fails below, dst is left as
    // VT_EMPTY.
    const HRESULT cleared = VariantClear(dst);
    if (FAILED(cleared))
        return cleared;
    switch (src->vt) {
    case VT_BSTR: {
        BSTR copy = nullptr;
        if (src->bstrVal) {
            // Copying by byte length keeps embedded zeros and odd byte counts, which a copy up to
            // the first zero would lose.
            copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal), SysStringByteLen(src->bstrVal));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        *dst = *src;
        // Replaces the pointer just copied from src, so that each variant frees its own string.
        dst->bstrVal = copy;
        return S_OK;
    }
    case VT_UNKNOWN:
        if (src->punkVal)
            src->punkVal->AddRef();
        break;
    case VT_DISPATCH:
        if (src->pdispVal)
            src->pdispVal->AddRef();
        break;
    default:
        break;
    }
    *dst = *src;
    return S_OK;
}
