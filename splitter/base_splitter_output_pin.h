// CBaseSplitterOutputPin: one output pin of the splitter framework. The
// worker queues packets through EnqueuePacket, which paces it against the
// queues of all active pins; the pin's own delivery thread takes them out,
// turns each into a media sample of the downstream allocator and delivers
// it. The pin also forwards IMediaSeeking to its filter, counts bit rates,
// has a property bag, and carries the buffering state and the queue
// trimming of a memory seek. The numbers of the pacing (queue caps, the
// marks of the queue-pressure queries, the sleeps) are in queue_pacing.h.
//
// Locks: the queue lock guards the queue; m_csBuffer makes each change of
// the buffering state one step; the two are never held together. m_csTypes
// guards m_OfferedTypes (taken after the filter lock where both are held);
// the filter lock guards Active/Inactive. m_csDeliver is the delivery
// thread's barrier against a flush (see DeliverIfCurrent). Members shared
// without a lock are SharedAtomic, as the filter header describes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "metadata/property_bag.h"
#include "platform/base/am_event.h"
#include "platform/base/am_thread.h"
#include "platform/base/base_output_pin.h"
#include "platform/base/com_ptr.h"
#include "platform/base/crit_sec.h"
#include "platform/base/media_type.h"
#include "platform/sdk.h"
#include "splitter/packet.h"
#include "splitter/shared_atomic.h"
#include "splitter/packet_queue.h"
#include "tessaline/buffering_event.h"
#include "tessaline/splitter_interfaces.h"

class CBaseSplitterFilter;

class CBaseSplitterOutputPin : public CBaseOutputPin,
                               public IDSMPropertyBagImpl,
                               public CAMThread,
                               public IMediaSeeking,
                               public IBitRateInfo {
    friend class CBaseSplitterFilter;

public:
    CBaseSplitterOutputPin(const std::vector<CMediaType> &types, LPCWSTR name, CBaseSplitterFilter *filter,
                           CCritSec *lock, HRESULT *phr, int nBuffers);
    ~CBaseSplitterOutputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    // Each reference is counted on the pin as well as on the filter, so that a
    // pin the filter has retired lives exactly as long as something holds it.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // CBaseOutputPin
    HRESULT CheckConnect(IPin *pin) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProperties) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // The pin's own virtual operations.
    virtual HRESULT DeliverPacket(std::unique_ptr<Packet> packet);
    virtual bool IsSparse();

    // Worker side. A null packet is the end-of-stream marker.
    HRESULT EnqueuePacket(std::unique_ptr<Packet> packet);
    HRESULT QueueEndOfStream() { return EnqueuePacket(nullptr); }
    // The activity test: false when a stream switcher downstream reports this branch inactive.
    bool IsActive();

    // Queue state, each read under the queue lock.
    int QueueCount();
    int QueueSize();

    // Buffering engine.
    void StartBuffer();
    void StopBuffer();
    void DoBuffer();
    void ResetBufferCount();
    void PostSeekBufferRequest();
    bool IsBuffering() const { return m_bBuffering.load() != 0; }

    // Queue trimming of a memory seek; positions are relative to the segment start.
    bool HaveKeyFrameAfterPosition(REFERENCE_TIME rtPosition, REFERENCE_TIME *prtKeyFrame);
    bool DropToKeyFrame(REFERENCE_TIME rtKeyFrame);
    bool DropToTimePosition(REFERENCE_TIME rtPosition);
    // Whether the queue holds the end-of-stream marker (the worker asks
    // after trimming, since trimming stops at the marker).
    bool QueueHoldsEndOfStream();

    // Out of the filter's pin set for good (under the filter lock, while
    // stopped): ends the delivery and seek-buffer threads, frees the queue;
    // from then on the pin refuses connections (E_UNEXPECTED).
    void Retire();
    bool IsRetired() const { return m_bRetired.load(); }

    // "V", "A" or "U" by the connection's major type.
    LPCWSTR LogPrefix();
    // The major type of the pin's current media type (its first offered type before connection).
    GUID MajorType();

    // IMediaSeeking: forwarded to the filter; SetPositions names this pin as the caller.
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

    // IBitRateInfo
    STDMETHODIMP_(DWORD) CurrentBitRate() override;
    STDMETHODIMP_(DWORD) AverageBitRate() override;

protected:
    // CAMThread: the delivery thread.
    DWORD ThreadProc() override;

    // The subtitle major type: a subtitle pin is sparse, and its times do not follow the rate.
    static constexpr GUID SUBTITLE_TYPE{0xe487eb08, 0x6b26, 0x4be9, {0x9d, 0xd3, 0x99, 0x34, 0x34, 0xd3, 0x13, 0xfd}};

    std::vector<CMediaType> m_OfferedTypes;
    // Guards m_OfferedTypes on its own, so that the delivery thread can
    // replace them without the filter lock (a Stop holding that lock waits for
    // the delivery thread to end). Taken after the filter lock.
    CCritSec m_csTypes;
    int m_nMinBuffers;
    CPinQueue m_PacketQueue;
    SharedAtomic<HRESULT> m_hrDelivery{S_OK};
    SharedAtomic<bool> m_bPinFlushing{false};
    SharedAtomic<bool> m_bFlushEnded{false};
    // Set while no flush holds the delivery thread. Changed only through
    // SetFlushDone and ResetFlushDone, which keep m_bFlushDone exact: it is
    // cleared before every reset of the event and set after every set, so a
    // true read means the event is set (and, after DeliverEndFlush, that
    // m_bFlushEnded and m_hrDelivery are as that flush left them) and the
    // delivery thread need not wait on it (a system call per sample). Read
    // false, it waits on the event.
    CAMEvent m_evFlushDone{TRUE};
    SharedAtomic<bool> m_bFlushDone{false};
    void SetFlushDone();
    void ResetFlushDone();

    // Called by the delivery thread after each delivery, with the value of
    // m_bFlushDone it has just read, before it decides on that value whether
    // to wait for the flush to end (false) or to go on at once (true). Does
    // nothing here; a test overrides it to begin a flush at that point.
    virtual void OnFlushDoneRead(bool flushDone);

    // Bit rates (delivery thread; read by IBitRateInfo).
    ULONGLONG m_llTotalBytes = 0;
    REFERENCE_TIME m_rtTotalTime = 0;
    ULONGLONG m_llBytesSincePoint = 0;
    // Also reset by DeliverNewSegment on the worker.
    SharedAtomic<REFERENCE_TIME> m_rtBitRatePoint{Packet::INVALID_TIME};
    SharedAtomic<DWORD> m_nCurrentBitRate{0};
    SharedAtomic<DWORD> m_nAverageBitRate{0};

    SharedAtomic<REFERENCE_TIME> m_rtStart{0};
    CBaseSplitterFilter *m_pSplitter;

    // Passes the delivery thread has begun since the pin was made. Only
    // counted: a caller that changed the queue can wait for a pass begun
    // after its change to have run to its end.
    SharedAtomic<uint32_t> m_nDeliveryPasses{0};

    // Buffering state, first part. Atomics, read without a lock.
    // m_bBuffering and m_bPartBuffer change only under m_csBuffer
    // (StartBuffer, StopBuffer, DoBuffer, the seek-buffer thread); the counts
    // are also reset without it (ResetBufferCount, the delivery thread's count
    // of empty passes), and m_bEndOfStream is set by the delivery.
    CCritSec m_csBuffer;
    SharedAtomic<LONG> m_nEmptyPasses{0};
    SharedAtomic<LONG> m_nBufferedPackets{0};
    SharedAtomic<LONG> m_bBuffering{0};
    SharedAtomic<LONG> m_bPartBuffer{0};
    SharedAtomic<LONG> m_bEndOfStream{0};
    // Buffering state, second part: the seek-buffer thread and its flags.
    HANDLE m_hSeekBufferThread = nullptr;
    SharedAtomic<LONG> m_bSeekBufferThreadRunning{0};
    SharedAtomic<LONG> m_bSeekBufferRequest{0};
    SharedAtomic<LONG> m_bSeekBufferRequestAbort{0};

    SharedAtomic<REFERENCE_TIME> m_rtLastDelivered{0};
    REFERENCE_TIME m_rtLastQueued = -1;

private:
    // A flush began since the delivery thread took its entry from the queue:
    // the entry is stale and must not reach the peer after that flush.
    // m_csDeliver is held by the delivery thread from that test through the
    // call downstream; DeliverBeginFlush passes through it after flushing the
    // peer, so no stale entry is delivered once the flush has begun.
    template <class Call>
    HRESULT DeliverIfCurrent(Call call);
    // One drain of the delivery thread; *delivered tells whether it handed
    // anything downstream. Returns early when a command is waiting.
    void DrainQueue(bool *delivered);

    // The steps of DeliverPacket, in order. Bit rates count every packet
    // with data; the rate divides the times of all but subtitles; a sample
    // smaller than the data regrows the allocator (and replaces the sample);
    // a packet's new media type goes on the sample and becomes the only
    // offered type; FillSample copies the bytes, times and flags and answers
    // S_FALSE for a sample without a buffer (nothing is delivered then);
    // RecordDelivery counts the packet for the host and logs it.
    void CountBitRates(const Packet &packet, int dataSize);
    void ScaleTimesByRate(Packet &packet, const GUID &major);
    HRESULT RegrowAllocator(LONG size, CComPtr<IMediaSample> &sample);
    HRESULT ApplyMediaTypeChange(Packet &packet, IMediaSample *sample);
    HRESULT FillSample(Packet &packet, LONG copySize, IMediaSample *sample);
    void RecordDelivery(const Packet &packet, const GUID &major, int dataSize);

    // The pin's own references (see NonDelegatingAddRef); lowered only under
    // the filter's m_csRetiredPins, so that its last release and the pin's
    // retirement agree on who frees it.
    SharedAtomic<LONG> m_nPinReferences{0};
    SharedAtomic<bool> m_bRetired{false};

    CCritSec m_csDeliver;
    SharedAtomic<LONG> m_nFlushEpoch{0};
    // The flush epoch of the entry the delivery thread is delivering; -1 outside.
    SharedAtomic<LONG> m_nDeliveryEpoch{-1};

    // Ends the delivery thread and the seek-buffer thread, if they run.
    void EndThreads();

    static DWORD WINAPI SeekBufferThreadStart(LPVOID self);
    DWORD SeekBufferThreadProc();
    void NotifyBuffering(LONG type, LONG value);
};
