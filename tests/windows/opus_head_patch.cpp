// opus_head_patch INPUT.opus OUTPUT.opus [--gain Q7.8] [--rate HZ]
//
// A corpus helper of scripts/test-windows, built for the host (plain C++):
// copies an Ogg Opus file made by opusenc, changing fields of its
// identification header that opusenc offers no option for (the output gain
// in Q7.8 dB, the input sample rate), and gives the first page a new
// checksum. The identification header must be the first page's only packet,
// as opusenc writes it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kPageHeaderSize = 27;
constexpr size_t kSegmentCountOffset = 26;
constexpr size_t kChecksumOffset = 22;
constexpr size_t kHeadRateOffset = 12;
constexpr size_t kHeadGainOffset = 16;
constexpr size_t kHeadMinimumSize = 19;

// The Ogg page checksum: CRC-32, polynomial 0x04c11db7, no reflection,
// initial value 0, no final inversion, over the page with its checksum
// field zeroed.
uint32_t OggChecksum(const std::vector<uint8_t> &bytes, size_t begin, size_t end)
{
    uint32_t crc = 0;
    for (size_t i = begin; i < end; ++i) {
        crc ^= static_cast<uint32_t>(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

void PutLittleEndian(std::vector<uint8_t> &bytes, size_t offset, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

int Fail(const std::string &message)
{
    std::fprintf(stderr, "opus_head_patch: %s\n", message.c_str());
    return 1;
}

bool ParseLong(const char *text, long &value)
{
    char *end = nullptr;
    value = std::strtol(text, &end, 10);
    return end && end != text && *end == '\0';
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Fail("usage: opus_head_patch INPUT.opus OUTPUT.opus [--gain Q7.8] [--rate HZ]");
    bool setGain = false, setRate = false;
    long gain = 0, rate = 0;
    for (int i = 3; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Fail("missing value for " + option);
        if (option == "--gain" && ParseLong(argv[i + 1], gain) && gain >= -32768 && gain <= 32767)
            setGain = true;
        else if (option == "--rate" && ParseLong(argv[i + 1], rate) && rate >= 0)
            setRate = true;
        else
            return Fail("bad option " + option + " " + argv[i + 1]);
    }

    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in.good())
        return Fail(std::string("cannot read ") + argv[1]);
    if (bytes.size() < kPageHeaderSize || std::memcmp(bytes.data(), "OggS", 4) != 0)
        return Fail("not an Ogg file");

    const size_t segments = bytes[kSegmentCountOffset];
    const size_t packetBegin = kPageHeaderSize + segments;
    size_t packetSize = 0;
    for (size_t i = 0; i < segments && kPageHeaderSize + i < bytes.size(); ++i)
        packetSize += bytes[kPageHeaderSize + i];
    const size_t pageEnd = packetBegin + packetSize;
    if (segments == 0 || bytes[kPageHeaderSize + segments - 1] == 255 || pageEnd > bytes.size() ||
        packetSize < kHeadMinimumSize || std::memcmp(bytes.data() + packetBegin, "OpusHead", 8) != 0)
        return Fail("the first page does not hold the identification header alone");

    if (setRate)
        PutLittleEndian(bytes, packetBegin + kHeadRateOffset, static_cast<uint32_t>(rate), 4);
    if (setGain)
        PutLittleEndian(bytes, packetBegin + kHeadGainOffset, static_cast<uint32_t>(gain) & 0xffffu, 2);
    PutLittleEndian(bytes, kChecksumOffset, 0, 4);
    PutLittleEndian(bytes, kChecksumOffset, OggChecksum(bytes, 0, pageEnd), 4);

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        return Fail(std::string("cannot write ") + argv[2]);
    return 0;
}
