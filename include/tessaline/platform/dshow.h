// DirectShow: the graph, filter, pin, allocator, sample, reader, seeking,
// event, mapper and media-content interfaces, their structures and
// constants, and the GUIDs of the interfaces, classes, media types, format
// types and time formats. Method order and signatures follow the SDK so the
// vtables match; on Windows the SDK headers take this file's place.
#pragma once

#include "tessaline/platform/win_types.h"
#include "tessaline/platform/win_errors.h"
#include "tessaline/platform/guid.h"
#include "tessaline/platform/com.h"
#include "tessaline/platform/mmreg.h"

// Interface ids.
DEFINE_GUID(IID_IReferenceClock, 0x56a86897, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
// Many of these ids differ in just the last digits of the first field, such as 0x56a86899 here and
// 0x56a86895 for IBaseFilter. A slip can therefore name another real interface, and a caller would
// then use the wrong vtable.
DEFINE_GUID(IID_IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IPin, 0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IQualityControl, 0x56a868a5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IEnumMediaTypes, 0x89c31040, 0x846b, 0x11ce, 0x97, 0xd3, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
DEFINE_GUID(IID_IEnumFilters, 0x56a86893, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMemInputPin, 0x56a8689d, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMemAllocator, 0x56a8689c, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMemAllocatorCallbackTemp, 0x379a0cf0, 0xc1de, 0x11d2, 0xab, 0xf5, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
DEFINE_GUID(IID_IMemAllocatorNotifyCallbackTemp, 0x92980b30, 0xc1de, 0x11d2, 0xab, 0xf5, 0x00, 0xa0, 0xc9, 0x05, 0xf3,
            0x75);
DEFINE_GUID(IID_IMediaSample, 0x56a8689a, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IAsyncReader, 0x56a868aa, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaSeeking, 0x36b73880, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
DEFINE_GUID(IID_IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56a868a9, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaEventSink, 0x56a868a2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaControl, 0x56a868b1, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56a868b6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IMediaEventEx, 0x56a868c0, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IFilterMapper, 0x56a868a3, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IFilterMapper2, 0xb79bb0b0, 0x33c1, 0x11d1, 0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
DEFINE_GUID(IID_IEnumRegFilters, 0x56a868a4, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IAMovieSetup, 0xa3d8cec0, 0x7e5a, 0x11cf, 0xbb, 0xc5, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x20);
DEFINE_GUID(IID_IAMOpenProgress, 0x8e1c39a1, 0xde53, 0x11cf, 0xaa, 0x63, 0x00, 0x80, 0xc7, 0x44, 0x52, 0x8d);
DEFINE_GUID(IID_IAMMediaContent, 0xfa2aa8f4, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
DEFINE_GUID(IID_IAMExtendedSeeking, 0xfa2aa8f9, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
DEFINE_GUID(IID_IFileSourceFilter, 0x56a868a6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2dd74950, 0xa890, 0x11d1, 0xab, 0xe8, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
DEFINE_GUID(IID_ISampleGrabber, 0x6b652fff, 0x11fe, 0x4fce, 0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f);
DEFINE_GUID(IID_ISampleGrabberCB, 0x0579154a, 0x2b53, 0x4994, 0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85);

// Class ids of the runtime's objects and of the stock filters.
DEFINE_GUID(CLSID_FilterGraph, 0xe436ebb3, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(CLSID_FilterMapper, 0xe436ebb2, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(CLSID_FilterMapper2, 0xcda42200, 0xbd88, 0x11d0, 0xbd, 0x4e, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
DEFINE_GUID(CLSID_SystemClock, 0xe436ebb1, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(CLSID_MemoryAllocator, 0x1e651cc0, 0xb199, 0x11d0, 0x82, 0x12, 0x00, 0xc0, 0x4f, 0xc3, 0x2c, 0x45);
DEFINE_GUID(CLSID_AsyncReader, 0xe436ebb5, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863f1, 0x70de, 0x11d0, 0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
DEFINE_GUID(CLSID_SampleGrabber, 0xc1f400a0, 0x3f08, 0x11d3, 0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37);
DEFINE_GUID(CLSID_NullRenderer, 0xc1f400a4, 0x3f08, 0x11d3, 0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37);
// The graph's internal script command renderer; the SDK headers give it no name.
DEFINE_GUID(CLSID_InternalScriptCommandRenderer, 0x48025243, 0x2d39, 0x11ce, 0x87, 0x5d, 0x00, 0x60, 0x8c, 0xb7, 0x80,
            0x66);

// Major types, subtypes and format types.
DEFINE_GUID(MEDIATYPE_Stream, 0xe436eb83, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
DEFINE_GUID(MEDIATYPE_Text, 0x73747874, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
DEFINE_GUID(MEDIATYPE_ScriptCommand, 0x73636d64, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
// PCM and IEEE float share one tail, and the first field is the wave format tag: 1 for PCM, 3 for
// float. A tag from a WAVEFORMATEX can be turned into a subtype by replacing that field.
DEFINE_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
DEFINE_GUID(MEDIASUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
// This is an id of its own, distinct from the GUID_NULL wildcard: it states that there is no
// subtype, while MEDIASUBTYPE_NULL leaves the subtype open. FORMAT_None likewise states that no
// format block is present.
DEFINE_GUID(MEDIASUBTYPE_None, 0xe436eb8e, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_DVD_SUBPICTURE, 0xe06d802d, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);
DEFINE_GUID(FORMAT_None, 0x0f6417d6, 0xc318, 0x11d0, 0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96);
// The format type tells how to read pbFormat: a VIDEOINFOHEADER here, a WAVEFORMATEX for
// FORMAT_WaveFormatEx. Check cbFormat against the structure's size before casting, since the GUID
// alone does not prove the block is long enough.
DEFINE_GUID(FORMAT_VideoInfo, 0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
// As in the SDK, the "any type" wildcards are GUID_NULL itself.
#define MEDIATYPE_NULL GUID_NULL
#define MEDIASUBTYPE_NULL GUID_NULL

// Time formats of IMediaSeeking.
DEFINE_GUID(TIME_FORMAT_NONE, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
DEFINE_GUID(TIME_FORMAT_FRAME, 0x7b785570, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
DEFINE_GUID(TIME_FORMAT_BYTE, 0x7b785571, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
DEFINE_GUID(TIME_FORMAT_SAMPLE, 0x7b785572, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
DEFINE_GUID(TIME_FORMAT_FIELD, 0x7b785573, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
// Positions in this format count 100 ns units, so one second is 10,000,000.
DEFINE_GUID(TIME_FORMAT_MEDIA_TIME, 0x7b785574, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);

#ifndef NUMELMS
// Works on true arrays. On a pointer, including an array parameter, it divides the pointer's size
// by the element's and gives a wrong count without an error.
#define NUMELMS(array) (sizeof(array) / sizeof((array)[0]))
#endif
// Counts characters, not bytes: the 38 of the braced text form plus the terminating zero. It is
// the capacity to pass to StringFromGUID2.
#define CHARS_IN_GUID 39

// Basic types.
typedef LONGLONG REFERENCE_TIME;
// Seconds as a floating-point number, where REFERENCE_TIME is an integer of 100 ns units: 1.5 here
// equals 15,000,000 there.
typedef double REFTIME;
// Integers wide enough for a handle, so an event or semaphore handle must be cast on its way into
// the clock's advise calls.
typedef DWORD_PTR HSEMAPHORE;
typedef DWORD_PTR HEVENT;

// The limit includes the terminating zero, so a name has at most 127 characters and longer ones
// must be cut before they are copied into PIN_INFO or FILTER_INFO.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// A plain assignment copies the pbFormat and pUnk pointers without duplicating what they refer to,
// leaving two structures that would both free them. A real copy allocates cbFormat bytes of task
// memory, copies the block and adds a reference to pUnk. With no format block, cbFormat is 0 and
// pbFormat null.
typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // Meaningful when bFixedSizeSamples is set; variable-size samples report their length through
    // IMediaSample::GetActualDataLength.
    ULONG lSampleSize;
    GUID formattype;
    IUnknown *pUnk;
    ULONG cbFormat;
    BYTE *pbFormat;
} AM_MEDIA_TYPE;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;

// The graph moves between stopped and running by way of paused, where filters get their resources
// and renderers are given their first data.
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

// cbBuffer leaves out the prefix: cbPrefix bytes lie in front of the address that GetPointer
// returns. With cbBuffer 4096 and cbPrefix 16, a buffer takes at least 4112 bytes. cbAlign 1 means
// no alignment demand.
typedef struct _AllocatorProperties {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

// Named ahead because these interfaces refer to one another, as IBaseFilter hands out IPin
// pointers and PIN_INFO points back to IBaseFilter.
interface IBaseFilter;
interface IFilterGraph;
interface IPin;
interface IEnumPins;
interface IEnumMediaTypes;
interface IEnumFilters;
interface IEnumRegFilters;
interface IMemAllocator;
interface IMemAllocatorNotifyCallbackTemp;
interface IMediaSample;
interface IReferenceClock;
interface ISampleGrabberCB;

// QueryPinInfo adds a reference to pFilter, which the caller must release when it is not null.
// Asking just for the direction or name and forgetting this leaks the filter.
typedef struct _PinInfo {
    IBaseFilter *pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

// pGraph comes back with a reference to release, and is null while the filter belongs to no graph.
typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph *pGraph;
} FILTER_INFO;

// Flags of IMemAllocator::GetBuffer.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Makes GetBuffer return at once with an error when no buffer is free, where it would otherwise
// block until a sample comes back.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

// Clock.
interface IReferenceClock : public IUnknown {
    STDMETHOD(GetTime)(REFERENCE_TIME *time) PURE;
    STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR *cookie) PURE;
    STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE semaphore,
                              DWORD_PTR *cookie) PURE;
    STDMETHOD(Unadvise)(DWORD_PTR cookie) PURE;
};

// Filters and pins.
interface IMediaFilter : public IPersist {
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Run)(REFERENCE_TIME start) PURE;
    STDMETHOD(GetState)(DWORD milliseconds, FILTER_STATE *state) PURE;
    STDMETHOD(SetSyncSource)(IReferenceClock *clock) PURE;
    STDMETHOD(GetSyncSource)(IReferenceClock **clock) PURE;
};

// JoinFilterGraph passes the graph when the filter is added and null when it leaves. The filter
// keeps that pointer without a reference: the graph already holds the filter, and a reference back
// would keep both alive for good.
interface IBaseFilter : public IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins **enumPins) PURE;
    STDMETHOD(FindPin)(LPCWSTR id, IPin **pin) PURE;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO *info) PURE;
    STDMETHOD(JoinFilterGraph)(IFilterGraph *graph, LPCWSTR name) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR *vendorInfo) PURE;
};

// A connection starts with Connect on the output pin, which calls ReceiveConnection on the input
// pin with the proposed type; Disconnect has to be called on both ends, since it affects just the
// pin it is called on. QueryAccept refuses with S_FALSE, a success code, so compare with S_OK.
// While streaming, NewSegment precedes the samples it covers, EndOfStream follows the last one,
// and BeginFlush must be matched by EndFlush before data flows again.
interface IPin : public IUnknown {
    STDMETHOD(Connect)(IPin *receivePin, const AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(ReceiveConnection)(IPin *connector, const AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(Disconnect)() PURE;
    STDMETHOD(ConnectedTo)(IPin **pin) PURE;
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO *info) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION *direction) PURE;
    STDMETHOD(QueryId)(LPWSTR *id) PURE;
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes **enumTypes) PURE;
    STDMETHOD(QueryInternalConnections)(IPin **pins, ULONG *count) PURE;
    STDMETHOD(EndOfStream)() PURE;
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
    STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) PURE;
};

// Quality messages, passed upstream from a renderer that falls behind or
// runs ahead of its clock.
typedef enum tagQualityMessageType { Famine = 0, Flood = 1 } QualityMessageType;

// A Proportion of 1000 keeps the present rate and 800 asks for 80 percent of it. Late and
// TimeStamp are in 100 ns units, and a negative Late means the sample came early.
typedef struct tagQuality {
    QualityMessageType Type;
    LONG Proportion;  // the rate wanted, in thousandths of the present one
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
} Quality;

// self is the filter that sends the message, not the one receiving it. Quality travels by value,
// so its layout is part of the calling convention.
interface IQualityControl : public IUnknown {
    STDMETHOD(Notify)(IBaseFilter *self, Quality q) PURE;
    STDMETHOD(SetSink)(IQualityControl *sink) PURE;
};

// Next returns S_OK when it delivers the full count and S_FALSE when it runs short, with
// references to release either way. If the filter's pins change meanwhile, the enumerator can
// report VFW_E_ENUM_OUT_OF_SYNC; Reset then starts over, and results gathered so far should be
// dropped.
interface IEnumPins : public IUnknown {
    STDMETHOD(Next)(ULONG count, IPin **pins, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins **clone) PURE;
};

// The structures handed out are task memory owned by the caller. Free pbFormat and release pUnk
// first, then free the structure itself; freeing just the structure leaks the format block.
interface IEnumMediaTypes : public IUnknown {
    STDMETHOD(Next)(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMediaTypes **clone) PURE;
};

// The filters come with references to release. Adding or removing filters during a walk can put
// the enumerator out of step, so after a removal call Reset before going on.
interface IEnumFilters : public IUnknown {
    STDMETHOD(Next)(ULONG count, IBaseFilter **filters, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumFilters **clone) PURE;
};

// Samples and allocators.
interface IMediaSample : public IUnknown {
    STDMETHOD(GetPointer)(BYTE **buffer) PURE;
    STDMETHOD_(LONG, GetSize)() PURE;
    STDMETHOD(GetTime)(REFERENCE_TIME *start, REFERENCE_TIME *end) PURE;
    STDMETHOD(SetTime)(REFERENCE_TIME *start, REFERENCE_TIME *end) PURE;
    STDMETHOD(IsSyncPoint)() PURE;
    STDMETHOD(SetSyncPoint)(BOOL syncPoint) PURE;
    STDMETHOD(IsPreroll)() PURE;
    STDMETHOD(SetPreroll)(BOOL preroll) PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;
    STDMETHOD(SetActualDataLength)(LONG length) PURE;
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE **mt) PURE;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(IsDiscontinuity)() PURE;
    STDMETHOD(SetDiscontinuity)(BOOL discontinuity) PURE;
    STDMETHOD(GetMediaTime)(LONGLONG *start, LONGLONG *end) PURE;
    STDMETHOD(SetMediaTime)(LONGLONG *start, LONGLONG *end) PURE;
};

// The order is SetProperties, Commit, then GetBuffer. SetProperties may grant other values than
// requested, so read actual. Without AM_GBF_NOWAIT, GetBuffer blocks until a sample is free, and
// Decommit makes such a waiter return with an error, which lets a streaming thread stop.
// ReleaseBuffer is called by the sample when its last reference goes; users of a sample just call
// Release.
interface IMemAllocator : public IUnknown {
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) PURE;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES *props) PURE;
    STDMETHOD(Commit)() PURE;
    STDMETHOD(Decommit)() PURE;
    STDMETHOD(GetBuffer)(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *end, DWORD flags) PURE;
    STDMETHOD(ReleaseBuffer)(IMediaSample *sample) PURE;
};

interface IMemAllocatorNotifyCallbackTemp : public IUnknown {
    STDMETHOD(NotifyRelease)() PURE;
};

// Extends IMemAllocator, so a pointer to it serves wherever an allocator is expected. The sink
// given to SetNotify hears through NotifyRelease that a sample has returned, which lets a caller
// wait for buffers without blocking in GetBuffer.
interface IMemAllocatorCallbackTemp : public IMemAllocator {
    STDMETHOD(SetNotify)(IMemAllocatorNotifyCallbackTemp *notify) PURE;
    STDMETHOD(GetFreeCount)(LONG *freeCount) PURE;
};

// The allocator is settled during connection, with NotifyAllocator telling the input pin the
// choice, before the first Receive. When readOnly is set, the pin must not alter the samples.
// Receive returns S_FALSE to ask the sender to stop, so a sender should go on only after S_OK.
// ReceiveCanBlock answers S_OK for yes and S_FALSE for no.
interface IMemInputPin : public IUnknown {
    STDMETHOD(GetAllocator)(IMemAllocator **allocator) PURE;
    STDMETHOD(NotifyAllocator)(IMemAllocator *allocator, BOOL readOnly) PURE;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES *props) PURE;
    STDMETHOD(Receive)(IMediaSample *sample) PURE;
    STDMETHOD(ReceiveMultiple)(IMediaSample **samples, LONG count, LONG *processed) PURE;
    STDMETHOD(ReceiveCanBlock)() PURE;
};

// Byte-stream reading from an upstream source pin.
interface IAsyncReader : public IUnknown {
    STDMETHOD(RequestAllocator)(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props, IMemAllocator **actual) PURE;
    STDMETHOD(Request)(IMediaSample *sample, DWORD_PTR user) PURE;
    STDMETHOD(WaitForNext)(DWORD milliseconds, IMediaSample **sample, DWORD_PTR *user) PURE;
    STDMETHOD(SyncReadAligned)(IMediaSample *sample) PURE;
    STDMETHOD(SyncRead)(LONGLONG position, LONG length, BYTE *buffer) PURE;
    STDMETHOD(Length)(LONGLONG *total, LONGLONG *available) PURE;
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
};

// Seeking.
typedef enum AM_SEEKING_SeekingFlags {
    AM_SEEKING_NoPositioning = 0x0,
    AM_SEEKING_AbsolutePositioning = 0x1,
    AM_SEEKING_RelativePositioning = 0x2,
    AM_SEEKING_IncrementalPositioning = 0x3,
    // The low two bits hold one value, not two flags: 0x3 is incremental, not absolute plus
    // relative. Mask before comparing: 0x5 & 0x3 gives 0x1, absolute positioning, and the
    // remaining 0x4 asks for a key frame.
    AM_SEEKING_PositioningBitsMask = 0x3,
    AM_SEEKING_SeekToKeyFrame = 0x4,
    AM_SEEKING_ReturnTime = 0x8,
    AM_SEEKING_Segment = 0x10,
    AM_SEEKING_NoFlush = 0x20
} AM_SEEKING_SEEKING_FLAGS;

typedef enum AM_SEEKING_SeekingCapabilities {
    // Unlike the positioning bits these are independent, so a source combines them: absolute
    // seeking with a known duration is 0x1 | 0x20 = 0x21.
    AM_SEEKING_CanSeekAbsolute = 0x1,
    AM_SEEKING_CanSeekForwards = 0x2,
    AM_SEEKING_CanSeekBackwards = 0x4,
    AM_SEEKING_CanGetCurrentPos = 0x8,
    AM_SEEKING_CanGetStopPos = 0x10,
    AM_SEEKING_CanGetDuration = 0x20,
    AM_SEEKING_CanPlayBackwards = 0x40,
    AM_SEEKING_CanDoSegments = 0x80,
    AM_SEEKING_Source = 0x100
} AM_SEEKING_SEEKING_CAPABILITIES;

// Positions are in the current time format, so SetTimeFormat changes what the same number means.
// CheckCapabilities overwrites the mask with the subset supported and returns S_FALSE when part is
// missing. IsFormatSupported and IsUsingTimeFormat also say no with S_FALSE. In SetPositions an
// incremental stop counts from the current position: current 50 with an incremental stop of 20
// ends at 70.
interface IMediaSeeking : public IUnknown {
    STDMETHOD(GetCapabilities)(DWORD *capabilities) PURE;
    STDMETHOD(CheckCapabilities)(DWORD *capabilities) PURE;
    STDMETHOD(IsFormatSupported)(const GUID *format) PURE;
    STDMETHOD(QueryPreferredFormat)(GUID *format) PURE;
    STDMETHOD(GetTimeFormat)(GUID *format) PURE;
    STDMETHOD(IsUsingTimeFormat)(const GUID *format) PURE;
    STDMETHOD(SetTimeFormat)(const GUID *format) PURE;
    STDMETHOD(GetDuration)(LONGLONG *duration) PURE;
    STDMETHOD(GetStopPosition)(LONGLONG *stop) PURE;
    STDMETHOD(GetCurrentPosition)(LONGLONG *current) PURE;
    STDMETHOD(ConvertTimeFormat)(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                 const GUID *sourceFormat) PURE;
    STDMETHOD(SetPositions)(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags) PURE;
    STDMETHOD(GetPositions)(LONGLONG *current, LONGLONG *stop) PURE;
    STDMETHOD(GetAvailable)(LONGLONG *earliest, LONGLONG *latest) PURE;
    STDMETHOD(SetRate)(double rate) PURE;
    STDMETHOD(GetRate)(double *rate) PURE;
    STDMETHOD(GetPreroll)(LONGLONG *preroll) PURE;
};

// The graph.
interface IFilterGraph : public IUnknown {
    STDMETHOD(AddFilter)(IBaseFilter *filter, LPCWSTR name) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter *filter) PURE;
    STDMETHOD(EnumFilters)(IEnumFilters **enumFilters) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter **filter) PURE;
    STDMETHOD(ConnectDirect)(IPin *output, IPin *input, const AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(Reconnect)(IPin *pin) PURE;
    STDMETHOD(Disconnect)(IPin *pin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;
};

// Connect and Render may insert further filters to make a connection work, while the inherited
// ConnectDirect joins just the two pins given. Rendering can succeed in part and report it with a
// success code other than S_OK, so check for that where each stream matters.
interface IGraphBuilder : public IFilterGraph {
    STDMETHOD(Connect)(IPin *output, IPin *input) PURE;
    STDMETHOD(Render)(IPin *output) PURE;
    STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR playList) PURE;
    STDMETHOD(AddSourceFilter)(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter **filter) PURE;
    STDMETHOD(SetLogFile)(DWORD_PTR file) PURE;
    STDMETHOD(Abort)() PURE;
    STDMETHOD(ShouldOperationContinue)() PURE;
};

// What param1 and param2 carry depends on eventCode. They are LONG_PTR so that they can hold a
// pointer or a BSTR as well as a number.
interface IMediaEventSink : public IUnknown {
    STDMETHOD(Notify)(LONG eventCode, LONG_PTR param1, LONG_PTR param2) PURE;
};

// Automation faces of the graph.
typedef LONG OAFilterState;
typedef LONG_PTR OAHWND;
typedef LONG_PTR OAEVENT;
// Automation truth is -1, as with VARIANT_TRUE; comparing with 1 or TRUE would miss it.
#define OATRUE (-1)
#define OAFALSE (0)

// Run and Pause may return S_FALSE while filters are still changing state; GetState with a timeout
// waits for the change to finish. Run takes no start time, unlike IMediaFilter::Run. The three
// IUnknown and four IDispatch slots come first, so Run is slot 7, counting from 0.
interface IMediaControl : public IDispatch {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(GetState)(LONG milliseconds, OAFilterState *state) PURE;
    STDMETHOD(RenderFile)(BSTR fileName) PURE;
    STDMETHOD(AddSourceFilter)(BSTR fileName, IDispatch **filter) PURE;
    STDMETHOD(get_FilterCollection)(IDispatch **collection) PURE;
    STDMETHOD(get_RegFilterCollection)(IDispatch **collection) PURE;
    STDMETHOD(StopWhenReady)() PURE;
};

// Pass the values from a successful GetEvent to FreeEventParams, since they may hold strings or
// references that would otherwise leak. The handle from GetEventHandle belongs to the graph: wait
// on it, but do not close it.
interface IMediaEvent : public IDispatch {
    STDMETHOD(GetEventHandle)(OAEVENT *event) PURE;
    STDMETHOD(GetEvent)(LONG *eventCode, LONG_PTR *param1, LONG_PTR *param2, LONG milliseconds) PURE;
    STDMETHOD(WaitForCompletion)(LONG milliseconds, LONG *eventCode) PURE;
    STDMETHOD(CancelDefaultHandling)(LONG eventCode) PURE;
    STDMETHOD(RestoreDefaultHandling)(LONG eventCode) PURE;
    STDMETHOD(FreeEventParams)(LONG eventCode, LONG_PTR param1, LONG_PTR param2) PURE;
};

// The window message says that events are waiting, not how many, so its handler should call
// GetEvent until it fails. Set the window to null before destroying it, so that nothing more is
// posted there.
interface IMediaEventEx : public IMediaEvent {
    STDMETHOD(SetNotifyWindow)(OAHWND window, LONG message, LONG_PTR instanceData) PURE;
    STDMETHOD(SetNotifyFlags)(LONG noNotifyFlags) PURE;
    STDMETHOD(GetNotifyFlags)(LONG *noNotifyFlags) PURE;
};

// Event codes.
#define EC_SYSTEMBASE 0x00
// Codes from 0x8000 up are for applications; the codes named below stay under it.
#define EC_USER 0x8000
// A renderer sends this when its stream ends. By default the graph holds these back until its
// renderers have finished and then passes a single one to the application.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_PALETTE_CHANGED 0x09
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_OPENING_FILE 0x10
#define EC_BUFFERING_DATA 0x11
#define EC_FULLSCREEN_LOST 0x12
#define EC_ACTIVATE 0x13
#define EC_NEED_RESTART 0x14
#define EC_WINDOW_DESTROYED 0x15
#define EC_DISPLAY_CHANGED 0x16
#define EC_STARVATION 0x17
#define EC_OLE_EVENT 0x18
#define EC_NOTIFY_WINDOW 0x19
#define EC_STREAM_CONTROL_STOPPED 0x1A
#define EC_STREAM_CONTROL_STARTED 0x1B
// Sent in place of the usual end of stream after a seek with AM_SEEKING_Segment, so a looping
// player can issue its next seek without stopping the graph.
#define EC_END_OF_SEGMENT 0x1C
#define EC_SEGMENT_STARTED 0x1D
#define EC_LENGTH_CHANGED 0x1E
#define EC_STEP_COMPLETE 0x24
#define EC_ERRORABORTEX 0x45
#define EC_GRAPH_CHANGED 0x50
#define EC_CLOCK_UNSET 0x51

// Filter registration.
enum {
    // Automatic connection tries higher merits first and passes over filters at MERIT_DO_NOT_USE
    // or lower. Values in between are allowed: MERIT_NORMAL + 1 is tried just ahead of
    // MERIT_NORMAL. Both compressor merits lie below the cut-off.
    MERIT_PREFERRED = 0x800000,
    MERIT_NORMAL = 0x600000,
    MERIT_UNLIKELY = 0x400000,
    MERIT_DO_NOT_USE = 0x200000,
    MERIT_SW_COMPRESSOR = 0x100000,
    MERIT_HW_COMPRESSOR = 0x100050
};

// Bits for REGFILTERPINS2::dwFlags, matching the bZero, bRendered, bMany and bOutput members of
// REGFILTERPINS. An output pin that may occur many times is 0x8 | 0x4 = 0xC.
enum { REG_PINFLAG_B_ZERO = 0x1, REG_PINFLAG_B_RENDERER = 0x2, REG_PINFLAG_B_MANY = 0x4, REG_PINFLAG_B_OUTPUT = 0x8 };

// Holds pointers to the GUIDs, not copies, so both ids must outlive the registration call that
// reads them; static tables are the usual choice.
typedef struct {
    const CLSID *clsMajorType;
    const CLSID *clsMinorType;
} REGPINTYPES;

// bOutput false describes an input pin. bZero says the filter may have no instance of the pin,
// bMany that it may have several. nMediaTypes must match the length of the lpMediaType array,
// since nothing else marks its end.
typedef struct {
    LPWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID *clsConnectsToFilter;
    const WCHAR *strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES *lpMediaType;
} REGFILTERPINS;

typedef struct {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
} REGPINMEDIUM;

// Replaces the four BOOLs of REGFILTERPINS with dwFlags and has no pin name. Media types and
// mediums are separate counted arrays, and a count of 0 goes with a null pointer.
typedef struct {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES *lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM *lpMedium;
    const CLSID *clsPinCategory;
} REGFILTERPINS2;

// dwVersion 1 uses cPins/rgPins, version 2 cPins2/rgPins2.
typedef struct {
    DWORD dwVersion;
    DWORD dwMerit;
    // Both variants put the count and the array pointer in the same places, so a wrong dwVersion
    // still yields a plausible count, but the array is then walked with the wrong element layout.
    union {
        // __extension__ keeps GCC and Clang from warning about an anonymous structure in pedantic
        // builds, while members stay reachable as plain cPins or rgPins.
        __extension__ struct {
            ULONG cPins;
            const REGFILTERPINS *rgPins;
        };
        __extension__ struct {
            ULONG cPins2;
            const REGFILTERPINS2 *rgPins2;
        };
    };
} REGFILTER2;

typedef struct {
    CLSID Clsid;
    LPWSTR Name;
} REGFILTER;

// Returns registration entries, not live filters; create a filter from the entry's Clsid. As with
// the other enumerators, S_FALSE from Next means fewer entries than asked for.
interface IEnumRegFilters : public IUnknown {
    STDMETHOD(Next)(ULONG count, REGFILTER **filters, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumRegFilters **clone) PURE;
};

// Registration goes step by step: the filter first, then its pins, then the types of each pin,
// because later calls refer to earlier ones by class id and pin name. The class ids are passed by
// value, unlike the references in IFilterMapper2.
interface IFilterMapper : public IUnknown {
    STDMETHOD(RegisterFilter)(CLSID clsid, LPCWSTR name, DWORD merit) PURE;
    STDMETHOD(RegisterFilterInstance)(CLSID clsid, LPCWSTR name, CLSID *instanceId) PURE;
    STDMETHOD(RegisterPin)(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                           CLSID connectsToFilter, LPCWSTR connectsToPin) PURE;
    STDMETHOD(RegisterPinType)(CLSID filter, LPCWSTR pinName, CLSID majorType, CLSID subType) PURE;
    STDMETHOD(UnregisterFilter)(CLSID filter) PURE;
    STDMETHOD(UnregisterFilterInstance)(CLSID instanceId) PURE;
    STDMETHOD(UnregisterPin)(CLSID filter, LPCWSTR name) PURE;
    STDMETHOD(EnumMatchingFilters)(IEnumRegFilters **enumFilters, DWORD merit, BOOL inputNeeded, CLSID inMajor,
                                   CLSID inSub, BOOL render, BOOL outputNeeded, CLSID outMajor, CLSID outSub) PURE;
};

// One RegisterFilter call carries the pins and types in a REGFILTER2. A null category stands for
// CLSID_LegacyAmFilterCategory. In EnumMatchingFilters the type arrays hold major and subtype
// pairs, and the counts are in pairs: inputTypeCount 2 means four GUIDs in inputTypes.
interface IFilterMapper2 : public IUnknown {
    STDMETHOD(CreateCategory)(REFCLSID category, DWORD categoryMerit, LPCWSTR description) PURE;
    STDMETHOD(UnregisterFilter)(const CLSID *category, LPCOLESTR instance, REFCLSID filter) PURE;
    STDMETHOD(RegisterFilter)(REFCLSID filter, LPCWSTR name, IMoniker **moniker, const CLSID *category,
                              LPCOLESTR instance, const REGFILTER2 *registration) PURE;
    STDMETHOD(EnumMatchingFilters)(IEnumMoniker **enumMonikers, DWORD flags, BOOL exactMatch, DWORD merit,
                                   BOOL inputNeeded, DWORD inputTypeCount, const GUID *inputTypes,
                                   const REGPINMEDIUM *inputMedium, const CLSID *inputPinCategory, BOOL render,
                                   BOOL outputNeeded, DWORD outputTypeCount, const GUID *outputTypes,
                                   const REGPINMEDIUM *outputMedium, const CLSID *outputPinCategory) PURE;
};

// Lets an object add and remove its own registration, so a setup routine can call it without
// knowing the filter's pins and types.
interface IAMovieSetup : public IUnknown {
    STDMETHOD(Register)() PURE;
    STDMETHOD(Unregister)() PURE;
};

// Source-side faces.
interface IFileSourceFilter : public IUnknown {
    STDMETHOD(Load)(LPCOLESTR fileName, const AM_MEDIA_TYPE *mt) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR *fileName, AM_MEDIA_TYPE *mt) PURE;
};

// Compare current with total for the share loaded, and check total for zero before dividing.
interface IAMOpenProgress : public IUnknown {
    STDMETHOD(QueryProgress)(LONGLONG *total, LONGLONG *current) PURE;
    STDMETHOD(AbortOperation)() PURE;
};

enum { AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1, AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2 };

// Returns the flags themselves, not an HRESULT, so do not test the result with SUCCEEDED or
// FAILED.
interface IAMFilterMiscFlags : public IUnknown {
    STDMETHOD_(ULONG, GetMiscFlags)() PURE;
};

// Media content and chapter markers (dual interfaces).
interface IAMMediaContent : public IDispatch {
    STDMETHOD(get_AuthorName)(BSTR *authorName) PURE;
    STDMETHOD(get_Title)(BSTR *title) PURE;
    STDMETHOD(get_Rating)(BSTR *rating) PURE;
    STDMETHOD(get_Description)(BSTR *description) PURE;
    STDMETHOD(get_Copyright)(BSTR *copyright) PURE;
    STDMETHOD(get_BaseURL)(BSTR *baseUrl) PURE;
    STDMETHOD(get_LogoURL)(BSTR *logoUrl) PURE;
    STDMETHOD(get_LogoIconURL)(BSTR *logoIconUrl) PURE;
    STDMETHOD(get_WatermarkURL)(BSTR *watermarkUrl) PURE;
    STDMETHOD(get_MoreInfoURL)(BSTR *moreInfoUrl) PURE;
    STDMETHOD(get_MoreInfoBannerImage)(BSTR *moreInfoBannerImage) PURE;
    STDMETHOD(get_MoreInfoBannerURL)(BSTR *moreInfoBannerUrl) PURE;
    STDMETHOD(get_MoreInfoText)(BSTR *moreInfoText) PURE;
};

enum AMExtendedSeekingCapabilities {
    // Separate bits that get_ExSeekCapabilities combines into one value: seeking plus marker
    // seeking is 1 | 4 = 5.
    AM_EXSEEK_CANSEEK = 1,
    AM_EXSEEK_CANSCAN = 2,
    AM_EXSEEK_MARKERSEEK = 4,
    AM_EXSEEK_SCANWITHOUTCLOCK = 8,
    AM_EXSEEK_NOSTANDARDREPAINT = 16,
    AM_EXSEEK_BUFFERING = 32,
    AM_EXSEEK_SENDS_VIDEOFRAMEREADY = 64
};

// Marker times are doubles, whereas IDSMChapterBag gives chapter starts as integers of 100 ns
// units, so a value passed between the two needs converting. The BSTR from GetMarkerName is the
// caller's to free.
interface IAMExtendedSeeking : public IDispatch {
    STDMETHOD(get_ExSeekCapabilities)(LONG *capabilities) PURE;
    STDMETHOD(get_MarkerCount)(LONG *markerCount) PURE;
    STDMETHOD(get_CurrentMarker)(LONG *currentMarker) PURE;
    STDMETHOD(GetMarkerTime)(LONG markerNumber, double *markerTime) PURE;
    STDMETHOD(GetMarkerName)(LONG markerNumber, BSTR *markerName) PURE;
    STDMETHOD(put_PlaybackSpeed)(double speed) PURE;
    STDMETHOD(get_PlaybackSpeed)(double *speed) PURE;
};

// Sample Grabber (test graphs on Windows use it; declared here so shared
// test code compiles on both platforms).
interface ISampleGrabberCB : public IUnknown {
    STDMETHOD(SampleCB)(double sampleTime, IMediaSample *sample) PURE;
    STDMETHOD(BufferCB)(double sampleTime, BYTE *buffer, LONG length) PURE;
};

// Call SetMediaType before the pins connect, since it limits what the grabber accepts.
// GetCurrentBuffer needs SetBufferSamples(TRUE) first; call it with a null buffer to learn the
// size in bytes, then again with memory of that size, cast to LONG *. In SetCallback, whichMethod
// 0 selects SampleCB and 1 selects BufferCB. The caller frees the format block filled in by
// GetConnectedMediaType.
interface ISampleGrabber : public IUnknown {
    STDMETHOD(SetOneShot)(BOOL oneShot) PURE;
    STDMETHOD(SetMediaType)(const AM_MEDIA_TYPE *type) PURE;
    STDMETHOD(GetConnectedMediaType)(AM_MEDIA_TYPE *type) PURE;
    STDMETHOD(SetBufferSamples)(BOOL bufferThem) PURE;
    STDMETHOD(GetCurrentBuffer)(LONG *bufferSize, LONG *buffer) PURE;
    STDMETHOD(GetCurrentSample)(IMediaSample **sample) PURE;
    STDMETHOD(SetCallback)(ISampleGrabberCB *callback, LONG whichMethod) PURE;
};

// Video format block (FORMAT_VideoInfo).
typedef struct tagRECT {
    LONG left;
    LONG top;
    // Right and bottom lie just outside the area, so the width is right - left: 0 to 640 covers
    // 640 columns, the last being 639.
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;

typedef struct tagBITMAPINFOHEADER {
    // The size of this header, 40 bytes, without any palette or extra data that follows it.
    DWORD biSize;
    LONG biWidth;
    // For uncompressed RGB a positive height means the bottom row comes first in memory and a
    // negative one the top row. Take the absolute value before computing sizes.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    // May be 0 for BI_RGB, in which case compute it. Rows are padded to 4 bytes: 3 pixels of 24
    // bits take 9 bytes, stored as 12, and two such rows make 24.
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

#define BI_RGB 0

// A palette, colour masks or codec data may follow bmiHeader, so cbFormat can exceed the size of
// this structure. Copy the block by cbFormat, or that tail is lost. An empty rcSource stands for
// the whole picture.
typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // The duration of one frame in 100 ns units, not a rate: 25 frames per second give 10,000,000
    // / 25 = 400,000. It can be 0 when unknown, so check before dividing by it.
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
