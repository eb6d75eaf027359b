// COggLogicalStream: the Ogg layer of a format that carries one logical
// stream, over libogg. It owns the page synchroniser and the one logical
// stream's reassembly state (both released with it), reads the source chunk
// by chunk into the synchroniser, hands out whole pages, takes a page in and
// gives the packets that complete on it, each with the page's granule
// position. What the packets mean (headers, audio, time) is the format's.
//
// Not thread-safe: one owner at a time (the filter's opening, then its
// worker thread).
#pragma once

#include <ogg/ogg.h>

#include <cstdint>

#include "platform/sdk.h"

class COggLogicalStream {
public:
    // What ReadChunk did.
    enum class ReadResult {
        Read,
        NoSpace,  // libogg could not make room for the bytes
        Failed,   // the reader answered with a failure
    };
    // What NextPacket found.
    enum class PacketResult {
        Packet,  // *packet holds the next packet
        None,    // the page taken in completes no further packet
        Gap,     // pages are missing before the next packet (reported once)
    };

    COggLogicalStream();
    ~COggLogicalStream();
    COggLogicalStream(const COggLogicalStream &) = delete;
    COggLogicalStream &operator=(const COggLogicalStream &) = delete;

    // Back to the state of a new object: nothing buffered, no stream locked in.
    void Reset();
    // Drops every buffered byte and restarts the logical stream on the
    // locked-in serial number (0 when none was), locked in from then on.
    void Restart();

    // Reads `size` bytes at `position` from the reader into the synchroniser.
    ReadResult ReadChunk(IAsyncReader *reader, LONGLONG position, LONG size);

    // Takes the next whole page out of the bytes read into Page(); false when
    // more bytes are needed.
    bool NextPage();
    const ogg_page &Page() const { return m_Page; }
    int64_t PageGranule() const { return ogg_page_granulepos(&m_Page); }
    bool PageEndsStream() const { return ogg_page_eos(&m_Page) != 0; }

    // Locks the stream in on Page()'s serial number when none is yet; then
    // whether Page() belongs to the locked-in stream.
    bool LockInPage();
    bool IsLockedIn() const { return m_bStreamInitialised; }
    int32_t Serial() const { return m_nSerialNo; }

    // Takes Page() into the logical stream; false for a page libogg refuses
    // (another serial number, a bad header), which gives no packets. Every
    // packet that completes on the page then comes out of NextPacket; the
    // last one carries the page's granule position, the others -1 (libogg's
    // marking).
    bool PageIn();
    // The next packet of the pages taken in. A packet stays valid until the
    // next PageIn, Restart or Reset.
    PacketResult NextPacket(ogg_packet *packet);

    // The reassembly state itself, for checks that look at what it still holds.
    ogg_stream_state *Stream() { return &m_Stream; }

private:
    void ClearStream();

    ogg_sync_state m_Sync;
    ogg_stream_state m_Stream;
    ogg_page m_Page;
    bool m_bStreamInitialised = false;
    int32_t m_nSerialNo = 0;
};
