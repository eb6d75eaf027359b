// COggPacketTimeline: where the packets of one Ogg logical stream lie on its
// granule scale (samples), placed from the granule positions of their own
// pages only (RFC 7845 §4 for Opus; Vorbis places its packets alike). The
// packets that complete on a page end at that page's granule position and lie
// end to end before it. A page without a valid granule position continues from
// the previous packet's end. Within a segment the packets never go back: a
// page that would place its first packet before the previous end (damage)
// starts at that end instead. The end-of-stream page may hold more samples
// than its granule position leaves room for after the previous granule
// position: the excess is trimmed from its end (end trimming), unless a seek
// or a gap lies between the two. What a sample's time is, and which samples
// a format drops at its start, is the format's.
//
// Platform-free, no libogg: a page is its granule position, whether it ends
// the stream and its packets' sample counts.
#pragma once

#include <cstdint>
#include <vector>

// The samples of one packet on the granule scale: [begin, end), with
// end - begin at most the packet's sample count; trimming shortens a packet
// at its end, and begin == end when nothing of it is left.
struct OggPacketSpan {
    int64_t begin = 0;
    int64_t end = 0;
};

class COggPacketTimeline {
public:
    // A new segment: decoding starts afresh (the start of playback, a seek).
    // `segmentStart` is where packets of invalid pages begin while no packet
    // has been placed. `streamStart` is where the stream's first audio page
    // begins; `atStreamStart` says that the first page to come is that page,
    // so that end trimming of an end-of-stream first page measures from it.
    void StartSegment(int64_t segmentStart, bool atStreamStart, int64_t streamStart);
    // Pages are missing before the next one (a gap in the page sequence):
    // the next end-of-stream page is not trimmed.
    void NoteGap() { m_bHavePreviousGranule = false; }
    // Places the packets that complete on one page, in order: `samples` holds
    // each one's sample count (negative counts as 0), `granule` is the page's
    // granule position (negative: none) and `endsStream` whether it is the
    // stream's last page. `out` gets one span per packet.
    void PlacePage(int64_t granule, bool endsStream, const std::vector<int> &samples, std::vector<OggPacketSpan> *out);

private:
    int64_t m_llSegmentStart = 0;
    // The end of the last packet placed in this segment.
    int64_t m_llPreviousEnd = 0;
    bool m_bHavePreviousEnd = false;
    // The granule position of the last page that completed a packet, with no
    // gap since (or the stream's start before its first audio page).
    int64_t m_llPreviousGranule = 0;
    bool m_bHavePreviousGranule = false;
};
