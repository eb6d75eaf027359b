/*
 * Builds the text report on an opened stream and prints it to a FILE. PrintInfo drives the work:
 * the identification header comes from the probe, the duration, output type and properties from
 * the session, and the tags from a separate read of the file. TagLines and ChannelLayoutLines
 * return finished lines without printing, and InfoLine gives them the label column and the width
 * limit. PrintInfo's own format strings have the 15-column label padding typed in, so a change to
 * kInfoLabelColumns must be repeated there.
 */
#include "tools/tessaline_decode/info_report.h"

#include "opus/ogg_opus_rules.h"
#include "splitter/reference_time.h"
#include "tools/tessaline_decode/picture_block.h"
#include "tools/tessaline_decode/tool_text.h"

namespace {

std::string GuidName(const GUID &guid)
{
    if (guid == MEDIATYPE_Audio)
        return "MEDIATYPE_Audio";
    if (guid == MEDIASUBTYPE_PCM)
        return "MEDIASUBTYPE_PCM";
    if (guid == FORMAT_WaveFormatEx)
        return "FORMAT_WaveFormatEx";
    // The braced form is 38 characters and a terminating zero, so it fits whole.
    char text[48];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(guid.Data1),
                  unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string MaskText(uint32_t mask)
{
    // The index in this table is the bit number in the mask, so the order matters. A mask of 0x60f
    // has bits 0 to 3, 9 and 10 set and gives "0x60f (FL FR FC LFE SL SR)"; a bit above 10 shows
    // in the hex number alone.
    static const char *const kSpeakers[] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"};
    std::string names;
    for (size_t bit = 0; bit < sizeof kSpeakers / sizeof kSpeakers[0]; ++bit)
        if (mask & (1u << bit))
            names += std::string(names.empty() ? "" : " ") + kSpeakers[bit];
    char text[64];
    std::snprintf(text, sizeof text, "0x%x", unsigned(mask));
    return std::string(text) + (names.empty() ? "" : " (" + names + ")");
}

void PrintLines(std::FILE *out, const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        std::fprintf(out, "%s\n", line.c_str());
}

void PrintTags(std::FILE *out, const std::string &path)
{
    OpusTags tags;
    std::string problem;
    // A failed read becomes the value of the Tags line and the report goes on. The problem text is
    // placed as the rest of a phrase that starts "the comment header".
    if (!ReadOpusTagsFromFile(path, kLargestTagsBytes, &tags, &problem)) {
        std::fprintf(out, "%s\n", InfoLine("Tags:", "none shown (the comment header " + problem + ")").c_str());
        return;
    }
    PrintLines(out, TagLines(tags));
}

}  // namespace

std::string InfoLine(const std::string &label, const std::string &value)
{
    std::string line = label;
    if (line.size() < kInfoLabelColumns)
        line.append(kInfoLabelColumns - line.size(), ' ');
    // The room is 80 - 15 = 65 characters. An ASCII value of 200 characters gets the ending "...
    // (200 bytes)", 15 long, and so keeps its first 50. The ending is plain ASCII, so its byte
    // size is also its width, and even a 20-digit count makes it only 32 long, so the subtraction
    // below cannot wrap.
    const size_t room = kInfoLineColumns - kInfoLabelColumns;
    if (Utf8Characters(value) <= room)
        return line + value;
    const std::string cut = "... (" + std::to_string(value.size()) + " bytes)";
    return line + Utf8Prefix(value, room - cut.size()) + cut;
}

std::vector<std::string> TagLines(const OpusTags &tags)
{
    std::vector<std::string> lines = {InfoLine("Encoder:", PrintableTagText(tags.vendor))};
    if (tags.comments.empty())
        lines.push_back(InfoLine("Tags:", "none"));
    for (const std::string &comment : tags.comments) {
        std::string base64;
        if (!IsPictureComment(comment, &base64)) {
            lines.push_back(InfoLine("Tag:", PrintableTagText(comment)));
            continue;
        }
        std::vector<uint8_t> block;
        PictureBlock picture;
        // Parsing runs only on text that decoded. A picture tag with an empty value decodes to no
        // bytes, fails to parse and is listed as malformed with 0 characters. The summary is given
        // the same width that InfoLine allows a value, so one that keeps to it is not cut a second
        // time.
        if (DecodeBase64(base64, &block) && ParsePictureBlock(block.data(), block.size(), &picture))
            lines.push_back(InfoLine("Picture:", PictureSummary(picture, kInfoLineColumns - kInfoLabelColumns)));
        else
            lines.push_back(InfoLine("Picture:", "malformed (" + std::to_string(base64.size()) + " characters of " +
                                                     kPictureTagName + ")"));
    }
    return lines;
}

std::vector<std::string> ChannelLayoutLines(const OpusIdHeader &header)
{
    const int channels = header.nChannels;
    const int family = header.nMappingFamily;
    std::string layout = OpusLayoutName(channels, family);
    // An empty name means the family defines no layout for this channel count; the mapping table
    // below is still listed.
    if (layout.empty()) {
        layout = "none named by mapping family " + std::to_string(family);
    } else {
        std::string speakers;
        for (const std::string &speaker : OpusSpeakerNames(channels, family))
            speakers += (speakers.empty() ? "" : " ") + speaker;
        layout += " (" + speakers + ")";
    }
    std::vector<std::string> lines = {InfoLine("Layout:", layout)};

    // The table, wrapped under its label as a line can hold it.
    const std::string indent(kInfoLabelColumns, ' ');
    std::string line = InfoLine("Mapping:", "");
    for (int c = 0; c < channels; ++c) {
        const std::string entry = std::to_string(header.ChannelMapping[c]);
        // Both the padded label and the indent are exactly kInfoLabelColumns long, so this length
        // marks a line with no entry yet, which takes its entry without a space before it. With
        // three-digit entries a line holds 16 of them (15 + 3 + 15 * 4 = 78 columns), and the 17th
        // would reach 82 and starts a new line.
        const bool first = line.size() == kInfoLabelColumns;
        if (!first && line.size() + 1 + entry.size() > kInfoLineColumns) {
            lines.push_back(line);
            line = indent;
        } else if (!first) {
            line += ' ';
        }
        line += entry;
    }
    lines.push_back(line);
    return lines;
}

void PrintInfo(std::FILE *out, const std::string &inputName, const std::string &path, const DecodeOptions &options,
               const StreamProbe &probe, const DecodeSession &session, const WavChannelLayout &layout)
{
    std::fprintf(out, "Input:         %s (%lld bytes)\n", inputName.c_str(), static_cast<long long>(probe.fileSize));
    // Without a valid identification header, the channel count from the connected output type is
    // all that can be told here; the layout, pre-skip, rate and gain lines are left out.
    if (probe.idHeaderValid) {
        const OpusIdHeader &h = probe.header;
        std::fprintf(out, "Channels:      %d (mapping family %d, %d stream%s, %d coupled)\n", int(h.nChannels),
                     int(h.nMappingFamily), int(h.nStreams), h.nStreams == 1 ? "" : "s", int(h.nCoupled));
        PrintLines(out, ChannelLayoutLines(h));
        std::fprintf(out, "Pre-skip:      %d samples (%.3f ms)\n", int(h.nPreSkip),
                     h.nPreSkip * 1000.0 / kOggOpusOutputRate);
        if (h.nInputSampleRate == 0)
            std::fprintf(out, "Header rate:   0 (unspecified)\n");
        else
            std::fprintf(out, "Header rate:   %u Hz\n", unsigned(h.nInputSampleRate));
        // The header stores the gain as a signed count of 1/256 dB, so -512 prints as "-2.00 dB
        // (-512/256 dB)".
        std::fprintf(out, "Output gain:   %+.2f dB (%d/256 dB)\n", h.nOutputGain / 256.0, int(h.nOutputGain));
    } else {
        std::fprintf(out, "Channels:      %d\n", session.Channels());
    }
    PrintTags(out, path);
    // Seconds, for the clock text and the bit rate. A file of 1,000,000 bytes lasting 80 s gives
    // 100000 bit/s; a duration of zero takes the other branch, which avoids the division.
    const double duration = double(session.Duration()) / kTimeUnitsPerSecond;
    std::fprintf(out, "Duration:      %s (%lld x 100 ns)\n", ClockText(duration).c_str(),
                 static_cast<long long>(session.Duration()));
    // The compressed rate, as the file holds it (headers and page overhead included).
    if (duration > 0)
        std::fprintf(out, "Bit rate:      %.0f bit/s (file size over duration)\n",
                     double(probe.fileSize) * 8.0 / duration);
    else
        std::fprintf(out, "Bit rate:      unknown (no duration)\n");
    const CMediaType &type = session.OutputType();
    // Needs a session that Open has succeeded on, with a format block that holds a WAVEFORMATEX.
    // The pointer is borrowed from the session's media type and must not outlive it.
    const WAVEFORMATEX *wave = reinterpret_cast<const WAVEFORMATEX *>(type.pbFormat);
    std::fprintf(out, "Output type:   %s, %s, %s\n", GuidName(type.majortype).c_str(), GuidName(type.subtype).c_str(),
                 GuidName(type.formattype).c_str());
    std::fprintf(out,
                 "               format tag %u, %u channels, %u Hz, %u bits, block align %u, %u bytes/s;"
                 " %s samples of %u bytes\n",
                 unsigned(wave->wFormatTag), unsigned(wave->nChannels), unsigned(wave->nSamplesPerSec),
                 unsigned(wave->wBitsPerSample), unsigned(wave->nBlockAlign), unsigned(wave->nAvgBytesPerSec),
                 type.bFixedSizeSamples ? "fixed-size" : "variable-size", unsigned(type.lSampleSize));
    if (options.outputKind == OutputKind::Wav && layout.extensible)
        std::fprintf(out, "WAV layout:    WAVE_FORMAT_EXTENSIBLE, channel mask %s\n",
                     MaskText(layout.channelMask).c_str());
    const auto properties = session.Properties();
    if (properties.empty())
        std::fprintf(out, "Properties:    none\n");
    for (const auto &property : properties)
        std::fprintf(out, "Property:      %s = %s\n", property.first.c_str(), property.second.c_str());
}
