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
#include "splitter/default_corvane_param.h"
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
    // Also notes for the worker whether the filter is in a graph: the graph
    // calls this under the filter lock, which the worker never takes, and a
    // filter the host runs alone may leave its stopped graph while the
    // worker runs.
    STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;

    // The framework's own virtual operations, in order: the contract a format
    // implements (the four pure hooks) or may override. "Stopped" below means
    // the base filter's state; while stopped no worker runs (Stop ends it with
    // CMD_EXIT and waits, Pause from stopped starts it), and pins are
    // connected or disconnected only then.

    // Disconnects and retires every output pin (freed at once when nothing
    // holds it, see m_RetiredPins), empties the track map and the bags,
    // forgets OutputsReader and releases m_pSyncReader; before the state test
    // it clears m_pBufferPin and m_rtDuration. Called under the filter lock on the graph's or
    // host's thread: by CompleteConnect and Load before BuildOutputs, and by
    // the input pin's BreakConnect when it disconnects. VFW_E_NOT_STOPPED when
    // not stopped (the pins stay): CompleteConnect and Load then fail with it
    // and build nothing; BreakConnect ignores any result. An override drops
    // the format's per-connection state and calls this one.
    virtual HRESULT RemoveOutputs();
    // Reads the stream's headers from reader and creates the output pins,
    // handing each to RegisterOutputPin under the track number its packets
    // will carry; sets m_rtDuration (and may reset the positions with
    // .store()) and may fill the bags. Called by CompleteConnect (input pin
    // connected) and Load (file-source mode) under the filter lock, stopped,
    // right after a successful RemoveOutputs: no pins, no tracks, empty bags,
    // duration 0. OutputsReader() is still null here: read through reader,
    // which the caller holds for the call. A failure is returned by the
    // caller: the connection (or the Load) is refused; pins registered before
    // the failure stay until the next RemoveOutputs (for a refused connection
    // the input pin's BreakConnect, right after). On success the caller
    // publishes reader as OutputsReader, applies the host's custom duration
    // over m_rtDuration and sorts the chapters.
    virtual HRESULT BuildOutputs(IAsyncReader *reader) = 0;
    // The file name of the part being read: reader's IFileHandle answer when
    // it has that face, else m_strFileName (the path given to Load; empty for
    // an input-pin filter). The framework never calls it: it is there for a
    // format to ask about a reader it holds.
    virtual LPCWSTR GetPartFileName(IAsyncReader *reader);
    // The worker's first hook call, once per run (Pause from stopped), no
    // lock held, before any DemuxSeek. The positions are those BuildOutputs or
    // a seek while stopped left (m_rtSeekStart, m_rtSeekStop).
    // true: the worker runs its cycles (DemuxSeek, new segments, DemuxRun).
    // false: the worker only answers commands until CMD_EXIT; no segment,
    // packet or end of stream is sent in this run.
    virtual bool DemuxStart() = 0;
    // Positions the format so that its next packets start at rt (the cycle's
    // m_rtStart, copied from m_rtSeekStart; m_rtStop is the cycle's stop).
    // Worker thread, no lock held, at the start of every cycle except the one
    // that carries out a memory seek (started by the first seek after the
    // host's request; the format then goes on where it was). In a
    // cycle after the first, a seek's sender waits, holding the filter lock,
    // with the pins flushing; it is released once this returns. So: no filter
    // lock (the worker never takes it) and no DeliverPacket here (the pins of
    // the new segment are not chosen yet).
    virtual void DemuxSeek(REFERENCE_TIME rt) = 0;
    // Produces the cycle's packets and hands each to DeliverPacket. Worker
    // thread, no lock held, with m_bDemuxing 1, the cycle's pins in
    // m_ActivePins (each given its new segment unless a Stop has begun) and
    // m_DiscontinuitySent empty, so the first packet of each track is marked
    // discontinuous. Read through OutputsReader(), null when no outputs are
    // built from a live reader. Packet times are on the stream's time line:
    // DeliverPacket takes each start as m_rtCurrent and rebases it on
    // m_rtStart. DeliverPacket answers S_OK (queued; it may first wait while
    // the queues are full; also when the pin refused it but another pin still
    // takes part), S_FALSE (dropped: no such track, pin unconnected or out of
    // the segment), E_FAIL (the packet passed m_rtStop: end the run), or the
    // refusal of the last pin taking part (S_FALSE while the pins flush, a
    // downstream failure). Return when CheckRequest(nullptr) says a command
    // waits (a seek's or stop's sender waits for it, holding the filter lock),
    // when delivery fails, and at the end of the data.
    // true: the run is over: m_bDemuxing 0, ShouldDeliverEndOfStream, then the
    // worker waits for the next command.
    // false: the worker empties m_DiscontinuitySent and calls it again at
    // once, with no end of stream between (a false with nothing left to do
    // makes the worker spin).
    virtual bool DemuxRun() = 0;
    // File-source mode only. Called by Load under the filter lock, on its
    // caller's thread, before the reader exists, with the path given.
    // true: the filled parts (one byte range spread over several files) make
    // the reader; false (the default): the file is read alone. A
    // std::bad_alloc thrown makes Load fail with E_OUTOFMEMORY.
    virtual bool GetFileParts(LPCWSTR path, std::list<FilePart> &parts);
    // File-source mode only. Called by Load under the filter lock after
    // BuildOutputs and the custom duration, with the path and the parts of
    // GetFileParts as it left them. true: each mark of kind KIND_CHAPTER
    // becomes a chapter "Chapter n", numbered from 1 in order; other kinds are
    // skipped. false (the default): no chapters are added. A std::bad_alloc
    // thrown makes Load fail with E_OUTOFMEMORY, and the reader is not
    // published.
    virtual bool GetFileChapters(LPCWSTR path, const std::list<FilePart> &parts, std::list<FileChapterMark> &marks);
    // The one seek of every seeking face: the filter's SetPositions calls it
    // with caller = this, each output pin's SetPositions with the pin, on the
    // graph's or host's thread, no lock held on entry. It takes the filter
    // lock for the whole seek, merges a request another face already made, and
    // while a worker runs flushes the pins, sends CMD_SEEK and waits for the
    // reply (given after DemuxSeek), then ends the flush; it runs beside the
    // worker's DemuxRun. Its result is the SetPositions result (S_OK). An
    // override keeps that order or calls this one.
    virtual HRESULT SetPositionsInternal(void *caller, LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                         DWORD dwStopFlags);
    // Worker thread, no lock held, after DemuxRun returned true (m_bDemuxing
    // 0; m_rtCurrent is the start of the last packet delivered). TRUE: the
    // worker queues the end of stream on each pin of m_ActivePins, stopping a
    // buffering pin first, and stops early when a command arrives. FALSE: no
    // end of stream in this cycle; the worker waits for the next command. The
    // default answers FALSE only when both host buffering counts are above 0,
    // no Stop was called, the segment has a positive length and m_rtCurrent is
    // short of 99% both of the segment and of the duration.
    virtual BOOL ShouldDeliverEndOfStream();
    // Called by GetParam(116) on the host's thread, no lock held, just before
    // m_nHostValue116 is read: what it leaves there is the host's answer. The
    // default copies m_nHostValue115 into it.
    virtual void UpdateEchoValue();

    // The reader the current outputs were built from (no reference: the
    // input pin holds one while connected). Null before a successful
    // BuildOutputs and from RemoveOutputs on, so a format that reads through
    // it never outlives the connection. Connections change only while the
    // filter is stopped, when the worker does not run.
    IAsyncReader *OutputsReader() const { return m_pOutputsReader.load(); }

    // Output pins: ownership passes to the filter.
    HRESULT RegisterOutputPin(DWORD track, std::unique_ptr<CBaseSplitterOutputPin> pin);
    // An output pin's release of one of its own references, on the releasing
    // caller's thread, before the reference on the filter goes: frees the
    // pin when it was retired, is unconnected and this was its last
    // reference. The pin must not be touched afterwards.
    void ReleaseOutputPin(CBaseSplitterOutputPin *pin);
    // Called by the input pin when its connection completes.
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin *pin);

    // Worker side: a format hands each packet here from inside DemuxRun.
    HRESULT DeliverPacket(std::unique_ptr<Packet> packet);
    // Filter-level flush, used by Stop and SetPositionsInternal. Its begin
    // settles the memory seek: a seek takes a pending request on (the cycle
    // it starts carries it out), a stop cancels it, and either voids one
    // that an earlier seek took on whose cycle has not trimmed the queues
    // yet. Until the flush ends, a new request waits for the next seek.
    enum class FlushFor { Seek, Stop };
    void DeliverBeginFlush(FlushFor reason);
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
    // The worker's steps of one cycle, on the worker thread. BeginSegment
    // takes each connected, active pin into the cycle (m_ActivePins) with a
    // new segment, trimming its queue when the cycle carries a memory seek
    // out (a pin whose queue keeps an end of stream goes to m_EndedPins
    // instead); none while a stop is on its way, which it answers true.
    // QueueEndsOfStream queues the end of stream on the cycle's pins, a
    // buffering pin's buffering stopped first, until a command waits.
    bool BeginSegment(bool memorySeek);
    void QueueEndsOfStream();
    // Sends CMD_EXIT to the worker if one runs and waits for its reply (under
    // the filter lock). The worker calls the format hooks, so a format whose
    // worker may still run when it is destroyed calls this from its own
    // destructor, before its part of the object goes.
    void EndWorker();

    // SetParam(128): prepares a memory seek to a host position in ms; 1 when prepared.
    LONG RequestMemorySeek(LONG value);
    // The memory seek's course (base_splitter_filter_host_params.cpp), each
    // step under m_csTrackPins. The worker's cycle reads the ticket of the
    // memory seek it carries out (0: none) and ends it after trimming; a
    // ticket voided meanwhile ends nothing.
    LONG CarriedMemorySeek();
    void EndMemorySeek(LONG ticket);
    // m_bMemorySeekPending from the course: set while a seek carries a
    // memory seek out, and while a request waits outside a flush. It holds
    // the delivery threads back; a flush that cancels a memory seek lowers
    // it only once the pins have emptied their queues.
    void PublishMemorySeekPending();
    // Whether a seek carries a memory seek out (its flush keeps the queues).
    bool CarriesMemorySeek() const { return m_nMemorySeekCarried.load() != 0; }

    // RemoveOutputs' last step for each pin it took out of the pin set (the
    // pin is stopped and disconnected on its side as far as it could be):
    // frees the pin at once when nothing holds it, else keeps it retired.
    void RetireOutputPin(std::unique_ptr<CBaseSplitterOutputPin> pin);

    // Tracks and pins.
    CCritSec m_csTrackPins;
    std::map<DWORD, CBaseSplitterOutputPin *> m_TrackPins;
    // Output pins that RemoveOutputs took out of the pin set while a peer or
    // a host still held them: COM forbids freeing an object that a reference
    // can still reach. Each stays here, refusing connections, until its own
    // reference count reaches zero while it is unconnected (ReleaseOutputPin
    // then frees it), or until the filter goes. Guarded by m_csRetiredPins,
    // which is taken last of all locks. Its capacity always covers every
    // retired and every registered pin (RegisterOutputPin reserves it), so
    // retiring a pin never allocates.
    CCritSec m_csRetiredPins;
    std::vector<std::unique_ptr<CBaseSplitterOutputPin>> m_RetiredPins;
    CComPtr<ISyncReader> m_pSyncReader;
    SharedAtomic<IAsyncReader *> m_pOutputsReader{nullptr};
    std::unique_ptr<CBaseSplitterInputPin> m_pInputPin;
    // The output pins, in registration order; the filter owns them. Changed
    // only under m_csTrackPins (RegisterOutputPin from BuildOutputs,
    // RemoveOutputs), and both run only while the filter is stopped, when no
    // worker runs: so the worker walks the list without that lock, and the
    // graph's calls (GetPin, the flushes, IBufferInfo) under the filter lock.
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
    // Pins whose segment has had its end of stream already (a memory seek
    // kept it in the queue): they get nothing more in this cycle.
    std::vector<CBaseSplitterOutputPin *> m_EndedPins;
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
    // The memory seek's course (under m_csTrackPins): a request accepted and
    // not yet taken on by a seek; the ticket of the one a seek took on, until
    // its cycle has trimmed the queues (0: none); the last ticket handed out.
    // The ticket is written under the lock and read without it by the pins:
    // a flush keeps the queues, and queues during itself, only for a seek
    // that carries a memory seek.
    bool m_bMemorySeekRequested = false;
    SharedAtomic<LONG> m_nMemorySeekCarried{0};
    LONG m_nMemorySeekTickets = 0;
    SharedAtomic<REFERENCE_TIME> m_rtMemoryPosition{0};
    SharedAtomic<REFERENCE_TIME> m_rtMemorySeekOffset{0};
    CComPtr<IBaseFilter> m_pCorvaneSource;
    SharedAtomic<LONG> m_bDemuxing{0};
    // Whether m_pGraph is set, for the worker (see JoinFilterGraph).
    SharedAtomic<bool> m_bInGraph{false};
};
