// Control faces of the runtime's source filter (CLSID_TlAsyncSource), both
// answered by the filter: ITlAsyncSource hands it bytes to serve from memory
// (IFileSourceFilter::Load serves a file instead) and sets the media type its
// pin offers; ITlSourceFaults injects read faults, counts the reads and,
// when a test turns it on, keeps a log of them.
#pragma once

#include "tessaline/sdk.h"

// {93B4181E-67B9-41F0-AB81-B6769A498BD1}
DEFINE_GUID(IID_ITlAsyncSource, 0x93b4181e, 0x67b9, 0x41f0, 0xab, 0x81, 0xb6, 0x76, 0x9a, 0x49, 0x8b, 0xd1);
// {221FF3AE-B3BF-44E6-84C1-2FAD6FE95378}
DEFINE_GUID(IID_ITlSourceFaults, 0x221ff3ae, 0xb3bf, 0x44e6, 0x84, 0xc1, 0x2f, 0xad, 0x6f, 0xe9, 0x53, 0x78);

interface ITlAsyncSource : public IUnknown {
    // Serves a copy of these bytes from now on (replacing a loaded file).
    // E_POINTER for null data with a length, E_INVALIDARG for a negative
    // length, VFW_E_ALREADY_CONNECTED while the pin is connected.
    STDMETHOD(SetBuffer)(const BYTE *data, LONGLONG length) PURE;
    // The type the pin offers and accepts (copied); null restores the default,
    // MEDIATYPE_Stream with subtype GUID_NULL. VFW_E_ALREADY_CONNECTED while
    // connected.
    STDMETHOD(SetOfferedType)(const AM_MEDIA_TYPE *mt) PURE;
};

enum TlReadKind {
    TL_READ_SYNC = 0,          // IAsyncReader::SyncRead
    TL_READ_SYNC_ALIGNED = 1,  // IAsyncReader::SyncReadAligned
    TL_READ_REQUEST = 2        // IAsyncReader::Request, answered by WaitForNext
};

// One read as the reader saw it: where, how many bytes were asked for and
// delivered, and the result it gave.
struct TlReadRecord {
    LONGLONG position;
    LONG length;
    LONG delivered;
    TlReadKind kind;
    HRESULT result;
};

interface ITlSourceFaults : public IUnknown {
    // A read whose range holds the byte at offset returns hr (which may be a
    // success code) and delivers nothing. A negative offset turns it off.
    STDMETHOD(SetFailReadAt)(LONGLONG offset, HRESULT hr) PURE;
    // Every read delivers only the first half (rounded down) of what it was
    // asked for and returns S_FALSE; the rest of the caller's buffer is left
    // untouched. A caller that takes success codes for success reads garbage.
    STDMETHOD(SetShortReads)(BOOL enable) PURE;
    // Every read waits this long first.
    STDMETHOD(SetReadDelay)(DWORD milliseconds) PURE;
    // IAsyncReader::Length reports these values; a negative total turns it
    // off. Reads still see only the real bytes.
    STDMETHOD(SetLengthLie)(LONGLONG total, LONGLONG available) PURE;
    // IAsyncReader::Length fails with hr (S_OK turns it off).
    STDMETHOD(SetLengthFailure)(HRESULT hr) PURE;
    // Whether reads are logged from now on. Off by default, so that a long
    // run (a whole file decoded) keeps no memory per read; turning it off
    // keeps the records made so far.
    STDMETHOD(SetReadLogging)(BOOL enable) PURE;
    // Number of reads since the log was last cleared, logged or not.
    STDMETHOD_(ULONG, GetReadCount)() PURE;
    // Copies up to capacity records from the start of the log; *count gets
    // the number of records in the log. records may be null with capacity 0.
    STDMETHOD(GetReadLog)(TlReadRecord *records, ULONG capacity, ULONG *count) PURE;
    // Empties the log and restarts the read count.
    STDMETHOD(ClearReadLog)() PURE;
};
