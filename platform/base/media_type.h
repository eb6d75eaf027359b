// CMediaType: an AM_MEDIA_TYPE that owns its format block (task memory) and
// its pUnk reference, so it copies, compares and frees as a value. A new one
// has fixed-size samples of size 1, GUID_NULL types and no format.
//
// The free functions work on plain AM_MEDIA_TYPE structures handed across
// COM interfaces, whose format blocks are task memory by convention.
#pragma once

#include "platform/sdk.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID *majorType);
    // A failed copy of the format block leaves an empty type and reports
    // E_OUTOFMEMORY through phr (when given).
    CMediaType(const AM_MEDIA_TYPE &other, HRESULT *phr = nullptr);
    CMediaType(const CMediaType &other, HRESULT *phr = nullptr);
    CMediaType(CMediaType &&other) noexcept;
    ~CMediaType();

    CMediaType &operator=(const AM_MEDIA_TYPE &other);
    CMediaType &operator=(const CMediaType &other);
    CMediaType &operator=(CMediaType &&other) noexcept;

    // Same major type, subtype, format type and format bytes.
    bool operator==(const CMediaType &other) const;
    bool operator!=(const CMediaType &other) const { return !(*this == other); }

    // Deep copy; E_OUTOFMEMORY leaves an empty type.
    HRESULT Set(const CMediaType &other);
    HRESULT Set(const AM_MEDIA_TYPE &other);

    // A type with a major type.
    BOOL IsValid() const;

    const GUID *Type() const { return &majortype; }
    const GUID *Subtype() const { return &subtype; }
    const GUID *FormatType() const { return &formattype; }
    BYTE *Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }

    void SetType(const GUID *type);
    void SetSubtype(const GUID *type);
    void SetFormatType(const GUID *type);

    // Copies the bytes into a new format block; FALSE when out of memory
    // (or a null source with a non-zero length), the old block then stays.
    BOOL SetFormat(const BYTE *format, ULONG length);
    // Frees the format block.
    void ResetFormatBuffer();
    // A format block of the given length (the current one when the length is
    // unchanged; contents not kept otherwise). Null when out of memory, the
    // old block then stays; a length of 0 frees the block and gives null.
    BYTE *AllocFormatBuffer(ULONG length);
    // As AllocFormatBuffer, keeping the leading bytes that fit.
    BYTE *ReallocFormatBuffer(ULONG length);

    // A size of 0 makes the samples variable-sized.
    void SetSampleSize(ULONG size);
    void SetVariableSize();
    void SetTemporalCompression(BOOL compressed);
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    // 0 for variable-sized samples.
    ULONG GetSampleSize() const;

    // Back to the new-type state, freeing the format block and pUnk.
    void InitMediaType();

    // A type whose major type or format type is still GUID_NULL (a wildcard).
    BOOL IsPartiallySpecified() const;
    // Whether this type fits the given partial type: every non-null GUID of
    // the partial type must match, and a given format type brings its bytes.
    BOOL MatchesPartial(const CMediaType *partial) const;
};

// Frees the format block and releases pUnk; the structure itself stays.
void WINAPI FreeMediaType(AM_MEDIA_TYPE &mt);
// Frees the type's contents and the task-memory structure itself (null is fine).
void WINAPI DeleteMediaType(AM_MEDIA_TYPE *pmt);
// A task-memory deep copy for handing out (DeleteMediaType frees it); null on failure.
AM_MEDIA_TYPE *WINAPI CreateMediaType(const AM_MEDIA_TYPE *source);
// Deep copy into a target whose old contents are not freed. E_OUTOFMEMORY
// (or E_INVALIDARG for a length without a block) leaves the target empty.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source);
