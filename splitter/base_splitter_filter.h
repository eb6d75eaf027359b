// CBaseSplitterFilter: the generic splitter filter. It reads a byte stream
// from an upstream IAsyncReader through its input pin (or, in a derived filter
// that removed that pin, from a file it opens itself), lets a format build
// output pins keyed by track number, runs a worker thread that drives the
// format hooks and routes packets to the pins' queues, seeks by time, talks
// to the host player through ICorvaneParam and presents metadata.
//
// Locks: the filter lock (this object's CCritSec, also the base filter's
// state lock) is always taken before m_csTrackPins and before any queue
// lock. Stop and SetPositionsInternal hold the filter lock while they wait
// for the worker; the worker never takes it. Members read or written
// without a lock by several threads are SharedAtomic (shared_atomic.h),
// here and in the output pin: every access is spelled out, .load() and
// .store() for plain reads and writes, the operation itself (++, exchange,
// compare_exchange_strong) for a read-modify-write, and a bare read or
// assignment of one does not compile. A member of a plain type is one that
// one thread owns or that a lock guards.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "metadata/chapter_bag.h"
#include "metadata/property_bag.h"
#include "metadata/resource_bag.h"
#include "platform/base/am_event.h"
#include "platform/base/am_thread.h"
#include "platform/base/base_filter.h"
#include "platform/base/com_ptr.h"
#include "platform/base/crit_sec.h"
#include "platform/sdk.h"
#include "source/file_part.h"
#include "splitter/corvane_param.h"
#include "splitter/packet.h"
#include "splitter/shared_atomic.h"
#include "tessaline/splitter_interfaces.h"

class CBaseSplitterInputPin;
class CBaseSplitterOutputPin;

// Worker commands.
enum : DWORD { CMD_EXIT = 0, CMD_SEEK = 1 };

class CBaseSplitterFilter : public CBaseFilter,
                            public CCorvaneParam,
                            public CCritSec,
                            public IDSMPropertyBagImpl,
                            public IDSMResourceBagImpl,
                            public IDSMChapterBagImpl,
                            public CAMThread,
                            public IMediaSeeking,
                            public IAMOpenProgress,
                            public IAMMediaContent,
                            public IAMExtendedSeeking,
                            public IKeyFrameInfo,
                            public ITimePosition,
                            public IBufferInfo,
                            public IFileSourceFilter {
    friend class CBaseSplitterInputPin;
    friend class CBaseSplitterOutputPin;

public:
    CBaseSplitterFilter(LPCWSTR name, LPUNKNOWN outer, HRESULT *phr, REFCLSID clsid);
    ~CBaseSplitterFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // CBaseFilter
    int GetPinCount() override;
    CBasePin *GetPin(int n) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // The framework's own virtual operations, in order.
    virtual HRESULT RemoveOutputs();
    virtual HRESULT BuildOutputs(IAsyncReader *reader) = 0;
    virtual LPCWSTR GetPartFileName(IAsyncReader *reader);
    virtual bool DemuxStart() = 0;
    virtual void DemuxSeek(REFERENCE_TIME rt) = 0;
    virtual bool DemuxRun() = 0;
    virtual bool GetFileParts(LPCWSTR path, std::list<FilePart> &parts);
    virtual bool GetFileChapters(LPCWSTR path, const std::list<FilePart> &parts, std::list<FileChapterMark> &marks);
    virtual HRESULT SetPositionsInternal(void *caller, LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                         DWORD dwStopFlags);
    virtual BOOL ShouldDeliverEndOfStream();
    virtual void UpdateEchoValue();

    // The reader the current outputs were built from (no reference: the
    // input pin holds one while connected). Null before a successful
    // BuildOutputs and from RemoveOutputs on, so a format that reads through
    // it never outlives the connection. Connections change only while the
    // filter is stopped, when the worker does not run.
    IAsyncReader *OutputsReader() const { return m_pOutputsReader.load(); }

    // Output pins: ownership passes to the filter.
    HRESULT RegisterOutputPin(DWORD track, std::unique_ptr<CBaseSplitterOutputPin> pin);
    // Called by the input pin when its connection completes.
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin *pin);

    // Worker side: a format hands each packet here from inside DemuxRun.
    HRESULT DeliverPacket(std::unique_ptr<Packet> packet);
    // Filter-level flush, used by Stop and SetPositionsInternal.
    void DeliverBeginFlush();
    void DeliverEndFlush();

    // Queue-pressure queries over m_ActivePins (asked by EnqueuePacket on the worker).
    bool IsAnyPinDry();
    bool IsAnyPinHungry();
    bool IsOutOfSync();

    // Host cooperation.
    void Abort(BOOL bStop);
    void ClearSourceAbort();

    // ICorvaneParam (SetLogCallback comes from CCorvaneParam).
    STDMETHODIMP_(LONG) GetParam(DWORD id, LONG *value) override;
    STDMETHODIMP_(LONG) SetParam(DWORD id, LONG value) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD *pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD *pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID *pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG *pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG *pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                   const GUID *pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double *pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG *pllPreroll) override;

    // IAMOpenProgress
    STDMETHODIMP QueryProgress(LONGLONG *pllTotal, LONGLONG *pllCurrent) override;
    STDMETHODIMP AbortOperation() override;

    // IDispatch (both dual interfaces below): no automation.
    STDMETHODIMP GetTypeInfoCount(UINT *pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo **pptinfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid, DISPID *rgdispid) override;
    STDMETHODIMP Invoke(DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS *pdispparams,
                        VARIANT *pvarResult, EXCEPINFO *pexcepinfo, UINT *puArgErr) override;

    // IAMMediaContent
    STDMETHODIMP get_AuthorName(BSTR *pbstrAuthorName) override;
    STDMETHODIMP get_Title(BSTR *pbstrTitle) override;
    STDMETHODIMP get_Rating(BSTR *pbstrRating) override;
    STDMETHODIMP get_Description(BSTR *pbstrDescription) override;
    STDMETHODIMP get_Copyright(BSTR *pbstrCopyright) override;
    STDMETHODIMP get_BaseURL(BSTR *pbstrBaseURL) override;
    STDMETHODIMP get_LogoURL(BSTR *pbstrLogoURL) override;
    STDMETHODIMP get_LogoIconURL(BSTR *pbstrLogoURL) override;
    STDMETHODIMP get_WatermarkURL(BSTR *pbstrWatermarkURL) override;
    STDMETHODIMP get_MoreInfoURL(BSTR *pbstrMoreInfoURL) override;
    STDMETHODIMP get_MoreInfoBannerImage(BSTR *pbstrMoreInfoBannerImage) override;
    STDMETHODIMP get_MoreInfoBannerURL(BSTR *pbstrMoreInfoBannerURL) override;
    STDMETHODIMP get_MoreInfoText(BSTR *pbstrMoreInfoText) override;

    // IAMExtendedSeeking
    STDMETHODIMP get_ExSeekCapabilities(LONG *pExCapabilities) override;
    STDMETHODIMP get_MarkerCount(LONG *pMarkerCount) override;
    STDMETHODIMP get_CurrentMarker(LONG *pCurrentMarker) override;
    STDMETHODIMP GetMarkerTime(LONG MarkerNum, double *pMarkerTime) override;
    STDMETHODIMP GetMarkerName(LONG MarkerNum, BSTR *pbstrMarkerName) override;
    STDMETHODIMP put_PlaybackSpeed(double Speed) override;
    STDMETHODIMP get_PlaybackSpeed(double *pSpeed) override;

    // IKeyFrameInfo
    STDMETHODIMP GetKeyFrameCount(UINT *count) override;
    STDMETHODIMP GetKeyFrames(const GUID *timeFormat, REFERENCE_TIME *times, UINT *count) override;

    // ITimePosition
    STDMETHODIMP_(LONG) ResetTimePosition() override;
    STDMETHODIMP_(LONG) SetTimePosition(REFERENCE_TIME position, DWORD flags) override;

    // IBufferInfo
    STDMETHODIMP_(int) CountQueues() override;
    STDMETHODIMP GetQueueStatus(int index, int *packets, int *bytes) override;
    STDMETHODIMP_(int) GetDeliveryPriority() override;

    // IFileSourceFilter (source/base_splitter_filter_file_source.cpp): answered
    // only by a filter without an input pin.
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR *fileName, AM_MEDIA_TYPE *mt) override;

protected:
    // For a filter that opens its files itself: destroys the input pin, which
    // must not be connected (VFW_E_ALREADY_CONNECTED). Called from the derived
    // constructor; from then on the filter answers IFileSourceFilter.
    HRESULT RemoveInputPin();
    // When the host set a custom duration, it becomes the duration and the stop
    // positions (after the outputs are built, by either way of opening).
    void ApplyCustomDuration();

    // CAMThread: the worker.
    DWORD ThreadProc() override;
    // Sends CMD_EXIT to the worker if one runs and waits for its reply (under
    // the filter lock). The worker calls the format hooks, so a format whose
    // worker may still run when it is destroyed calls this from its own
    // destructor, before its part of the object goes.
    void EndWorker();

    // SetParam(128): prepares a memory seek to a host position in ms; 1 when prepared.
    LONG RequestMemorySeek(LONG value);

    // Tracks and pins.
    CCritSec m_csTrackPins;
    std::map<DWORD, CBaseSplitterOutputPin *> m_TrackPins;
    std::list<std::unique_ptr<CBaseSplitterOutputPin>> m_RetiredPins;
    CComPtr<ISyncReader> m_pSyncReader;
    SharedAtomic<IAsyncReader *> m_pOutputsReader{nullptr};
    std::unique_ptr<CBaseSplitterInputPin> m_pInputPin;
    std::vector<std::unique_ptr<CBaseSplitterOutputPin>> m_OutputPins;
    // The path of the file-source mode; GetPartFileName's answer for readers without IFileHandle.
    std::wstring m_strFileName;

    // Positions (reference time, 100 ns).
    SharedAtomic<REFERENCE_TIME> m_rtDuration{0};
    SharedAtomic<REFERENCE_TIME> m_rtStart{0};
    SharedAtomic<REFERENCE_TIME> m_rtStop{0};
    SharedAtomic<REFERENCE_TIME> m_rtCurrent{0};
    SharedAtomic<REFERENCE_TIME> m_rtSeekStart{0};
    SharedAtomic<REFERENCE_TIME> m_rtSeekStop{0};
    SharedAtomic<double> m_dRate{1.0};

    // Worker state.
    std::vector<DWORD> m_DiscontinuitySent;
    std::vector<CBaseSplitterOutputPin *> m_ActivePins;
    CAMEvent m_evFlushDone{FALSE};
    SharedAtomic<bool> m_bFlushing{false};
    SharedAtomic<int> m_nDeliveryPriority{0};

    // Seek merging (under the filter lock).
    REFERENCE_TIME m_rtLastStart;
    REFERENCE_TIME m_rtLastStop;
    std::vector<void *> m_LastSeekers;

    SharedAtomic<CBaseSplitterOutputPin *> m_pBufferPin{nullptr};

    // Host parameters.
    SharedAtomic<LONG> m_nBufferEnterCount{0};
    SharedAtomic<LONG> m_nBufferLeaveCount{0};
    SharedAtomic<LONG> m_nBufferMinPackets{0};
    SharedAtomic<LONG> m_nBufferedTime{0};
    SharedAtomic<LONG> m_bAborted{0};
    SharedAtomic<LONG> m_nHostValue106{0};
    SharedAtomic<LONG> m_nSeekBufferDelay{1000};
    SharedAtomic<LONG> m_nCustomDuration{-1};
    SharedAtomic<LONG> m_nVideoPacketsDelivered{0};
    SharedAtomic<LONG> m_nAudioPacketsDelivered{0};
    SharedAtomic<LONG> m_nSubtitlePacketsDelivered{0};
    SharedAtomic<LONG> m_nLastVideoTime{0};
    SharedAtomic<LONG> m_nHostValue114{2};
    SharedAtomic<LONG> m_nHostValue115{0};
    SharedAtomic<LONG> m_nHostValue116{0};
    SharedAtomic<LONG> m_pfnAbort{0};
    SharedAtomic<LONG> m_pAbortContext{0};
    SharedAtomic<LONG> m_nHostValue119{0};

    SharedAtomic<LONG> m_bStopCalled{0};
    SharedAtomic<LONG> m_bMemorySeekPending{0};
    SharedAtomic<REFERENCE_TIME> m_rtMemoryPosition{0};
    SharedAtomic<REFERENCE_TIME> m_rtMemorySeekOffset{0};
    CComPtr<IBaseFilter> m_pCorvaneSource;
    SharedAtomic<LONG> m_bDemuxing{0};
};
