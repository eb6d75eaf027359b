// ICorvaneParam: the host player's private interface to the filter, with its
// numbered parameters, the log sink's registration and the host's abort
// callback. The filter also asks the host's own "Corvane Source" filter for
// this interface (with the source's own numbering, below).
#pragma once

#include "tessaline/sdk.h"

// {1CDA896F-7DD8-4A20-B57E-D22B72D38F0C}
DEFINE_GUID(IID_ICorvaneParam, 0x1cda896f, 0x7dd8, 0x4a20, 0xb5, 0x7e, 0xd2, 0x2b, 0x72, 0xd3, 0x8f, 0x0c);

// The host's log sink: receives each composed line (null-terminated, valid
// only during the call, no line break) and the context given at
// registration. It may be entered from several threads at once.
typedef void(STDMETHODCALLTYPE *LOGCALLBACK)(LPCWSTR line, LONG_PTR context);

// The host's abort callback, set as parameters PARAM_ABORT_CALLBACK (its
// address) and PARAM_ABORT_CONTEXT: a plain C function (the C calling
// convention on every platform) taking the context value and the stop flag.
// The filter calls it before it interrupts its worker for a stop or a seek;
// a null address or a context of 0 turns it off.
// Its address travels in a signed 32-bit value, so only a 32-bit module can
// call it; a 64-bit module refuses the parameter.
typedef void (*ABORT_CALLBACK)(LONG context, BOOL bStop);

// The filter's parameter ids (GetParam and SetParam). Ids 120 to 127 and 130,
// and every id outside 101 to 131, are not handled.
enum CorvaneParamId : DWORD {
    PARAM_BUFFER_ENTER_COUNT = 101,  // empty passes before buffering starts
    PARAM_BUFFER_LEAVE_COUNT = 102,  // packets to queue before buffering stops
    PARAM_BUFFER_MIN_PACKETS = 103,
    PARAM_BUFFERED_TIME = 104,  // read only: ms of the last packet queued on the buffering pin
    PARAM_ABORTED = 105,        // any SetParam sets it; each worker cycle clears it
    PARAM_HOST_VALUE_106 = 106,
    PARAM_SEEK_BUFFER_DELAY = 107,  // ms, 1000 by default
    PARAM_CUSTOM_DURATION = 108,    // applied at the next input connection; -1: none
    PARAM_VIDEO_PACKETS = 109,      // read only: packets delivered, per kind of pin
    PARAM_AUDIO_PACKETS = 110,
    PARAM_SUBTITLE_PACKETS = 111,
    PARAM_LAST_VIDEO_TIME = 112,  // read only: ms
    PARAM_START = 113,            // read only: the segment start in ms
    PARAM_HOST_VALUE_114 = 114,   // keeps only 0 to 4
    PARAM_HOST_VALUE_115 = 115,
    PARAM_HOST_VALUE_116 = 116,  // read only: the last value set as 115
    PARAM_ABORT_CALLBACK = 117,  // an ABORT_CALLBACK's address
    PARAM_ABORT_CONTEXT = 118,
    PARAM_HOST_VALUE_119 = 119,
    PARAM_MEMORY_SEEK = 128,         // SetParam: a memory seek to a position in ms
    PARAM_MEMORY_SEEK_OFFSET = 129,  // read only: GetParam writes two values, low half first
    PARAM_STOP = 131,                // the stop position in ms; setting it makes no seek
};

// The parameter id the filter sets (to 1) on the host's "Corvane Source" to
// clear its abort state, at the start of every worker cycle.
enum CorvaneSourceParamId : DWORD {
    SOURCE_PARAM_CLEAR_ABORT = 16,
};

// The host player's numbered parameters. GetParam and SetParam return 1 when
// the id is handled, 0 otherwise (not HRESULTs); GetParam with a null value
// pointer returns 0. SetLogCallback registers the module's one log sink: the
// first registration with a non-null callback stays for the life of the
// module, later ones are ignored.
DECLARE_INTERFACE_(ICorvaneParam, IUnknown)
{
    STDMETHOD_(LONG, GetParam)(DWORD id, LONG * value) PURE;
    STDMETHOD_(LONG, SetParam)(DWORD id, LONG value) PURE;
    STDMETHOD_(void, SetLogCallback)(LOGCALLBACK callback, LONG_PTR context) PURE;
};
