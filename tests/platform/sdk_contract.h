// The SDK surface the system relies on, written once and compiled against
// both declaration sets: our Linux declarations (decl_test.cpp) and the
// mingw-w64 SDK headers (tests/windows/compile_probe.cpp). The method
// signatures, layouts and constants are checked at compile time; the GUID
// table holds the SDK's values in text form for the runtime comparison.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/sdk.h"

// A method with exactly this return type and parameter list, declared by
// exactly this interface.
#define TL_SDK_METHOD(Iface, Method, Ret, Params)                                                   \
    static_assert(std::is_same_v<decltype(&Iface::Method), Ret(STDMETHODCALLTYPE Iface::*) Params>, \
                  #Iface "::" #Method " signature")

// The base comes first in is_base_of and second in the macro. An indirect base satisfies the check
// too, so it proves descent but not that the base is the immediate parent. Both interfaces must be
// complete types here.
#define TL_SDK_BASE(Iface, Base) static_assert(std::is_base_of_v<Base, Iface>, #Iface " derives from " #Base)

namespace tl_sdk_contract {

// Filters, pins and enumerators.
TL_SDK_BASE(IMediaFilter, IPersist);
// The parameter list is passed in its own parentheses, so commas inside it don't split the macro
// arguments, and an empty pair stands for a method without parameters. The check takes the address
// of the method, so an overloaded name would not compile.
TL_SDK_METHOD(IMediaFilter, Stop, HRESULT, ());
TL_SDK_METHOD(IMediaFilter, Pause, HRESULT, ());
// A typedef is not a type of its own: the comparison sees through REFERENCE_TIME to the integer
// type behind it. Two typedefs of the same type can be exchanged without an error here.
TL_SDK_METHOD(IMediaFilter, Run, HRESULT, (REFERENCE_TIME));
TL_SDK_METHOD(IMediaFilter, GetState, HRESULT, (DWORD, FILTER_STATE *));
TL_SDK_METHOD(IMediaFilter, SetSyncSource, HRESULT, (IReferenceClock *));
TL_SDK_METHOD(IMediaFilter, GetSyncSource, HRESULT, (IReferenceClock **));
// The inherited methods are not repeated for the derived interface. Taking the address of an
// inherited method gives a pointer to a member of the base, which would fail the exact comparison,
// so each method is listed under the interface that declares it.
TL_SDK_BASE(IBaseFilter, IMediaFilter);
TL_SDK_METHOD(IBaseFilter, EnumPins, HRESULT, (IEnumPins **));
TL_SDK_METHOD(IBaseFilter, FindPin, HRESULT, (LPCWSTR, IPin **));
TL_SDK_METHOD(IBaseFilter, QueryFilterInfo, HRESULT, (FILTER_INFO *));
TL_SDK_METHOD(IBaseFilter, JoinFilterGraph, HRESULT, (IFilterGraph *, LPCWSTR));
TL_SDK_METHOD(IBaseFilter, QueryVendorInfo, HRESULT, (LPWSTR *));
TL_SDK_METHOD(IReferenceClock, GetTime, HRESULT, (REFERENCE_TIME *));
TL_SDK_METHOD(IReferenceClock, AdviseTime, HRESULT, (REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR *));
TL_SDK_METHOD(IReferenceClock, AdvisePeriodic, HRESULT, (REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR *));
// Takes by value the type that AdviseTime and AdvisePeriodic write through a pointer, so the
// cookie comes back at its full width.
TL_SDK_METHOD(IReferenceClock, Unadvise, HRESULT, (DWORD_PTR));

// The const behind the pointer is part of the signature, so dropping it from a declaration breaks
// the build. A const on a by-value parameter itself would not be noticed, because it does not
// belong to the function type.
TL_SDK_METHOD(IPin, Connect, HRESULT, (IPin *, const AM_MEDIA_TYPE *));
TL_SDK_METHOD(IPin, ReceiveConnection, HRESULT, (IPin *, const AM_MEDIA_TYPE *));
TL_SDK_METHOD(IPin, Disconnect, HRESULT, ());
TL_SDK_METHOD(IPin, ConnectedTo, HRESULT, (IPin **));
// Not const, unlike the type given to Connect: here the caller supplies the structure and the pin
// fills it in.
TL_SDK_METHOD(IPin, ConnectionMediaType, HRESULT, (AM_MEDIA_TYPE *));
TL_SDK_METHOD(IPin, QueryPinInfo, HRESULT, (PIN_INFO *));
TL_SDK_METHOD(IPin, QueryDirection, HRESULT, (PIN_DIRECTION *));
TL_SDK_METHOD(IPin, QueryId, HRESULT, (LPWSTR *));
TL_SDK_METHOD(IPin, QueryAccept, HRESULT, (const AM_MEDIA_TYPE *));
TL_SDK_METHOD(IPin, EnumMediaTypes, HRESULT, (IEnumMediaTypes **));
TL_SDK_METHOD(IPin, QueryInternalConnections, HRESULT, (IPin **, ULONG *));
TL_SDK_METHOD(IPin, EndOfStream, HRESULT, ());
TL_SDK_METHOD(IPin, BeginFlush, HRESULT, ());
TL_SDK_METHOD(IPin, EndFlush, HRESULT, ());
TL_SDK_METHOD(IPin, NewSegment, HRESULT, (REFERENCE_TIME, REFERENCE_TIME, double));

// Quality travels by value, so its size and field order are part of the call itself. They are
// checked with the other layouts further down.
TL_SDK_METHOD(IQualityControl, Notify, HRESULT, (IBaseFilter *, Quality));
TL_SDK_METHOD(IQualityControl, SetSink, HRESULT, (IQualityControl *));

// The enumerators share one shape: a requested count, an array to fill, and a pointer that
// receives the number delivered. The element type is what differs between them.
TL_SDK_METHOD(IEnumPins, Next, HRESULT, (ULONG, IPin **, ULONG *));
TL_SDK_METHOD(IEnumPins, Skip, HRESULT, (ULONG));
TL_SDK_METHOD(IEnumPins, Reset, HRESULT, ());
TL_SDK_METHOD(IEnumPins, Clone, HRESULT, (IEnumPins **));
// The array holds pointers to media types, not the structures themselves, hence the double
// pointer.
TL_SDK_METHOD(IEnumMediaTypes, Next, HRESULT, (ULONG, AM_MEDIA_TYPE **, ULONG *));
TL_SDK_METHOD(IEnumMediaTypes, Skip, HRESULT, (ULONG));
TL_SDK_METHOD(IEnumMediaTypes, Reset, HRESULT, ());
TL_SDK_METHOD(IEnumMediaTypes, Clone, HRESULT, (IEnumMediaTypes **));
TL_SDK_METHOD(IEnumFilters, Next, HRESULT, (ULONG, IBaseFilter **, ULONG *));
TL_SDK_METHOD(IEnumFilters, Skip, HRESULT, (ULONG));
TL_SDK_METHOD(IEnumFilters, Reset, HRESULT, ());
TL_SDK_METHOD(IEnumFilters, Clone, HRESULT, (IEnumFilters **));

// Samples, allocators and transport.
TL_SDK_METHOD(IMediaSample, GetPointer, HRESULT, (BYTE **));
// Returns the size itself, not a status. Where HRESULT is a typedef of LONG, as in the Windows
// SDK, the comparison can't tell the two apart, so callers have to know that this is a number and
// not a result code.
TL_SDK_METHOD(IMediaSample, GetSize, LONG, ());
TL_SDK_METHOD(IMediaSample, GetTime, HRESULT, (REFERENCE_TIME *, REFERENCE_TIME *));
// Both times come in through pointers to non-const values, although the method sets the sample and
// not the caller's variables. An implementation that adds const would no longer override it.
TL_SDK_METHOD(IMediaSample, SetTime, HRESULT, (REFERENCE_TIME *, REFERENCE_TIME *));
// The yes or no comes back as S_OK or S_FALSE, while the setter below takes a BOOL. Both answers
// count as success, so callers must compare with S_OK and not use SUCCEEDED.
TL_SDK_METHOD(IMediaSample, IsSyncPoint, HRESULT, ());
TL_SDK_METHOD(IMediaSample, SetSyncPoint, HRESULT, (BOOL));
TL_SDK_METHOD(IMediaSample, IsPreroll, HRESULT, ());
TL_SDK_METHOD(IMediaSample, SetPreroll, HRESULT, (BOOL));
TL_SDK_METHOD(IMediaSample, GetActualDataLength, LONG, ());
TL_SDK_METHOD(IMediaSample, SetActualDataLength, HRESULT, (LONG));
// Hands out a pointer to a media type, where IPin::ConnectionMediaType fills a structure of the
// caller.
TL_SDK_METHOD(IMediaSample, GetMediaType, HRESULT, (AM_MEDIA_TYPE **));
TL_SDK_METHOD(IMediaSample, SetMediaType, HRESULT, (AM_MEDIA_TYPE *));
TL_SDK_METHOD(IMediaSample, IsDiscontinuity, HRESULT, ());
TL_SDK_METHOD(IMediaSample, SetDiscontinuity, HRESULT, (BOOL));
TL_SDK_METHOD(IMediaSample, GetMediaTime, HRESULT, (LONGLONG *, LONGLONG *));
TL_SDK_METHOD(IMediaSample, SetMediaTime, HRESULT, (LONGLONG *, LONGLONG *));

// Requested and actual properties have the same type, so a declaration with the two swapped would
// still pass. The check covers types and their order, not the meaning of a parameter.
TL_SDK_METHOD(IMemAllocator, SetProperties, HRESULT, (ALLOCATOR_PROPERTIES *, ALLOCATOR_PROPERTIES *));
TL_SDK_METHOD(IMemAllocator, GetProperties, HRESULT, (ALLOCATOR_PROPERTIES *));
TL_SDK_METHOD(IMemAllocator, Commit, HRESULT, ());
TL_SDK_METHOD(IMemAllocator, Decommit, HRESULT, ());
TL_SDK_METHOD(IMemAllocator, GetBuffer, HRESULT, (IMediaSample **, REFERENCE_TIME *, REFERENCE_TIME *, DWORD));
TL_SDK_METHOD(IMemAllocator, ReleaseBuffer, HRESULT, (IMediaSample *));
TL_SDK_BASE(IMemAllocatorCallbackTemp, IMemAllocator);
TL_SDK_METHOD(IMemAllocatorCallbackTemp, SetNotify, HRESULT, (IMemAllocatorNotifyCallbackTemp *));
TL_SDK_METHOD(IMemAllocatorCallbackTemp, GetFreeCount, HRESULT, (LONG *));
TL_SDK_METHOD(IMemAllocatorNotifyCallbackTemp, NotifyRelease, HRESULT, ());

TL_SDK_METHOD(IMemInputPin, GetAllocator, HRESULT, (IMemAllocator **));
TL_SDK_METHOD(IMemInputPin, NotifyAllocator, HRESULT, (IMemAllocator *, BOOL));
TL_SDK_METHOD(IMemInputPin, GetAllocatorRequirements, HRESULT, (ALLOCATOR_PROPERTIES *));
TL_SDK_METHOD(IMemInputPin, Receive, HRESULT, (IMediaSample *));
TL_SDK_METHOD(IMemInputPin, ReceiveMultiple, HRESULT, (IMediaSample **, LONG, LONG *));
TL_SDK_METHOD(IMemInputPin, ReceiveCanBlock, HRESULT, ());

TL_SDK_METHOD(IAsyncReader, RequestAllocator, HRESULT, (IMemAllocator *, ALLOCATOR_PROPERTIES *, IMemAllocator **));
// The DWORD_PTR is a value of the caller's choice that WaitForNext gives back through its last
// parameter. It is as wide as a pointer, so it can carry one.
TL_SDK_METHOD(IAsyncReader, Request, HRESULT, (IMediaSample *, DWORD_PTR));
TL_SDK_METHOD(IAsyncReader, WaitForNext, HRESULT, (DWORD, IMediaSample **, DWORD_PTR *));
TL_SDK_METHOD(IAsyncReader, SyncReadAligned, HRESULT, (IMediaSample *));
// The position has 64 bits but the length is a LONG, so one call can ask for at most 2147483647
// bytes, however large the source is.
TL_SDK_METHOD(IAsyncReader, SyncRead, HRESULT, (LONGLONG, LONG, BYTE *));
TL_SDK_METHOD(IAsyncReader, Length, HRESULT, (LONGLONG *, LONGLONG *));
TL_SDK_METHOD(IAsyncReader, BeginFlush, HRESULT, ());
TL_SDK_METHOD(IAsyncReader, EndFlush, HRESULT, ());

// Seeking.
TL_SDK_METHOD(IMediaSeeking, GetCapabilities, HRESULT, (DWORD *));
TL_SDK_METHOD(IMediaSeeking, CheckCapabilities, HRESULT, (DWORD *));
// The format is passed as a pointer to a GUID. A reference would be a different type and fail
// here, even if it were passed the same way in machine terms.
TL_SDK_METHOD(IMediaSeeking, IsFormatSupported, HRESULT, (const GUID *));
TL_SDK_METHOD(IMediaSeeking, QueryPreferredFormat, HRESULT, (GUID *));
TL_SDK_METHOD(IMediaSeeking, GetTimeFormat, HRESULT, (GUID *));
TL_SDK_METHOD(IMediaSeeking, IsUsingTimeFormat, HRESULT, (const GUID *));
TL_SDK_METHOD(IMediaSeeking, SetTimeFormat, HRESULT, (const GUID *));
TL_SDK_METHOD(IMediaSeeking, GetDuration, HRESULT, (LONGLONG *));
TL_SDK_METHOD(IMediaSeeking, GetStopPosition, HRESULT, (LONGLONG *));
TL_SDK_METHOD(IMediaSeeking, GetCurrentPosition, HRESULT, (LONGLONG *));
TL_SDK_METHOD(IMediaSeeking, ConvertTimeFormat, HRESULT, (LONGLONG *, const GUID *, LONGLONG, const GUID *));
// Each position is followed by its own flags word: current position and flags, then stop position
// and flags. The flag values are pinned below as the AM_SEEKING positioning constants.
TL_SDK_METHOD(IMediaSeeking, SetPositions, HRESULT, (LONGLONG *, DWORD, LONGLONG *, DWORD));
TL_SDK_METHOD(IMediaSeeking, GetPositions, HRESULT, (LONGLONG *, LONGLONG *));
TL_SDK_METHOD(IMediaSeeking, GetAvailable, HRESULT, (LONGLONG *, LONGLONG *));
TL_SDK_METHOD(IMediaSeeking, SetRate, HRESULT, (double));
TL_SDK_METHOD(IMediaSeeking, GetRate, HRESULT, (double *));
TL_SDK_METHOD(IMediaSeeking, GetPreroll, HRESULT, (LONGLONG *));

// The graph and its events.
TL_SDK_METHOD(IFilterGraph, AddFilter, HRESULT, (IBaseFilter *, LPCWSTR));
TL_SDK_METHOD(IFilterGraph, RemoveFilter, HRESULT, (IBaseFilter *));
TL_SDK_METHOD(IFilterGraph, EnumFilters, HRESULT, (IEnumFilters **));
TL_SDK_METHOD(IFilterGraph, FindFilterByName, HRESULT, (LPCWSTR, IBaseFilter **));
TL_SDK_METHOD(IFilterGraph, ConnectDirect, HRESULT, (IPin *, IPin *, const AM_MEDIA_TYPE *));
TL_SDK_METHOD(IFilterGraph, Reconnect, HRESULT, (IPin *));
// The graph's method names the pin to disconnect, whereas IPin::Disconnect acts on the pin it is
// called on and takes nothing.
TL_SDK_METHOD(IFilterGraph, Disconnect, HRESULT, (IPin *));
TL_SDK_METHOD(IFilterGraph, SetDefaultSyncSource, HRESULT, ());
TL_SDK_BASE(IGraphBuilder, IFilterGraph);
// Takes the two pins without a media type, unlike ConnectDirect and IPin::Connect.
TL_SDK_METHOD(IGraphBuilder, Connect, HRESULT, (IPin *, IPin *));
TL_SDK_METHOD(IGraphBuilder, Render, HRESULT, (IPin *));
TL_SDK_METHOD(IGraphBuilder, RenderFile, HRESULT, (LPCWSTR, LPCWSTR));
TL_SDK_METHOD(IGraphBuilder, AddSourceFilter, HRESULT, (LPCWSTR, LPCWSTR, IBaseFilter **));
TL_SDK_METHOD(IGraphBuilder, SetLogFile, HRESULT, (DWORD_PTR));
TL_SDK_METHOD(IGraphBuilder, Abort, HRESULT, ());
TL_SDK_METHOD(IGraphBuilder, ShouldOperationContinue, HRESULT, ());
// The two event parameters are as wide as a pointer because some events carry one. With LONG they
// would lose the upper half on a 64-bit target.
TL_SDK_METHOD(IMediaEventSink, Notify, HRESULT, (LONG, LONG_PTR, LONG_PTR));

// The IDispatch methods come ahead of the interface's own in the method table, so losing this base
// would shift every slot after IUnknown.
TL_SDK_BASE(IMediaControl, IDispatch);
TL_SDK_METHOD(IMediaControl, Run, HRESULT, ());
TL_SDK_METHOD(IMediaControl, Pause, HRESULT, ());
TL_SDK_METHOD(IMediaControl, Stop, HRESULT, ());
// The timeout is a signed LONG here and a DWORD in IMediaFilter::GetState. They have equal width
// but are different types, so the two declarations can't be copied from each other.
TL_SDK_METHOD(IMediaControl, GetState, HRESULT, (LONG, OAFilterState *));
// Takes a BSTR, where IGraphBuilder::RenderFile takes plain constant strings. A BSTR carries its
// length in front of the text, so an ordinary wide string can't simply be cast to one.
TL_SDK_METHOD(IMediaControl, RenderFile, HRESULT, (BSTR));
TL_SDK_METHOD(IMediaControl, AddSourceFilter, HRESULT, (BSTR, IDispatch **));
TL_SDK_METHOD(IMediaControl, get_FilterCollection, HRESULT, (IDispatch **));
TL_SDK_METHOD(IMediaControl, get_RegFilterCollection, HRESULT, (IDispatch **));
TL_SDK_METHOD(IMediaControl, StopWhenReady, HRESULT, ());
TL_SDK_BASE(IMediaEvent, IDispatch);
TL_SDK_METHOD(IMediaEvent, GetEventHandle, HRESULT, (OAEVENT *));
// The event code and both parameters are written through pointers here and go by value into
// FreeEventParams, which needs the same three values to release what the event carried.
TL_SDK_METHOD(IMediaEvent, GetEvent, HRESULT, (LONG *, LONG_PTR *, LONG_PTR *, LONG));
TL_SDK_METHOD(IMediaEvent, WaitForCompletion, HRESULT, (LONG, LONG *));
TL_SDK_METHOD(IMediaEvent, CancelDefaultHandling, HRESULT, (LONG));
TL_SDK_METHOD(IMediaEvent, RestoreDefaultHandling, HRESULT, (LONG));
TL_SDK_METHOD(IMediaEvent, FreeEventParams, HRESULT, (LONG, LONG_PTR, LONG_PTR));
TL_SDK_BASE(IMediaEventEx, IMediaEvent);
TL_SDK_METHOD(IMediaEventEx, SetNotifyWindow, HRESULT, (OAHWND, LONG, LONG_PTR));
TL_SDK_METHOD(IMediaEventEx, SetNotifyFlags, HRESULT, (LONG));
TL_SDK_METHOD(IMediaEventEx, GetNotifyFlags, HRESULT, (LONG *));

// Registration.
TL_SDK_METHOD(IFilterMapper2, CreateCategory, HRESULT, (REFCLSID, DWORD, LPCWSTR));
TL_SDK_METHOD(IFilterMapper2, UnregisterFilter, HRESULT, (const CLSID *, LPCOLESTR, REFCLSID));
TL_SDK_METHOD(IFilterMapper2, RegisterFilter, HRESULT,
              (REFCLSID, LPCWSTR, IMoniker **, const CLSID *, LPCOLESTR, const REGFILTER2 *));
// Fifteen parameters. The groups for input and output pins have the same types in the same order
// (DWORD, GUID, medium, CLSID), so exchanging the two groups would go unnoticed here.
TL_SDK_METHOD(IFilterMapper2, EnumMatchingFilters, HRESULT,
              (IEnumMoniker **, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID *, const REGPINMEDIUM *, const CLSID *,
               BOOL, BOOL, DWORD, const GUID *, const REGPINMEDIUM *, const CLSID *));
// This older interface takes a CLSID by value, all 16 bytes, where IFilterMapper2 takes a
// reference. Mixing up the two forms would change how the arguments are passed.
TL_SDK_METHOD(IFilterMapper, RegisterFilter, HRESULT, (CLSID, LPCWSTR, DWORD));
TL_SDK_METHOD(IFilterMapper, RegisterFilterInstance, HRESULT, (CLSID, LPCWSTR, CLSID *));
// Four BOOLs in a row: the check fixes their number and place, but can't show which is which.
TL_SDK_METHOD(IFilterMapper, RegisterPin, HRESULT, (CLSID, LPCWSTR, BOOL, BOOL, BOOL, BOOL, CLSID, LPCWSTR));
TL_SDK_METHOD(IFilterMapper, RegisterPinType, HRESULT, (CLSID, LPCWSTR, CLSID, CLSID));
TL_SDK_METHOD(IFilterMapper, UnregisterFilter, HRESULT, (CLSID));
TL_SDK_METHOD(IFilterMapper, UnregisterFilterInstance, HRESULT, (CLSID));
TL_SDK_METHOD(IFilterMapper, UnregisterPin, HRESULT, (CLSID, LPCWSTR));
TL_SDK_METHOD(IFilterMapper, EnumMatchingFilters, HRESULT,
              (IEnumRegFilters **, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID, CLSID));
TL_SDK_METHOD(IEnumRegFilters, Next, HRESULT, (ULONG, REGFILTER **, ULONG *));
TL_SDK_METHOD(IAMovieSetup, Register, HRESULT, ());
TL_SDK_METHOD(IAMovieSetup, Unregister, HRESULT, ());

// Source, progress, media content and markers.
TL_SDK_METHOD(IFileSourceFilter, Load, HRESULT, (LPCOLESTR, const AM_MEDIA_TYPE *));
TL_SDK_METHOD(IFileSourceFilter, GetCurFile, HRESULT, (LPOLESTR *, AM_MEDIA_TYPE *));
TL_SDK_METHOD(IAMOpenProgress, QueryProgress, HRESULT, (LONGLONG *, LONGLONG *));
TL_SDK_METHOD(IAMOpenProgress, AbortOperation, HRESULT, ());
// Returns the flag bits directly, so there is no way to report a failure. The bits are pinned with
// the constants below.
TL_SDK_METHOD(IAMFilterMiscFlags, GetMiscFlags, ULONG, ());
TL_SDK_BASE(IAMMediaContent, IDispatch);
TL_SDK_METHOD(IAMMediaContent, get_AuthorName, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_Title, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_Rating, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_Description, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_Copyright, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_BaseURL, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_LogoURL, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_LogoIconURL, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_WatermarkURL, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_MoreInfoURL, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_MoreInfoBannerImage, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_MoreInfoBannerURL, HRESULT, (BSTR *));
TL_SDK_METHOD(IAMMediaContent, get_MoreInfoText, HRESULT, (BSTR *));
TL_SDK_BASE(IAMExtendedSeeking, IDispatch);
TL_SDK_METHOD(IAMExtendedSeeking, get_ExSeekCapabilities, HRESULT, (LONG *));
TL_SDK_METHOD(IAMExtendedSeeking, get_MarkerCount, HRESULT, (LONG *));
TL_SDK_METHOD(IAMExtendedSeeking, get_CurrentMarker, HRESULT, (LONG *));
// Marker times are doubles, not the 64-bit integers used for sample times.
TL_SDK_METHOD(IAMExtendedSeeking, GetMarkerTime, HRESULT, (LONG, double *));
TL_SDK_METHOD(IAMExtendedSeeking, GetMarkerName, HRESULT, (LONG, BSTR *));
TL_SDK_METHOD(IAMExtendedSeeking, put_PlaybackSpeed, HRESULT, (double));
TL_SDK_METHOD(IAMExtendedSeeking, get_PlaybackSpeed, HRESULT, (double *));
TL_SDK_METHOD(ISampleGrabber, SetOneShot, HRESULT, (BOOL));
TL_SDK_METHOD(ISampleGrabber, SetMediaType, HRESULT, (const AM_MEDIA_TYPE *));
TL_SDK_METHOD(ISampleGrabber, GetConnectedMediaType, HRESULT, (AM_MEDIA_TYPE *));
TL_SDK_METHOD(ISampleGrabber, SetBufferSamples, HRESULT, (BOOL));
TL_SDK_METHOD(ISampleGrabber, GetCurrentBuffer, HRESULT, (LONG *, LONG *));
TL_SDK_METHOD(ISampleGrabber, GetCurrentSample, HRESULT, (IMediaSample **));
// The LONG selects which method of ISampleGrabberCB is called: 0 for SampleCB, 1 for BufferCB.
TL_SDK_METHOD(ISampleGrabber, SetCallback, HRESULT, (ISampleGrabberCB *, LONG));
TL_SDK_METHOD(ISampleGrabberCB, SampleCB, HRESULT, (double, IMediaSample *));
TL_SDK_METHOD(ISampleGrabberCB, BufferCB, HRESULT, (double, BYTE *, LONG));

// COM faces the filter answers.
TL_SDK_METHOD(IPersist, GetClassID, HRESULT, (CLSID *));
TL_SDK_METHOD(IPropertyBag, Read, HRESULT, (LPCOLESTR, VARIANT *, IErrorLog *));
TL_SDK_METHOD(IPropertyBag, Write, HRESULT, (LPCOLESTR, VARIANT *));
// Reads several properties in one call: the count comes first, and the last two parameters are
// arrays with one value and one result for each property.
TL_SDK_METHOD(IPropertyBag2, Read, HRESULT, (ULONG, PROPBAG2 *, IErrorLog *, VARIANT *, HRESULT *));
TL_SDK_METHOD(IPropertyBag2, Write, HRESULT, (ULONG, PROPBAG2 *, VARIANT *));
TL_SDK_METHOD(IPropertyBag2, CountProperties, HRESULT, (ULONG *));
TL_SDK_METHOD(IPropertyBag2, GetPropertyInfo, HRESULT, (ULONG, ULONG, PROPBAG2 *, ULONG *));
TL_SDK_METHOD(IPropertyBag2, LoadObject, HRESULT, (LPCOLESTR, DWORD, IUnknown *, IErrorLog *));
TL_SDK_METHOD(IClassFactory, CreateInstance, HRESULT, (IUnknown *, REFIID, void **));
TL_SDK_METHOD(IClassFactory, LockServer, HRESULT, (BOOL));

// Layouts. Widths of the Win32 types themselves.
static_assert(sizeof(GUID) == 16);
// LONG and DWORD must stay at 4 bytes on every target. On 64-bit Linux a plain long has 8, so they
// can't be declared with it there.
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4);
// BOOL is a 4-byte integer and not the C++ bool. A one-byte type would change both the signatures
// above and the structures that contain it.
static_assert(sizeof(LONGLONG) == 8 && sizeof(REFERENCE_TIME) == 8 && sizeof(BOOL) == 4);
static_assert(sizeof(LONG_PTR) == sizeof(void *) && sizeof(DWORD_PTR) == sizeof(void *));

// Format blocks are byte-packed wire layouts.
static_assert(sizeof(WAVEFORMATEX) == 18);
// These offsets would also hold with natural alignment. It is the size of 18 that proves the
// packing: the DWORD fields would otherwise round it up to 20.
static_assert(offsetof(WAVEFORMATEX, wFormatTag) == 0 && offsetof(WAVEFORMATEX, nChannels) == 2 &&
              offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 && offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 &&
              offsetof(WAVEFORMATEX, nBlockAlign) == 12 && offsetof(WAVEFORMATEX, wBitsPerSample) == 14 &&
              offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
// Samples follows directly on the 18-byte base, so the base must not be padded. The sum is 18 + 2
// + 4 + 16 = 40, the size checked above.
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18 && offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20 &&
              offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
// Two RECTs of 16 bytes and two DWORDs put AvgTimePerFrame at 40. Its 8 bytes put the bitmap
// header at 48, and the header's own 40 bytes give 88.
static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40 &&
              offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// AM_MEDIA_TYPE in SDK field order, naturally aligned (the pointers move with
// the target's pointer width).
constexpr std::size_t PointerAligned(std::size_t offset)
{
    // Rounds up to the next multiple of the pointer alignment by integer division. For 60 with
    // 8-byte pointers: 67 / 8 = 8, times 8 = 64. With 4-byte pointers: 63 / 4 = 15, times 4 = 60,
    // unchanged.
    return (offset + alignof(void *) - 1) / alignof(void *) * alignof(void *);
}
// Two GUIDs fill the first 32 bytes and three 4-byte fields follow, so formattype starts at 44 and
// ends at 60. None of this depends on the pointer width, which is why plain numbers are enough.
static_assert(offsetof(AM_MEDIA_TYPE, majortype) == 0 && offsetof(AM_MEDIA_TYPE, subtype) == 16 &&
              offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32 && offsetof(AM_MEDIA_TYPE, bTemporalCompression) == 36 &&
              offsetof(AM_MEDIA_TYPE, lSampleSize) == 40 && offsetof(AM_MEDIA_TYPE, formattype) == 44);
// With 8-byte pointers pUnk is at 64, cbFormat at 72, and pbFormat moves from 76 to 80. With
// 4-byte pointers they are at 60, 64 and 68, without any gap.
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == PointerAligned(60) &&
              offsetof(AM_MEDIA_TYPE, cbFormat) == PointerAligned(60) + sizeof(void *) &&
              offsetof(AM_MEDIA_TYPE, pbFormat) == PointerAligned(PointerAligned(60) + sizeof(void *) + 4));
// 4 + 4 + 8 + 8 bytes without padding. This relies on the enum in Type taking 4 bytes, which is
// checked with its constants below.
static_assert(sizeof(Quality) == 24 && offsetof(Quality, Type) == 0 && offsetof(Quality, Proportion) == 4 &&
              offsetof(Quality, Late) == 8 && offsetof(Quality, TimeStamp) == 16);
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16 && offsetof(ALLOCATOR_PROPERTIES, cbPrefix) == 12);
// cPins and cPins2 share one place, as do rgPins and rgPins2: they are two views of one union. The
// array pointer is at 16 with 8-byte pointers and at 12 with 4-byte ones.
static_assert(offsetof(REGFILTER2, cPins) == 8 && offsetof(REGFILTER2, cPins2) == 8 &&
              offsetof(REGFILTER2, rgPins) == PointerAligned(12) &&
              offsetof(REGFILTER2, rgPins) == offsetof(REGFILTER2, rgPins2));
// Dividing by the size of WCHAR gives a length in characters, so the check holds whether WCHAR has
// 2 or 4 bytes. The 128 includes room for the terminator.
static_assert(sizeof(PIN_INFO::achName) / sizeof(WCHAR) == MAX_PIN_NAME && MAX_PIN_NAME == 128);
static_assert(sizeof(FILTER_INFO::achName) / sizeof(WCHAR) == MAX_FILTER_NAME && MAX_FILTER_NAME == 128);

// Constants with their SDK values.
static_assert(State_Stopped == 0 && State_Paused == 1 && State_Running == 2);
static_assert(PINDIR_INPUT == 0 && PINDIR_OUTPUT == 1);
static_assert(Famine == 0 && Flood == 1 && sizeof(QualityMessageType) == 4);
// The lowest two bits are a mode from 0 to 3, not separate flags: incremental (3) has the bits of
// both absolute and relative. Code must apply the mask before it compares. For example, 9 is
// absolute positioning plus ReturnTime, since 9 & 3 = 1 and the rest is 8.
static_assert(AM_SEEKING_NoPositioning == 0 && AM_SEEKING_AbsolutePositioning == 1 &&
              AM_SEEKING_RelativePositioning == 2 && AM_SEEKING_IncrementalPositioning == 3 &&
              AM_SEEKING_PositioningBitsMask == 3 && AM_SEEKING_SeekToKeyFrame == 4 && AM_SEEKING_ReturnTime == 8 &&
              AM_SEEKING_Segment == 0x10 && AM_SEEKING_NoFlush == 0x20);
// Here each value is a bit of its own, so capabilities combine with OR and are tested with AND.
// Absolute seeking together with a known duration is 0x21.
static_assert(AM_SEEKING_CanSeekAbsolute == 1 && AM_SEEKING_CanSeekForwards == 2 && AM_SEEKING_CanSeekBackwards == 4 &&
              AM_SEEKING_CanGetCurrentPos == 8 && AM_SEEKING_CanGetStopPos == 0x10 &&
              AM_SEEKING_CanGetDuration == 0x20 && AM_SEEKING_CanPlayBackwards == 0x40 &&
              AM_SEEKING_CanDoSegments == 0x80 && AM_SEEKING_Source == 0x100);
static_assert(AM_EXSEEK_CANSEEK == 1 && AM_EXSEEK_CANSCAN == 2 && AM_EXSEEK_MARKERSEEK == 4 &&
              AM_EXSEEK_SCANWITHOUTCLOCK == 8 && AM_EXSEEK_NOSTANDARDREPAINT == 16 && AM_EXSEEK_BUFFERING == 32 &&
              AM_EXSEEK_SENDS_VIDEOFRAMEREADY == 64);
static_assert(AM_GBF_PREVFRAMESKIPPED == 1 && AM_GBF_NOTASYNCPOINT == 2 && AM_GBF_NOWAIT == 4 &&
              AM_GBF_NODDSURFACELOCK == 8);
// Merits are ranks to be compared by size, not flags. Note that both compressor merits lie below
// MERIT_DO_NOT_USE, and the hardware one is just 0x50 above the software one.
static_assert(MERIT_PREFERRED == 0x800000 && MERIT_NORMAL == 0x600000 && MERIT_UNLIKELY == 0x400000 &&
              MERIT_DO_NOT_USE == 0x200000 && MERIT_SW_COMPRESSOR == 0x100000 && MERIT_HW_COMPRESSOR == 0x100050);
static_assert(REG_PINFLAG_B_ZERO == 1 && REG_PINFLAG_B_RENDERER == 2 && REG_PINFLAG_B_MANY == 4 &&
              REG_PINFLAG_B_OUTPUT == 8);
static_assert(AM_FILTER_MISC_FLAGS_IS_RENDERER == 1 && AM_FILTER_MISC_FLAGS_IS_SOURCE == 2);
// Event codes are whole numbers to be compared for equality. 0x03 is an event of its own and not
// the combination of 0x01 and 0x02.
static_assert(EC_COMPLETE == 0x01 && EC_USERABORT == 0x02 && EC_ERRORABORT == 0x03 && EC_STREAM_ERROR_STOPPED == 0x06 &&
              EC_STREAM_ERROR_STILLPLAYING == 0x07 && EC_ERROR_STILLPLAYING == 0x08 && EC_PAUSED == 0x0E &&
              EC_CLOCK_CHANGED == 0x0D && EC_END_OF_SEGMENT == 0x1C && EC_SEGMENT_STARTED == 0x1D &&
              EC_LENGTH_CHANGED == 0x1E && EC_USER == 0x8000);
// OATRUE has all bits set and is not equal to TRUE, which is 1. A test against TRUE would miss it;
// a test against zero works for both.
static_assert(OATRUE == -1 && OAFALSE == 0);
// 0xFFFE is the largest of these and still fits the 16-bit wFormatTag, provided the field is read
// as unsigned.
static_assert(WAVE_FORMAT_PCM == 1 && WAVE_FORMAT_IEEE_FLOAT == 3 && WAVE_FORMAT_EXTENSIBLE == 0xFFFE);
// One bit for each speaker, with a gap between 0x20 and 0x100. Six channels with back speakers
// give the mask 0x3F; with side speakers in their place it is 0x60F.
static_assert(SPEAKER_FRONT_LEFT == 0x1 && SPEAKER_FRONT_RIGHT == 0x2 && SPEAKER_FRONT_CENTER == 0x4 &&
              SPEAKER_LOW_FREQUENCY == 0x8 && SPEAKER_BACK_LEFT == 0x10 && SPEAKER_BACK_RIGHT == 0x20 &&
              SPEAKER_BACK_CENTER == 0x100 && SPEAKER_SIDE_LEFT == 0x200 && SPEAKER_SIDE_RIGHT == 0x400);

// HRESULT values the system returns or tests for.
static_assert(S_OK == 0 && S_FALSE == 1);
// The literals are too large for a signed 32-bit integer and are therefore unsigned. The cast
// turns them into the negative HRESULT values that FAILED looks for. E_OUTOFMEMORY and
// E_INVALIDARG are wrapped Win32 errors: 0x8007 in front, then the codes 14 and 87.
static_assert(E_NOTIMPL == (HRESULT)0x80004001 && E_NOINTERFACE == (HRESULT)0x80004002 &&
              E_POINTER == (HRESULT)0x80004003 && E_ABORT == (HRESULT)0x80004004 && E_FAIL == (HRESULT)0x80004005 &&
              E_UNEXPECTED == (HRESULT)0x8000FFFF && E_OUTOFMEMORY == (HRESULT)0x8007000E &&
              E_INVALIDARG == (HRESULT)0x80070057);
static_assert(CLASS_E_NOAGGREGATION == (HRESULT)0x80040110 && CLASS_E_CLASSNOTAVAILABLE == (HRESULT)0x80040111);
// VFW_S_NO_MORE_ITEMS is the odd one out: its top bit is clear, so it is a success code, and a
// loop that stops on FAILED alone would not notice it.
static_assert(VFW_E_NOT_CONNECTED == (HRESULT)0x80040209 && VFW_E_NOT_STOPPED == (HRESULT)0x80040224 &&
              VFW_E_NOT_COMMITTED == (HRESULT)0x80040211 && VFW_E_ALREADY_CONNECTED == (HRESULT)0x80040204 &&
              VFW_E_TYPE_NOT_ACCEPTED == (HRESULT)0x8004022A && VFW_S_NO_MORE_ITEMS == (HRESULT)0x00040103 &&
              VFW_E_ENUM_OUT_OF_SYNC == (HRESULT)0x80040203 && VFW_E_NO_ALLOCATOR == (HRESULT)0x8004020A);
// Checks the conversion and not just a number: error 2 gets the failure bit and facility 7, which
// gives 0x80070002.
static_assert(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) == (HRESULT)0x80070002);

// GUIDs the system names, with the SDK's values.
struct SdkGuid {
    // Points at the GUID object itself, so using the table requires that each GUID named in it is
    // defined somewhere in the program. The table does not own it.
    const GUID *guid;
    // The identifier as written in the table, produced by the macro, so a failed comparison can
    // say which GUID is wrong.
    const char *name;
    // The expected value with braces and upper-case digits, 38 characters in all. It is
    // independent of the object that guid points at, so comparing the two is a real test.
    const char *text;
};

// clang-format would take the braces of the macro for a block.
// clang-format off
#define TL_SDK_GUID(name, text) SdkGuid{&name, #name, text}
// clang-format on
inline const SdkGuid kSdkGuids[] = {
    TL_SDK_GUID(IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"),
    TL_SDK_GUID(IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"),
    TL_SDK_GUID(IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"),
    TL_SDK_GUID(IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"),
    TL_SDK_GUID(IID_IPropertyBag, "{55272A00-42CB-11CE-8135-00AA004BB851}"),
    TL_SDK_GUID(IID_IPropertyBag2, "{22F55882-280B-11D0-A8A9-00A0C90C2004}"),
    TL_SDK_GUID(IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IMediaFilter, "{56A86899-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IReferenceClock, "{56A86897-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IEnumPins, "{56A86892-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IQualityControl, "{56A868A5-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IEnumMediaTypes, "{89C31040-846B-11CE-97D3-00AA0055595A}"),
    TL_SDK_GUID(IID_IEnumFilters, "{56A86893-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IMemInputPin, "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IMemAllocator, "{56A8689C-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IMemAllocatorCallbackTemp, "{379A0CF0-C1DE-11D2-ABF5-00A0C905F375}"),
    TL_SDK_GUID(IID_IMediaSample, "{56A8689A-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IAsyncReader, "{56A868AA-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}"),
    TL_SDK_GUID(IID_IFilterGraph, "{56A8689F-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IGraphBuilder, "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IMediaEventSink, "{56A868A2-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IMediaControl, "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IMediaEvent, "{56A868B6-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IMediaEventEx, "{56A868C0-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IFilterMapper, "{56A868A3-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IFilterMapper2, "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}"),
    TL_SDK_GUID(IID_IAMovieSetup, "{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}"),
    TL_SDK_GUID(IID_IAMOpenProgress, "{8E1C39A1-DE53-11CF-AA63-0080C744528D}"),
    TL_SDK_GUID(IID_IAMMediaContent, "{FA2AA8F4-8B62-11D0-A520-000000000000}"),
    TL_SDK_GUID(IID_IAMExtendedSeeking, "{FA2AA8F9-8B62-11D0-A520-000000000000}"),
    TL_SDK_GUID(IID_IFileSourceFilter, "{56A868A6-0AD4-11CE-B03A-0020AF0BA770}"),
    TL_SDK_GUID(IID_IAMFilterMiscFlags, "{2DD74950-A890-11D1-ABE8-00A0C905F375}"),
    TL_SDK_GUID(IID_ISampleGrabber, "{6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}"),
    TL_SDK_GUID(IID_ISampleGrabberCB, "{0579154A-2B53-4994-B0D0-E773148EFF85}"),
    TL_SDK_GUID(CLSID_FilterGraph, "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"),
    TL_SDK_GUID(CLSID_FilterMapper, "{E436EBB2-524F-11CE-9F53-0020AF0BA770}"),
    TL_SDK_GUID(CLSID_FilterMapper2, "{CDA42200-BD88-11D0-BD4E-00A0C911CE86}"),
    TL_SDK_GUID(CLSID_MemoryAllocator, "{1E651CC0-B199-11D0-8212-00C04FC32C45}"),
    TL_SDK_GUID(CLSID_AsyncReader, "{E436EBB5-524F-11CE-9F53-0020AF0BA770}"),
    TL_SDK_GUID(CLSID_LegacyAmFilterCategory, "{083863F1-70DE-11D0-BD40-00A0C911CE86}"),
    TL_SDK_GUID(CLSID_SampleGrabber, "{C1F400A0-3F08-11D3-9F0B-006008039E37}"),
    TL_SDK_GUID(CLSID_NullRenderer, "{C1F400A4-3F08-11D3-9F0B-006008039E37}"),
    TL_SDK_GUID(CLSID_InternalScriptCommandRenderer, "{48025243-2D39-11CE-875D-00608CB78066}"),
    TL_SDK_GUID(MEDIATYPE_Stream, "{E436EB83-524F-11CE-9F53-0020AF0BA770}"),
    TL_SDK_GUID(MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"),
    TL_SDK_GUID(MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"),
    TL_SDK_GUID(MEDIATYPE_Text, "{73747874-0000-0010-8000-00AA00389B71}"),
    TL_SDK_GUID(MEDIATYPE_ScriptCommand, "{73636D64-0000-0010-8000-00AA00389B71}"),
    TL_SDK_GUID(MEDIASUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"),
    TL_SDK_GUID(MEDIASUBTYPE_DVD_SUBPICTURE, "{E06D802D-DB46-11CF-B4D1-00805F6CBBEA}"),
    TL_SDK_GUID(MEDIASUBTYPE_NULL, "{00000000-0000-0000-0000-000000000000}"),
    TL_SDK_GUID(KSDATAFORMAT_SUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"),
    TL_SDK_GUID(FORMAT_WaveFormatEx, "{05589F81-C356-11CE-BF01-00AA0055595A}"),
    TL_SDK_GUID(FORMAT_VideoInfo, "{05589F80-C356-11CE-BF01-00AA0055595A}"),
    TL_SDK_GUID(FORMAT_None, "{0F6417D6-C318-11D0-A43F-00A0C9223196}"),
    TL_SDK_GUID(TIME_FORMAT_NONE, "{00000000-0000-0000-0000-000000000000}"),
    TL_SDK_GUID(TIME_FORMAT_MEDIA_TIME, "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"),
    TL_SDK_GUID(TIME_FORMAT_SAMPLE, "{7B785572-8C82-11CF-BC0C-00AA00AC74F6}"),
    TL_SDK_GUID(TIME_FORMAT_BYTE, "{7B785571-8C82-11CF-BC0C-00AA00AC74F6}"),
    TL_SDK_GUID(GUID_NULL, "{00000000-0000-0000-0000-000000000000}"),
    TL_SDK_GUID(IID_NULL, "{00000000-0000-0000-0000-000000000000}"),
    TL_SDK_GUID(CLSID_NULL, "{00000000-0000-0000-0000-000000000000}"),
};
#undef TL_SDK_GUID

}  // namespace tl_sdk_contract
