// Windows only: what the mingw-w64 SDK headers lack that the system uses,
// with the same names and values as the Linux declarations in
// include/tessaline/platform.
// Each piece steps aside where a header already provides it.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <strmif.h>
#include <qnetwork.h>
#include <qedit.h>

// Defines a GUID in every translation unit that includes this header; the
// linker keeps one copy. Used for GUIDs that no mingw-w64 import library
// defines.
#define TL_SELECTANY_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    EXTERN_C const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// Chapter markers and extended seeking capabilities (qnetwork.h lacks them).
#ifndef __IAMExtendedSeeking_INTERFACE_DEFINED__
#define __IAMExtendedSeeking_INTERFACE_DEFINED__
enum AMExtendedSeekingCapabilities {
    AM_EXSEEK_CANSEEK = 1,
    AM_EXSEEK_CANSCAN = 2,
    AM_EXSEEK_MARKERSEEK = 4,
    AM_EXSEEK_SCANWITHOUTCLOCK = 8,
    AM_EXSEEK_NOSTANDARDREPAINT = 16,
    AM_EXSEEK_BUFFERING = 32,
    AM_EXSEEK_SENDS_VIDEOFRAMEREADY = 64
};

TL_SELECTANY_GUID(IID_IAMExtendedSeeking, 0xfa2aa8f9, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);

interface IAMExtendedSeeking : public IDispatch {
    STDMETHOD(get_ExSeekCapabilities)(LONG *capabilities) PURE;
    STDMETHOD(get_MarkerCount)(LONG *markerCount) PURE;
    STDMETHOD(get_CurrentMarker)(LONG *currentMarker) PURE;
    STDMETHOD(GetMarkerTime)(LONG markerNumber, double *markerTime) PURE;
    STDMETHOD(GetMarkerName)(LONG markerNumber, BSTR *markerName) PURE;
    STDMETHOD(put_PlaybackSpeed)(double speed) PURE;
    STDMETHOD(get_PlaybackSpeed)(double *speed) PURE;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IAMExtendedSeeking, 0xfa2aa8f9, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)
#endif
#endif

// qnetwork.h declares IID_IAMMediaContent but no import library defines it.
// Under INITGUID the header itself has already defined it.
#ifndef INITGUID
TL_SELECTANY_GUID(IID_IAMMediaContent, 0xfa2aa8f4, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
#endif

// Defined in libstrmiids, but qedit.h does not declare them.
EXTERN_C const CLSID CLSID_SampleGrabber;
EXTERN_C const CLSID CLSID_NullRenderer;

// The graph's internal script command renderer; the SDK headers give it no name.
TL_SELECTANY_GUID(CLSID_InternalScriptCommandRenderer, 0x48025243, 0x2d39, 0x11ce, 0x87, 0x5d, 0x00, 0x60, 0x8c, 0xb7,
                  0x80, 0x66);
