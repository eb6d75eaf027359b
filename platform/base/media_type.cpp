/*
 * Copies, frees and compares media types whose format block and pUnk reference belong to the
 * structure that holds them. Set, the copying constructors and the copying assignments all go
 * through CopyMediaType, while contents are released by FreeMediaType or ResetFormatBuffer.
 * cbFormat and pbFormat change together, and a length of 0 means there is no block to free, so
 * code that replaces the block must set both. Copying replacements allocate and copy first and
 * free the old contents afterwards, which lets the source depend on the target.
 */
#include "platform/base/media_type.h"

#include <cstring>
#include <utility>

namespace {

// A zeroed structure: no types, no format block, no pUnk.
void ClearMediaType(AM_MEDIA_TYPE &mt) { std::memset(&mt, 0, sizeof(mt)); }

}  // namespace

void WINAPI FreeMediaType(AM_MEDIA_TYPE &mt)
{
    // By convention pbFormat means nothing while cbFormat is 0.
    if (mt.cbFormat != 0)
        CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk) {
        IUnknown *unk = mt.pUnk;
        // Cleared before Release, so that code run by the release cannot find the dying pointer
        // here.
        mt.pUnk = nullptr;
        unk->Release();
    }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source)
{
    if (!target || !source)
        return E_POINTER;
    if (target == source)
        return S_OK;
    // A length without a block cannot be copied; rejecting it here keeps the memcpy below off a
    // null source.
    if (source->cbFormat != 0 && !source->pbFormat) {
        ClearMediaType(*target);
        return E_INVALIDARG;
    }
    *target = *source;
    // The structure copy brought the source's own pointer, which must not be shared; with cbFormat
    // 0 it may even be stale.
    target->pbFormat = nullptr;
    if (source->cbFormat != 0) {
        target->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            // The target still holds pUnk without a reference of its own; clearing it keeps a
            // later FreeMediaType from releasing the source's reference.
            ClearMediaType(*target);
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    }
    if (target->pUnk)
        target->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE *WINAPI CreateMediaType(const AM_MEDIA_TYPE *source)
{
    if (!source)
        return nullptr;
    auto *copy = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy)
        return nullptr;
    if (FAILED(CopyMediaType(copy, source))) {
        // A failed copy leaves nothing owned in the structure, so only its own memory is freed.
        CoTaskMemFree(copy);
        return nullptr;
    }
    return copy;
}

// The zeroed base matters: InitMediaType frees the old contents first and would otherwise act on
// random pointers.
CMediaType::CMediaType() : AM_MEDIA_TYPE() { InitMediaType(); }

CMediaType::CMediaType(const GUID *majorType) : CMediaType()
{
    if (majorType)
        majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE &other, HRESULT *phr) : CMediaType()
{
    HRESULT hr = Set(other);
    if (phr)
        *phr = hr;
}

CMediaType::CMediaType(const CMediaType &other, HRESULT *phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE &>(other), phr)
{
}

CMediaType::CMediaType(CMediaType &&other) noexcept : AM_MEDIA_TYPE(other)
{
    // The format block and pUnk move with the structure.
    ClearMediaType(other);
    // Already cleared, so the free inside InitMediaType finds nothing and the moved block
    // survives.
    other.InitMediaType();
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType &CMediaType::operator=(const AM_MEDIA_TYPE &other)
{
    Set(other);
    return *this;
}

CMediaType &CMediaType::operator=(const CMediaType &other)
{
    Set(other);
    return *this;
}

CMediaType &CMediaType::operator=(CMediaType &&other) noexcept
{
    if (this != &other) {
        FreeMediaType(*this);
        static_cast<AM_MEDIA_TYPE &>(*this) = other;
        ClearMediaType(other);
        other.InitMediaType();
    }
    return *this;
}

bool CMediaType::operator==(const CMediaType &other) const
{
    if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype ||
        cbFormat != other.cbFormat)
        return false;
    // A non-zero length with a null block on either side counts as unequal. pUnk, the sample size
    // and the flags take no part.
    return cbFormat == 0 || (pbFormat && other.pbFormat && std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

// The cast picks the other overload; without it the call would recurse into itself.
HRESULT CMediaType::Set(const CMediaType &other) { return Set(static_cast<const AM_MEDIA_TYPE &>(other)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE &other)
{
    if (&other == this)
        return S_OK;
    // Copy first: the source may hold the last reference of our own pUnk.
    AM_MEDIA_TYPE copy;
    HRESULT hr = CopyMediaType(&copy, &other);
    FreeMediaType(*this);
    if (FAILED(hr)) {
        InitMediaType();
        return hr;
    }
    // The local copy is a plain structure with no destructor, so this hands its block and
    // reference over without a second AddRef.
    static_cast<AM_MEDIA_TYPE &>(*this) = copy;
    return S_OK;
}

BOOL CMediaType::IsValid() const { return majortype != GUID_NULL; }

void CMediaType::SetType(const GUID *type)
{
    if (type)
        majortype = *type;
}

void CMediaType::SetSubtype(const GUID *type)
{
    if (type)
        subtype = *type;
}

void CMediaType::SetFormatType(const GUID *type)
{
    if (type)
        formattype = *type;
}

BOOL CMediaType::SetFormat(const BYTE *format, ULONG length)
{
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    if (!format)
        return FALSE;
    if (format == pbFormat && length == cbFormat)
        return TRUE;
    auto *block = static_cast<BYTE *>(CoTaskMemAlloc(length));
    if (!block)
        return FALSE;
    // The source may be our own block: copy before freeing it.
    std::memcpy(block, format, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return TRUE;
}

void CMediaType::ResetFormatBuffer()
{
    if (cbFormat != 0)
        CoTaskMemFree(pbFormat);
    cbFormat = 0;
    pbFormat = nullptr;
}

namespace {

// Puts a block of the given length in place of the format block, the same one
// when its length already fits; keepContents copies the leading bytes that
// fit. On a failed allocation the old block stays.
BYTE *ResizeFormatBuffer(CMediaType &mt, ULONG length, bool keepContents)
{
    if (length == 0) {
        mt.ResetFormatBuffer();
        return nullptr;
    }
    if (length == mt.cbFormat && mt.pbFormat)
        return mt.pbFormat;
    auto *block = static_cast<BYTE *>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    // Going from 40 to 100 bytes copies 40 and leaves the other 60 uninitialised; going from 100
    // to 40 copies the first 40.
    if (keepContents && mt.cbFormat != 0 && mt.pbFormat)
        std::memcpy(block, mt.pbFormat, mt.cbFormat < length ? mt.cbFormat : length);
    mt.ResetFormatBuffer();
    mt.pbFormat = block;
    mt.cbFormat = length;
    return mt.pbFormat;
}

}  // namespace

BYTE *CMediaType::AllocFormatBuffer(ULONG length) { return ResizeFormatBuffer(*this, length, false); }

BYTE *CMediaType::ReallocFormatBuffer(ULONG length) { return ResizeFormatBuffer(*this, length, true); }

void CMediaType::SetSampleSize(ULONG size)
{
    if (size == 0) {
        SetVariableSize();
        return;
    }
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
}

// lSampleSize keeps its old value; GetSampleSize reports 0 while the flag is off.
void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

ULONG CMediaType::GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }

void CMediaType::InitMediaType()
{
    FreeMediaType(*this);
    ClearMediaType(*this);
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

// The subtype is not looked at here, although MatchesPartial treats a GUID_NULL subtype as a
// wildcard too.
BOOL CMediaType::IsPartiallySpecified() const { return majortype == GUID_NULL || formattype == GUID_NULL; }

BOOL CMediaType::MatchesPartial(const CMediaType *partial) const
{
    if (!partial)
        return TRUE;
    if (partial->majortype != GUID_NULL && partial->majortype != majortype)
        return FALSE;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype)
        return FALSE;
    // The format bytes count only when the partial type names a format type: with GUID_NULL there,
    // its cbFormat and block are ignored.
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != formattype || partial->cbFormat != cbFormat)
            return FALSE;
        if (cbFormat != 0 &&
            (!partial->pbFormat || !pbFormat || std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0))
            return FALSE;
    }
    return TRUE;
}
