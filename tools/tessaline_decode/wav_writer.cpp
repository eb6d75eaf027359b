/*
 * Writes delivered PCM to a WAV file whose sizes are known only at the end. Create opens the file
 * and writes a header for zero data bytes, Write appends samples, and Finish seeks back and
 * overwrites the header with the real count. When the layout is the identity, bytes pass straight
 * through; otherwise they are regrouped into whole frames and their channels permuted. Finish must
 * come last, because the destructor closes the file without completing the header.
 */
#include "tools/tessaline_decode/wav_writer.h"

#include <algorithm>
#include <cerrno>

#include "platform/sdk.h"

namespace {

constexpr size_t kOutputBuffer = 1 << 16;
constexpr int kBytesPerSample = kWavBitsPerSample / 8;
// fmt chunk bodies: WAVEFORMATEX without cbSize for plain PCM; with cbSize
// and the 22 extension bytes for WAVE_FORMAT_EXTENSIBLE.
constexpr uint32_t kPcmFormatSize = 16;
// Counts the bytes after the cbSize field: 2 for valid bits, 4 for the channel mask and 16 for the
// subtype. With the 18 bytes before them the format body is 40.
constexpr uint16_t kExtensionSize = 22;
constexpr uint32_t kExtensibleFormatSize = 18 + kExtensionSize;
// KSDATAFORMAT_SUBTYPE_PCM, {00000001-0000-0010-8000-00AA00389B71}, as stored.
constexpr uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Put16 and Put32 emit the low byte first, as RIFF requires, whatever the byte order of the host.
void Put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutTag(std::vector<uint8_t> &out, const char *tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(tag[i]));
}

uint32_t Clamp32(uint64_t value) { return uint32_t(std::min(value, kWavMaxChunkSize)); }

}  // namespace

// The length depends only on layout.extensible, 44 bytes for plain PCM and 68 for extensible.
// Finish relies on this to overwrite the first header without touching the samples.
std::vector<uint8_t> WavWriter::Header(int channels, const WavChannelLayout &layout, uint64_t dataBytes)
{
    const uint16_t blockAlign = uint16_t(channels * kBytesPerSample);
    const uint32_t formatSize = layout.extensible ? kExtensibleFormatSize : kPcmFormatSize;
    std::vector<uint8_t> h;
    PutTag(h, "RIFF");
    // The RIFF size leaves out its own tag and size field, so it is 36 + dataBytes for plain PCM
    // and 60 + dataBytes for extensible. The sum is made in 64 bits so that it is clamped rather
    // than wrapped.
    Put32(h, Clamp32(4 + 8 + uint64_t(formatSize) + 8 + dataBytes));
    PutTag(h, "WAVE");
    PutTag(h, "fmt ");
    Put32(h, formatSize);
    Put16(h, layout.extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM);
    Put16(h, uint16_t(channels));
    Put32(h, kWavSampleRate);
    Put32(h, kWavSampleRate * blockAlign);
    Put16(h, blockAlign);
    Put16(h, kWavBitsPerSample);
    if (layout.extensible) {
        Put16(h, kExtensionSize);
        Put16(h, kWavBitsPerSample);  // valid bits per sample
        Put32(h, layout.channelMask);
        for (uint8_t byte : kSubtypePcm)
            h.push_back(byte);
    }
    PutTag(h, "data");
    Put32(h, Clamp32(dataBytes));
    return h;
}

// m_bReorder is computed from the member m_Layout, as the parameter has been moved from; m_Layout
// must therefore stay declared before it.
WavWriter::WavWriter(std::FILE *file, std::string path, int channels, WavChannelLayout layout)
    : m_pFile(file), m_Path(std::move(path)), m_nChannels(channels), m_Layout(std::move(layout)),
      m_bReorder(!m_Layout.IsIdentity())
{
    // setvbuf has to come before any other operation on the stream, so it is done here, ahead of
    // the header write in Create.
    std::setvbuf(m_pFile, nullptr, _IOFBF, kOutputBuffer);
}

WavWriter::~WavWriter()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

std::unique_ptr<WavWriter> WavWriter::Create(const std::string &path, int channels, const WavChannelLayout &layout,
                                             std::string *error)
{
    // WriteFrames looks up sourceChannel for each output channel, so the layout must have exactly
    // one entry per channel. Checking before fopen keeps a bad call from truncating an existing
    // file.
    if (channels < 1 || size_t(channels) != layout.sourceChannel.size()) {
        *error = "cannot write '" + path + "': no channel layout for " + std::to_string(channels) + " channels";
        return nullptr;
    }
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = OutputErrorText("cannot create", path, errno);
        return nullptr;
    }
    // From here the writer owns the file, so a failed header write closes it through the
    // destructor.
    std::unique_ptr<WavWriter> writer(new WavWriter(file, path, channels, layout));
    const std::vector<uint8_t> header = Header(channels, layout, 0);
    if (!writer->WriteBytes(header.data(), header.size(), error))
        return nullptr;
    return writer;
}

bool WavWriter::WriteBytes(const uint8_t *data, size_t length, std::string *error)
{
    if (length == 0)
        return true;
    if (!m_pFile || std::fwrite(data, 1, length, m_pFile) != length) {
        *error = OutputErrorText("cannot write to", m_Path, errno);
        return false;
    }
    return true;
}

// For each output position c, sourceChannel[c] names the delivered channel to copy. With entries
// 0, 2, 1, output 1 takes the sample at byte 4 of the frame. Zero frames write nothing and
// succeed.
bool WavWriter::WriteFrames(const uint8_t *data, size_t frames, std::string *error)
{
    const size_t frameBytes = size_t(m_nChannels) * kBytesPerSample;
    m_Reordered.resize(frames * frameBytes);
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t *in = data + f * frameBytes;
        uint8_t *out = m_Reordered.data() + f * frameBytes;
        for (int c = 0; c < m_nChannels; ++c) {
            const uint8_t *sample = in + size_t(m_Layout.sourceChannel[size_t(c)]) * kBytesPerSample;
            // Copies the two bytes of a 16-bit sample as they are; another sample size would need
            // a change here.
            out[c * kBytesPerSample] = sample[0];
            out[c * kBytesPerSample + 1] = sample[1];
        }
    }
    m_nDataBytes += m_Reordered.size();
    return WriteBytes(m_Reordered.data(), m_Reordered.size(), error);
}

bool WavWriter::Write(const uint8_t *data, size_t length, std::string *error)
{
    // m_nBytesIn counts what was delivered, m_nDataBytes what goes into the data chunk. They
    // differ while part of a frame waits in m_Partial.
    m_nBytesIn += length;
    if (!m_bReorder) {
        m_nDataBytes += length;
        return WriteBytes(data, length, error);
    }

    const size_t frameBytes = size_t(m_nChannels) * kBytesPerSample;
    // Complete a frame left over from the previous delivery first.
    if (!m_Partial.empty()) {
        // With 6 channels a frame is 12 bytes. If 8 are held and 30 arrive, 4 complete the frame,
        // the remaining 26 give 2 whole frames, and 2 bytes are held for the next call.
        const size_t take = std::min(length, frameBytes - m_Partial.size());
        m_Partial.insert(m_Partial.end(), data, data + take);
        data += take;
        length -= take;
        if (m_Partial.size() < frameBytes)
            return true;
        const bool ok = WriteFrames(m_Partial.data(), 1, error);
        m_Partial.clear();
        if (!ok)
            return false;
    }
    const size_t frames = length / frameBytes;
    if (!WriteFrames(data, frames, error))
        return false;
    m_Partial.assign(data + frames * frameBytes, data + length);
    return true;
}

bool WavWriter::Finish(std::string *error)
{
    // The file is already closed after an earlier Finish, so there is nothing left to do.
    if (!m_pFile)
        return true;
    bool ok = true;
    // An incomplete last frame (never delivered by the filter) is kept as it came.
    if (!m_Partial.empty()) {
        m_nDataBytes += m_Partial.size();
        ok = WriteBytes(m_Partial.data(), m_Partial.size(), error);
        m_Partial.clear();
    }
    if (ok) {
        const std::vector<uint8_t> header = Header(m_nChannels, m_Layout, m_nDataBytes);
        // The flush brings out write errors of buffered samples before the header is given its
        // final sizes.
        if (std::fflush(m_pFile) != 0 || std::fseek(m_pFile, 0, SEEK_SET) != 0) {
            *error = OutputErrorText("cannot complete", m_Path, errno);
            ok = false;
        } else {
            ok = WriteBytes(header.data(), header.size(), error);
        }
    }
    const int closed = std::fclose(m_pFile);
    // errno is saved at once, before later calls can change it.
    const int code = errno;
    // Cleared whatever fclose returned, so that the destructor does not close the file twice.
    m_pFile = nullptr;
    if (ok && closed != 0) {
        *error = OutputErrorText("cannot write to", m_Path, code);
        ok = false;
    }
    return ok;
}
