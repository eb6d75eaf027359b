/*
 * Places a page in two steps, first choosing its start and an optional upper limit, then laying
 * its packets end to end from there, with the previous end and granule position carried from page
 * to page until StartSegment resets them.
 */
#include "opus/ogg_packet_timeline.h"

#include <algorithm>

#include "opus/int64_math.h"

void COggPacketTimeline::StartSegment(int64_t segmentStart, bool atStreamStart, int64_t streamStart)
{
    m_llSegmentStart = segmentStart;
    m_llPreviousEnd = 0;
    m_bHavePreviousEnd = false;
    m_llPreviousGranule = streamStart;
    m_bHavePreviousGranule = atStreamStart;
}

void COggPacketTimeline::PlacePage(int64_t granule, bool endsStream, const std::vector<int> &samples,
                                   std::vector<OggPacketSpan> *out)
{
    out->clear();
    if (samples.empty())
        return;  // a page completing no packet leaves the timeline as it is
    int64_t total = 0;
    for (int count : samples)
        total = AddSaturated64(total, std::max(count, 0));

    int64_t begin;
    int64_t limit = INT64_MAX;
    if (granule < 0) {
        begin = m_bHavePreviousEnd ? m_llPreviousEnd : m_llSegmentStart;
        // The distance from the older granule position would now include this page's samples too,
        // so it can no longer measure trimming.
        m_bHavePreviousGranule = false;
    } else {
        // Previous granule 1000, last page at 1500, packets of 480 and 480: 960 exceeds 500, so
        // the spans are [1000, 1480) and [1480, 1500).
        const bool trimmed =
            endsStream && m_bHavePreviousGranule && total > SubtractSaturated64(granule, m_llPreviousGranule);
        begin = trimmed ? m_llPreviousGranule : SubtractSaturated64(granule, total);
        if (trimmed)
            limit = granule;
        m_llPreviousGranule = granule;
        m_bHavePreviousGranule = true;
    }
    if (m_bHavePreviousEnd && begin < m_llPreviousEnd)
        begin = m_llPreviousEnd;

    int64_t position = begin;
    for (int count : samples) {
        const int64_t end = AddSaturated64(position, std::max(count, 0));
        out->push_back({std::min(position, limit), std::min(end, limit)});
        position = end;
    }
    // The early return for empty samples guarantees that back() exists here.
    m_llPreviousEnd = out->back().end;
    m_bHavePreviousEnd = true;
}
