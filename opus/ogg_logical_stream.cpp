#include "opus/ogg_logical_stream.h"

#include <cstring>

COggLogicalStream::COggLogicalStream()
{
    std::memset(&m_Sync, 0, sizeof(m_Sync));
    std::memset(&m_Stream, 0, sizeof(m_Stream));
    std::memset(&m_Page, 0, sizeof(m_Page));
    ogg_sync_init(&m_Sync);
}

COggLogicalStream::~COggLogicalStream()
{
    ClearStream();
    ogg_sync_clear(&m_Sync);
}

void COggLogicalStream::ClearStream()
{
    if (m_bStreamInitialised) {
        ogg_stream_clear(&m_Stream);
        m_bStreamInitialised = false;
    }
}

void COggLogicalStream::Reset()
{
    ClearStream();
    ogg_sync_clear(&m_Sync);
    ogg_sync_init(&m_Sync);
    std::memset(&m_Page, 0, sizeof(m_Page));
    m_nSerialNo = 0;
}

void COggLogicalStream::Restart()
{
    ClearStream();
    ogg_sync_clear(&m_Sync);
    ogg_sync_init(&m_Sync);
    ogg_stream_init(&m_Stream, m_nSerialNo);
    m_bStreamInitialised = true;
}

COggLogicalStream::ReadResult COggLogicalStream::ReadChunk(IAsyncReader *reader, LONGLONG position, LONG size)
{
    char *buffer = ogg_sync_buffer(&m_Sync, size);
    if (!buffer)
        return ReadResult::NoSpace;
    // A reader may answer a short read with a success code and leave the rest
    // of the space as it was: uninitialised memory, or bytes of pages already
    // taken out, which would come out again. Zeros are skipped by the
    // synchroniser.
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (FAILED(reader->SyncRead(position, size, reinterpret_cast<BYTE *>(buffer))))
        return ReadResult::Failed;
    ogg_sync_wrote(&m_Sync, size);
    return ReadResult::Read;
}

// A negative answer only says that bytes were skipped to regain sync; the
// page behind them may already be buffered, so asking stops only when more
// data is needed. (Ending at the first negative answer would lose the pages
// of a last chunk that held a damaged or foreign prefix, and refuse a short
// file with junk before its first page.)
bool COggLogicalStream::NextPage()
{
    int result;
    while ((result = ogg_sync_pageout(&m_Sync, &m_Page)) < 0) {
    }
    return result == 1;
}

bool COggLogicalStream::LockInPage()
{
    const int serial = ogg_page_serialno(&m_Page);
    if (!m_bStreamInitialised) {
        ogg_stream_init(&m_Stream, serial);
        m_bStreamInitialised = true;
        m_nSerialNo = serial;
    }
    return serial == m_nSerialNo;
}

bool COggLogicalStream::PageIn() { return ogg_stream_pagein(&m_Stream, &m_Page) == 0; }

COggLogicalStream::PacketResult COggLogicalStream::NextPacket(ogg_packet *packet)
{
    const int result = ogg_stream_packetout(&m_Stream, packet);
    if (result > 0)
        return PacketResult::Packet;
    return result < 0 ? PacketResult::Gap : PacketResult::None;
}
