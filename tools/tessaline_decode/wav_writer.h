// WavWriter: a 16-bit WAV file at the filter's output rate. Up to 2 channels it is plain PCM
// (WAVE_FORMAT_PCM); above, WAVE_FORMAT_EXTENSIBLE with the layout's channel
// mask, and the samples are moved from the delivered (Opus) order into the
// mask's order. The header is written first with empty sizes and completed
// by Finish.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "opus/ogg_opus_rules.h"
#include "tools/tessaline_decode/channel_layout.h"
#include "tools/tessaline_decode/pcm_output.h"

constexpr uint32_t kWavSampleRate = uint32_t(kOggOpusOutputRate);
constexpr uint16_t kWavBitsPerSample = 16;
// RIFF sizes are 32-bit: a longer file keeps the largest size that fits.
constexpr uint64_t kWavMaxChunkSize = 0xFFFFFFFFull;

class WavWriter final : public PcmOutput {
public:
    // Creates the file and writes its header; null with *error set on failure.
    static std::unique_ptr<WavWriter> Create(const std::string &path, int channels, const WavChannelLayout &layout,
                                             std::string *error);

    ~WavWriter() override;
    bool Write(const uint8_t *data, size_t length, std::string *error) override;
    bool Finish(std::string *error) override;
    uint64_t BytesWritten() const override { return m_nBytesIn; }

    // The header bytes for a data chunk of dataBytes (exposed for tests).
    static std::vector<uint8_t> Header(int channels, const WavChannelLayout &layout, uint64_t dataBytes);

private:
    WavWriter(std::FILE *file, std::string path, int channels, WavChannelLayout layout);
    bool WriteBytes(const uint8_t *data, size_t length, std::string *error);
    // Whole frames in delivered order, written in the layout's order.
    bool WriteFrames(const uint8_t *data, size_t frames, std::string *error);

    std::FILE *m_pFile;
    std::string m_Path;
    int m_nChannels;
    WavChannelLayout m_Layout;
    bool m_bReorder;
    uint64_t m_nBytesIn = 0;
    uint64_t m_nDataBytes = 0;
    // A frame cut between two deliveries, kept until the rest arrives.
    std::vector<uint8_t> m_Partial;
    std::vector<uint8_t> m_Reordered;
};
