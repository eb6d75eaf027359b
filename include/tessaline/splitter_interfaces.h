// The splitter framework's own COM interfaces that a host meets: those the
// filter and its output pins answer (IKeyFrameInfo, ITimePosition,
// IBufferInfo, IBitRateInfo) and those it asks of a host's byte source
// (ISyncReader, IFileHandle) and of a downstream stream switcher
// (ISwitcherInputPin). Their identifiers are fixed GUIDs of this project.
#pragma once

#include "tessaline/sdk.h"

// {6D5A1CBB-6F6E-4985-95F8-BF3907A8A8DB}
DEFINE_GUID(IID_ISyncReader, 0x6d5a1cbb, 0x6f6e, 0x4985, 0x95, 0xf8, 0xbf, 0x39, 0x07, 0xa8, 0xa8, 0xdb);
// {05B3DD45-45F5-489F-97D2-761CFB0ACC42}
DEFINE_GUID(IID_IFileHandle, 0x05b3dd45, 0x45f5, 0x489f, 0x97, 0xd2, 0x76, 0x1c, 0xfb, 0x0a, 0xcc, 0x42);
// {236891D7-CEE3-4835-ACDD-2F993FE615D6}
DEFINE_GUID(IID_IKeyFrameInfo, 0x236891d7, 0xcee3, 0x4835, 0xac, 0xdd, 0x2f, 0x99, 0x3f, 0xe6, 0x15, 0xd6);
// {73235B00-CB60-416D-93B6-68C773978FAB}
DEFINE_GUID(IID_ITimePosition, 0x73235b00, 0xcb60, 0x416d, 0x93, 0xb6, 0x68, 0xc7, 0x73, 0x97, 0x8f, 0xab);
// {357421F6-0EF6-4FB0-BAC7-260FA4E5B50F}
DEFINE_GUID(IID_IBufferInfo, 0x357421f6, 0x0ef6, 0x4fb0, 0xba, 0xc7, 0x26, 0x0f, 0xa4, 0xe5, 0xb5, 0x0f);
// {22E437D8-362E-49EF-9FCE-AC7761DDD9EE}
DEFINE_GUID(IID_IBitRateInfo, 0x22e437d8, 0x362e, 0x49ef, 0x9f, 0xce, 0xac, 0x77, 0x61, 0xdd, 0xd9, 0xee);
// {B0F40A6B-FC1B-49F2-BC50-F426C995841D}
DEFINE_GUID(IID_ISwitcherInputPin, 0xb0f40a6b, 0xfc1b, 0x49f2, 0xbc, 0x50, 0xf4, 0x26, 0xc9, 0x95, 0x84, 0x1d);

// A byte source that can be told the reading thread's command event.
DECLARE_INTERFACE_(ISyncReader, IUnknown)
{
    STDMETHOD_(void, SetCancelEvent)(HANDLE event) PURE;
    STDMETHOD_(BOOL, HasOsError)() PURE;
    STDMETHOD_(void, ClearOsError)() PURE;
    STDMETHOD_(void, SetTimeOffsetTarget)(REFERENCE_TIME * target) PURE;
};

// Which file a byte source is reading.
DECLARE_INTERFACE_(IFileHandle, IUnknown)
{
    STDMETHOD_(HANDLE, GetHandle)() PURE;
    STDMETHOD_(LPCWSTR, GetCurrentFileName)() PURE;
};

DECLARE_INTERFACE_(IKeyFrameInfo, IUnknown)
{
    STDMETHOD(GetKeyFrameCount)(UINT * count) PURE;
    STDMETHOD(GetKeyFrames)(const GUID *timeFormat, REFERENCE_TIME *times, UINT *count) PURE;
};

// Nothing in the system calls these; both answer 0.
DECLARE_INTERFACE_(ITimePosition, IUnknown)
{
    STDMETHOD_(LONG, ResetTimePosition)() PURE;
    STDMETHOD_(LONG, SetTimePosition)(REFERENCE_TIME position, DWORD flags) PURE;
};

DECLARE_INTERFACE_(IBufferInfo, IUnknown)
{
    STDMETHOD_(int, CountQueues)() PURE;
    STDMETHOD(GetQueueStatus)(int index, int *packets, int *bytes) PURE;
    STDMETHOD_(int, GetDeliveryPriority)() PURE;
};

DECLARE_INTERFACE_(IBitRateInfo, IUnknown)
{
    STDMETHOD_(DWORD, CurrentBitRate)() PURE;
    STDMETHOD_(DWORD, AverageBitRate)() PURE;
};

// A stream switcher's input pin, which may report itself inactive.
DECLARE_INTERFACE_(ISwitcherInputPin, IUnknown) { STDMETHOD_(BOOL, IsActive)() PURE; };
