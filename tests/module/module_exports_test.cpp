// What the module offers a host by name: its dynamic symbol table (exactly
// the four COM entry points and libopus's 24 decoder functions, all of them
// functions), and libopus's decoder behind those names, compared call for
// call with the system's libopus.
#include <dlfcn.h>
#include <elf.h>

#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/module/loaded_module.h"

namespace {

// The names a COM host looks up in a server module. A change here also has to keep the total of 28
// checked in the symbol test.
const std::set<std::string> kComEntryPoints = {
    "DllGetClassObject",
    "DllCanUnloadNow",
    "DllRegisterServer",
    "DllUnregisterServer",
};

// Serves two tests: the comparison of the export table, and the lookup that shows where each
// function lives. A name added or removed here must also change the total of 28 in the symbol
// test.
const std::set<std::string> kOpusDecoderFunctions = {
    "opus_decode",
    "opus_decode_float",
    "opus_decoder_create",
    "opus_decoder_ctl",
    "opus_decoder_destroy",
    "opus_decoder_get_nb_samples",
    "opus_decoder_get_size",
    "opus_decoder_init",
    "opus_get_version_string",
    "opus_multistream_decode",
    "opus_multistream_decode_float",
    "opus_multistream_decoder_create",
    "opus_multistream_decoder_ctl",
    "opus_multistream_decoder_destroy",
    "opus_multistream_decoder_get_size",
    "opus_multistream_decoder_init",
    "opus_packet_get_bandwidth",
    "opus_packet_get_nb_channels",
    "opus_packet_get_nb_frames",
    "opus_packet_get_nb_samples",
    "opus_packet_get_samples_per_frame",
    "opus_packet_parse",
    "opus_pcm_soft_clip",
    "opus_strerror",
};

// ---------------------------------------------------------------------------
// The ELF file's dynamic symbols and needed libraries

struct DynamicSymbol {
    // Taken from the string table linked to the symbol table; empty when the index lies outside
    // that table.
    std::string name;
    // The low four bits of st_info, an STT_ value such as STT_FUNC.
    unsigned char type;
    // The high four bits of st_info, an STB_ value. A global function has st_info 0x12: binding 1
    // (STB_GLOBAL) and type 2 (STT_FUNC).
    unsigned char binding;
};

// What ReadDynamicInfo collects. The lists may be partly filled when valid is false, so callers
// must check valid before relying on them.
struct DynamicInfo {
    // Stays false on every early return, and also when the file has no dynamic symbol table.
    bool valid = false;
    std::vector<DynamicSymbol> defined;  // symbols with a section: what the module provides
    std::vector<std::string> needed;     // DT_NEEDED entries
};

// Copies a T out of the file image and gives false when it would reach past the end. T has to be a
// plain structure, because its bytes are copied as they stand.
template <class T>
bool ReadAt(const std::vector<char> &file, uint64_t offset, T *out)
{
    // Testing the offset first keeps the subtraction from wrapping. With a file of 100 bytes and
    // an offset of 96, 4 bytes remain, so an 8-byte T is refused.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    // Copying works at any offset, whereas a cast pointer would need the data to be aligned for T.
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

// Reads the name at an index of a string table section. An index outside the table, or a table
// that does not fit in the file, gives an empty string.
std::string StringAt(const std::vector<char> &file, const Elf64_Shdr &strings, uint64_t index)
{
    // The order matters: the section's offset is known to lie within the file before it is
    // subtracted from the file's size.
    if (index >= strings.sh_size || strings.sh_offset > file.size() ||
        file.size() - strings.sh_offset < strings.sh_size)
        return {};
    const char *begin = file.data() + strings.sh_offset + index;
    // Bounds the search for the terminator to the table, so a last name without one ends with the
    // table. In a 5-byte table holding a zero, "abc" and a zero, index 1 leaves room for 4 and
    // yields "abc".
    const size_t room = strings.sh_size - index;
    return std::string(begin, strnlen(begin, room));
}

// Reads the section headers of a 64-bit ELF file: the .dynsym table with its
// string table, and the .dynamic section.
DynamicInfo ReadDynamicInfo(const std::string &path)
{
    DynamicInfo info;
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened leaves the vector empty, and the header read below then fails.
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    // ReadAt has to come first, as the later conditions look at the header it fills. The entry
    // size must equal Elf64_Shdr because the loop below steps through the table by that size.
    if (!ReadAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return info;
    // Sections are loaded in full before any is examined, since a section may link to one that
    // comes later in the table.
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); i++)
        if (!ReadAt(file, header.e_shoff + i * sizeof(Elf64_Shdr), &sections[i]))
            return info;
    bool sawSymbols = false;
    for (const Elf64_Shdr &section : sections) {
        // For the two section types used here, sh_link is the index of their string table. The
        // bound is checked before it is used as an index.
        if (section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr &strings = sections[section.sh_link];
        if (section.sh_type == SHT_DYNSYM) {
            sawSymbols = true;
            // The condition ignores an incomplete entry at the end. With 24-byte symbols and a
            // section of 60 bytes, entries at 0 and 24 are read; the one at 48 would end at 72.
            for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol;
                // A symbol that cannot be read ends the whole read with valid still false, so a
                // damaged file is not taken for one with few exports.
                if (!ReadAt(file, section.sh_offset + at, &symbol))
                    return info;
                // SHN_UNDEF marks a symbol the module imports. The reserved first entry of the
                // table is dropped here too.
                if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0)
                    continue;
                info.defined.push_back({StringAt(file, strings, symbol.st_name), ELF64_ST_TYPE(symbol.st_info),
                                        ELF64_ST_BIND(symbol.st_info)});
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            // Goes by the section's size and not by the DT_NULL end mark; entries with other tags
            // are passed over.
            for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry;
                if (!ReadAt(file, section.sh_offset + at, &entry))
                    return info;
                // For this tag the value is an offset into the linked string table, where the
                // library's name stands.
                if (entry.d_tag == DT_NEEDED)
                    info.needed.push_back(StringAt(file, strings, entry.d_un.d_val));
            }
        }
    }
    // Set at the very end, so it means that each read succeeded and a dynamic symbol table was
    // seen.
    info.valid = sawSymbols;
    return info;
}

TEST(ModuleSymbolsTest, ExportsExactlyTheEntryPointsAndTheOpusDecoderFunctions)
{
    const DynamicInfo info = ReadDynamicInfo(loaded_module::PathUtf8());
    ASSERT_TRUE(info.valid) << "no dynamic symbol table in " << loaded_module::PathUtf8();

    std::set<std::string> expected = kComEntryPoints;
    expected.insert(kOpusDecoderFunctions.begin(), kOpusDecoderFunctions.end());
    std::set<std::string> exported;
    for (const DynamicSymbol &symbol : info.defined) {
        // An exported variable would show up here with another type, such as STT_OBJECT.
        EXPECT_EQ(symbol.type, STT_FUNC) << symbol.name << " is exported but is not a function";
        EXPECT_EQ(symbol.binding, STB_GLOBAL) << symbol.name;
        // The set would silently swallow a repeated name, so the result of the insertion is
        // checked as well.
        EXPECT_TRUE(exported.insert(symbol.name).second) << symbol.name << " is exported twice";
    }
    // Compared in both directions, one name at a time, so that a failure names each surplus or
    // missing function instead of just reporting unequal sets.
    for (const std::string &name : exported)
        EXPECT_TRUE(expected.count(name)) << "exports " << name;
    for (const std::string &name : expected)
        EXPECT_TRUE(exported.count(name)) << "does not export " << name;
    // 4 entry points and 24 decoder functions. The fixed number also catches a name dropped from a
    // list and from the module together.
    EXPECT_EQ(exported.size(), 28u);
}

TEST(ModuleSymbolsTest, CarriesItsOwnLibopus)
{
    const DynamicInfo info = ReadDynamicInfo(loaded_module::PathUtf8());
    ASSERT_TRUE(info.valid);
    // Searching backwards from position 0 can match at the start only, so this is a prefix test:
    // "libopus.so.0" gives 0 and fails, while a name with "libopus" further in gives npos.
    for (const std::string &library : info.needed)
        EXPECT_EQ(library.rfind("libopus", 0), std::string::npos) << "needs " << library;
}

// ---------------------------------------------------------------------------
// The decoder functions behind the module's names

// The module's functions, looked up by name in the loaded module.
class ModuleOpusTest : public ::testing::Test {
protected:
    // Needs the module to be loaded already by loaded_module, then takes a second handle to that
    // same copy for dlsym.
    void SetUp() override
    {
        ASSERT_NE(loaded_module::Handle(), nullptr);
        // RTLD_NOLOAD gives a handle only if the module is already in the process, so this cannot
        // bring in another copy. The handle still counts as a reference, which TearDown gives
        // back.
        m_module = dlopen(loaded_module::PathUtf8().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(m_module, nullptr) << dlerror();
    }
    // Also runs after a failed SetUp, when the handle may be null.
    void TearDown() override
    {
        if (m_module)
            dlclose(m_module);
    }

    // Function is a plain function type, as decltype of a libopus declaration gives it, and the
    // result is a pointer to it. dlsym knows nothing of types, so the name and the declaration
    // must belong together. A missing name is reported here and returned as null, which the tests
    // assert on before calling.
    template <class Function>
    Function *Get(const char *name)
    {
        void *symbol = dlsym(m_module, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<Function *>(symbol);
    }

    // The fixture's own handle, valid from SetUp to TearDown; function pointers from Get are used
    // within that span.
    void *m_module = nullptr;
};

// 20 ms frames from the system's encoder (a tone per channel with a rising
// sweep, so every frame differs).
std::vector<std::vector<unsigned char>> EncodeTestPackets(int channels, int frames, int bitrate)
{
    constexpr int kRate = 48000;
    constexpr int kFrameSamples = 960;
    constexpr double kPi = 3.14159265358979323846;
    // Failures are not reported here: the caller gets fewer packets than it asked for, or none,
    // and has to check the count.
    std::vector<std::vector<unsigned char>> packets;
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(kRate, channels, OPUS_APPLICATION_AUDIO, &error);
    if (!encoder || error != OPUS_OK)
        return packets;
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    // Samples are interleaved: sample i of channel c is at i * channels + c.
    std::vector<opus_int16> pcm(static_cast<size_t>(kFrameSamples) * channels);
    for (int f = 0; f < frames; f++) {
        for (int i = 0; i < kFrameSamples; i++) {
            // Time runs on across frames, so the tones have no jump between packets. Sample 0 of
            // frame 1 is at 960 / 48000 = 0.02 s.
            const double t = static_cast<double>(f * kFrameSamples + i) / kRate;
            for (int c = 0; c < channels; c++) {
                // Channel 0 gets 220 Hz and channel 1 gets 440 Hz, so swapped channels would be
                // noticed. The sum peaks at no more than 1.5, which times 8000 is 12000 and fits
                // in 16 bits.
                const double tone =
                    std::sin(2 * kPi * (220.0 * (c + 1)) * t) + 0.5 * std::sin(2 * kPi * (440.0 + 2000.0 * t) * t);
                pcm[static_cast<size_t>(i) * channels + c] = static_cast<opus_int16>(tone * 8000.0);
            }
        }
        std::vector<unsigned char> packet(4000);
        const int length =
            opus_encode(encoder, pcm.data(), kFrameSamples, packet.data(), static_cast<opus_int32>(packet.size()));
        // A negative result is an error code. Stopping here leaves the list short, which the
        // caller's check of the count reveals.
        if (length <= 0)
            break;
        // Cut to the bytes actually written, because the tests pass the vector's size as the
        // packet length.
        packet.resize(static_cast<size_t>(length));
        packets.push_back(std::move(packet));
    }
    opus_encoder_destroy(encoder);
    return packets;
}

TEST_F(ModuleOpusTest, EveryDecoderFunctionIsTheModulesOwn)
{
    // Both paths are made canonical, since the loader may report the same file through a link or a
    // relative path.
    const std::filesystem::path module = std::filesystem::canonical(loaded_module::PathUtf8());
    for (const std::string &name : kOpusDecoderFunctions) {
        // A lookup through a handle also searches the libraries the module depends on, so finding
        // the name does not yet prove that the module holds it. The checks below do.
        void *symbol = dlsym(m_module, name.c_str());
        ASSERT_NE(symbol, nullptr) << name;
        // Defined inside the module, not forwarded to a shared libopus.
        EXPECT_NE(symbol, dlsym(RTLD_DEFAULT, name.c_str())) << name;
        Dl_info where = {};
        // dladdr returns 0 on failure, unlike most calls of its kind. On success it names the
        // loaded file that contains the address.
        ASSERT_NE(dladdr(symbol, &where), 0) << name;
        ASSERT_NE(where.dli_fname, nullptr) << name;
        EXPECT_EQ(std::filesystem::canonical(where.dli_fname), module) << name;
    }
}

TEST_F(ModuleOpusTest, VersionAndErrorTextsAreLibopussOwn)
{
    // The header's declaration serves for its type alone; the call goes to the address found in
    // the module.
    auto versionString = Get<decltype(opus_get_version_string)>("opus_get_version_string");
    auto strerror = Get<decltype(opus_strerror)>("opus_strerror");
    ASSERT_TRUE(versionString && strerror);
    ASSERT_NE(versionString(), nullptr);
    EXPECT_STREQ(versionString(), opus_get_version_string());
    // The last two values are not libopus error codes, so the answer for an unknown code is
    // compared as well.
    for (int code : {OPUS_OK, OPUS_BAD_ARG, OPUS_BUFFER_TOO_SMALL, OPUS_INTERNAL_ERROR, OPUS_INVALID_PACKET,
                     OPUS_UNIMPLEMENTED, OPUS_INVALID_STATE, OPUS_ALLOC_FAIL, 1, -100})
        EXPECT_STREQ(strerror(code), opus_strerror(code)) << code;
}

TEST_F(ModuleOpusTest, PacketInspectionMatchesTheSystemLibrary)
{
    auto nbChannels = Get<decltype(opus_packet_get_nb_channels)>("opus_packet_get_nb_channels");
    auto nbFrames = Get<decltype(opus_packet_get_nb_frames)>("opus_packet_get_nb_frames");
    auto nbSamples = Get<decltype(opus_packet_get_nb_samples)>("opus_packet_get_nb_samples");
    auto bandwidth = Get<decltype(opus_packet_get_bandwidth)>("opus_packet_get_bandwidth");
    auto samplesPerFrame = Get<decltype(opus_packet_get_samples_per_frame)>("opus_packet_get_samples_per_frame");
    auto parse = Get<decltype(opus_packet_parse)>("opus_packet_parse");
    ASSERT_TRUE(nbChannels && nbFrames && nbSamples && bandwidth && samplesPerFrame && parse);

    // A stereo packet from the encoder is the ordinary case; the hand-made ones below reach the
    // other configurations and the refusals.
    std::vector<std::vector<unsigned char>> packets = EncodeTestPackets(2, 3, 64000);
    ASSERT_EQ(packets.size(), 3u);
    // Hand-made packets: each TOC configuration with code 3 (arbitrary frame
    // count), an empty one and a truncated one.
    for (int config = 0; config < 32; config++)
        packets.push_back({static_cast<unsigned char>(config << 3 | 0x3), 0x02, 0x01, 0x02});
    // In the packets just added, the second byte 0x02 announces two frames of equal size, and the
    // two bytes after it are one frame each. The first byte runs from 0x03 for configuration 0 to
    // 0xFB for 31.
    packets.push_back({});
    // Code 3 requires a second byte with the frame count, which is missing here.
    packets.push_back({0x03});

    // The functions take no null packet; an empty one is a length of 0.
    const unsigned char noBytes[1] = {0};
    for (const std::vector<unsigned char> &packet : packets) {
        // An empty vector may give a null pointer from data(), so it is replaced by a real address
        // with a length of 0.
        const unsigned char *data = packet.empty() ? noBytes : packet.data();
        const opus_int32 length = static_cast<opus_int32>(packet.size());
        SCOPED_TRACE(testing::Message() << "packet of " << length << " bytes, first " << int(data[0]));
        // These functions take no length and read the first byte straight away, so they need a
        // packet of at least one byte.
        if (length > 0) {
            EXPECT_EQ(nbChannels(data), opus_packet_get_nb_channels(data));
            EXPECT_EQ(bandwidth(data), opus_packet_get_bandwidth(data));
            for (opus_int32 rate : {8000, 48000})
                EXPECT_EQ(samplesPerFrame(data, rate), opus_packet_get_samples_per_frame(data, rate));
        }
        // These take the length, so the empty packet is passed too and the error codes are
        // compared.
        EXPECT_EQ(nbFrames(data, length), opus_packet_get_nb_frames(data, length));
        EXPECT_EQ(nbSamples(data, length, 48000), opus_packet_get_nb_samples(data, length, 48000));

        unsigned char tocModule = 0, tocSystem = 0;
        // 48 is the most frames a packet can hold: 120 ms in frames of 2.5 ms.
        const unsigned char *framesModule[48] = {}, *framesSystem[48] = {};
        opus_int16 sizesModule[48] = {}, sizesSystem[48] = {};
        int offsetModule = -1, offsetSystem = -1;
        const int countModule = parse(data, length, &tocModule, framesModule, sizesModule, &offsetModule);
        const int countSystem = opus_packet_parse(data, length, &tocSystem, framesSystem, sizesSystem, &offsetSystem);
        EXPECT_EQ(countModule, countSystem);
        // On a refusal the count is a negative error code and the outputs need not have been
        // written, so they are compared only after both parsers succeed.
        if (countSystem > 0 && countModule == countSystem) {
            EXPECT_EQ(tocModule, tocSystem);
            EXPECT_EQ(offsetModule, offsetSystem);
            for (int i = 0; i < countSystem; i++) {
                EXPECT_EQ(sizesModule[i], sizesSystem[i]);
                // The frame pointers point into the packet itself. Both parsers were given the
                // same buffer, so the addresses can be compared directly.
                EXPECT_EQ(framesModule[i], framesSystem[i]);
            }
        }
    }
}

TEST_F(ModuleOpusTest, DecoderDecodesLikeTheSystemLibrary)
{
    auto getSize = Get<decltype(opus_decoder_get_size)>("opus_decoder_get_size");
    auto create = Get<decltype(opus_decoder_create)>("opus_decoder_create");
    auto init = Get<decltype(opus_decoder_init)>("opus_decoder_init");
    auto ctl = Get<decltype(opus_decoder_ctl)>("opus_decoder_ctl");
    auto decode = Get<decltype(opus_decode)>("opus_decode");
    auto decodeFloat = Get<decltype(opus_decode_float)>("opus_decode_float");
    auto nbSamples = Get<decltype(opus_decoder_get_nb_samples)>("opus_decoder_get_nb_samples");
    auto destroy = Get<decltype(opus_decoder_destroy)>("opus_decoder_destroy");
    ASSERT_TRUE(getSize && create && init && ctl && decode && decodeFloat && nbSamples && destroy);

    constexpr int kChannels = 2;
    // The longest packet, 120 ms, at 48000 Hz: 0.12 * 48000 = 5760 samples per channel.
    constexpr int kMaxFrame = 5760;
    const std::vector<std::vector<unsigned char>> packets = EncodeTestPackets(kChannels, 10, 96000);
    ASSERT_EQ(packets.size(), 10u);

    // A decoder has one or two channels; 3 is there to compare how the two libraries answer a
    // count they do not support.
    for (int channels : {1, 2, 3})
        EXPECT_EQ(getSize(channels), opus_decoder_get_size(channels)) << channels;

    // Starts at a value other than OPUS_OK, so that success has to be written by create.
    int error = 1;
    OpusDecoder *module = create(48000, kChannels, &error);
    ASSERT_EQ(error, OPUS_OK);
    ASSERT_NE(module, nullptr);
    // A decoder placed in the caller's memory through the module's init.
    std::vector<unsigned char> placed(static_cast<size_t>(getSize(kChannels)));
    // The decoder lives inside the vector, which must stay unchanged while it is in use. It is
    // never passed to destroy, as the vector releases the memory.
    OpusDecoder *modulePlaced = reinterpret_cast<OpusDecoder *>(placed.data());
    ASSERT_EQ(init(modulePlaced, 48000, kChannels), OPUS_OK);
    // The reference for both module decoders. The three must get the same settings and the same
    // packets in the same order for their output to stay equal.
    OpusDecoder *system = opus_decoder_create(48000, kChannels, &error);
    ASSERT_NE(system, nullptr);

    // The variadic ctl reaches the module's decoder with its arguments.
    opus_int32 rate = 0;
    ASSERT_EQ(ctl(module, OPUS_GET_SAMPLE_RATE(&rate)), OPUS_OK);
    EXPECT_EQ(rate, 48000);
    // The gain is given in 1/256 dB, so -256 lowers the output by 1 dB. It is set on all three
    // decoders, or the samples below would differ.
    ASSERT_EQ(ctl(module, OPUS_SET_GAIN(-256)), OPUS_OK);
    ASSERT_EQ(ctl(modulePlaced, OPUS_SET_GAIN(-256)), OPUS_OK);
    ASSERT_EQ(opus_decoder_ctl(system, OPUS_SET_GAIN(-256)), OPUS_OK);
    opus_int32 gain = 0;
    ASSERT_EQ(ctl(module, OPUS_GET_GAIN(&gain)), OPUS_OK);
    EXPECT_EQ(gain, -256);
    // The gain has to fit in 16 signed bits, so 40000 is refused. The decoding below would reveal
    // it if the refused value had been applied to this decoder.
    EXPECT_EQ(ctl(module, OPUS_SET_GAIN(40000)), OPUS_BAD_ARG);

    // Each decoder has its own buffer, so one that wrote nothing could not pass on another's
    // samples.
    std::vector<opus_int16> pcmModule(kMaxFrame * kChannels), pcmPlaced(kMaxFrame * kChannels),
        pcmSystem(kMaxFrame * kChannels);
    bool heardSomething = false;
    // Decoding depends on the packets before, so each packet goes through all three decoders once
    // before the next one follows.
    for (size_t p = 0; p < packets.size(); p++) {
        const std::vector<unsigned char> &packet = packets[p];
        const opus_int32 length = static_cast<opus_int32>(packet.size());
        EXPECT_EQ(nbSamples(module, packet.data(), length), opus_decoder_get_nb_samples(system, packet.data(), length));
        const int nModule = decode(module, packet.data(), length, pcmModule.data(), kMaxFrame, 0);
        const int nPlaced = decode(modulePlaced, packet.data(), length, pcmPlaced.data(), kMaxFrame, 0);
        const int nSystem = opus_decode(system, packet.data(), length, pcmSystem.data(), kMaxFrame, 0);
        // Fatal, because the sample comparison below relies on equal lengths.
        ASSERT_EQ(nModule, nSystem) << "packet " << p;
        ASSERT_EQ(nPlaced, nSystem) << "packet " << p;
        ASSERT_GT(nSystem, 0);
        // The decoders return samples per channel. A 20 ms packet gives 960, hence 1920
        // interleaved values.
        const size_t count = static_cast<size_t>(nSystem) * kChannels;
        EXPECT_TRUE(std::equal(pcmModule.begin(), pcmModule.begin() + count, pcmSystem.begin())) << "packet " << p;
        EXPECT_TRUE(std::equal(pcmPlaced.begin(), pcmPlaced.begin() + count, pcmSystem.begin())) << "packet " << p;
        // Silence from both libraries would compare equal, so at least one nonzero sample is
        // required over the whole run.
        heardSomething = heardSomething ||
                         std::any_of(pcmSystem.begin(), pcmSystem.begin() + count, [](opus_int16 s) { return s != 0; });
    }
    EXPECT_TRUE(heardSomething);

    // Packet loss concealment, then the float path, both on the running state.
    EXPECT_EQ(decode(module, nullptr, 0, pcmModule.data(), 960, 0),
              opus_decode(system, nullptr, 0, pcmSystem.data(), 960, 0));
    // A null packet asks the decoder to fill in 960 samples from its state. The placed decoder is
    // left out from here on, so its state no longer matches the other two.
    EXPECT_TRUE(std::equal(pcmModule.begin(), pcmModule.begin() + 960 * kChannels, pcmSystem.begin()));
    std::vector<float> floatModule(kMaxFrame * kChannels), floatSystem(kMaxFrame * kChannels);
    // Packet 0 is decoded a second time. The repetition does no harm, since both decoders arrive
    // with the same history.
    const int nModule = decodeFloat(module, packets[0].data(), static_cast<opus_int32>(packets[0].size()),
                                    floatModule.data(), kMaxFrame, 0);
    const int nSystem = opus_decode_float(system, packets[0].data(), static_cast<opus_int32>(packets[0].size()),
                                          floatSystem.data(), kMaxFrame, 0);
    ASSERT_EQ(nModule, nSystem);
    ASSERT_GT(nSystem, 0);
    // Compares bytes and not values, so even a differing sign of zero would fail. For 960 samples
    // in two channels that is 7680 bytes.
    EXPECT_EQ(std::memcmp(floatModule.data(), floatSystem.data(), sizeof(float) * nSystem * kChannels), 0);

    // Refusals are libopus's too.
    EXPECT_EQ(decode(module, packets[0].data(), static_cast<opus_int32>(packets[0].size()), pcmModule.data(), 10, 0),
              opus_decode(system, packets[0].data(), static_cast<opus_int32>(packets[0].size()), pcmSystem.data(), 10,
                          0));
    // Set to OPUS_OK first, so that OPUS_BAD_ARG has to come from create. 44100 is not among the
    // rates Opus supports.
    error = OPUS_OK;
    EXPECT_EQ(create(44100, kChannels, &error), nullptr);
    EXPECT_EQ(error, OPUS_BAD_ARG);

    // Each decoder goes back to the library that allocated it, since the module and the system
    // library are separate copies.
    destroy(module);
    opus_decoder_destroy(system);
}

TEST_F(ModuleOpusTest, MultistreamDecoderDecodesLikeTheSystemLibrary)
{
    auto getSize = Get<decltype(opus_multistream_decoder_get_size)>("opus_multistream_decoder_get_size");
    auto create = Get<decltype(opus_multistream_decoder_create)>("opus_multistream_decoder_create");
    auto init = Get<decltype(opus_multistream_decoder_init)>("opus_multistream_decoder_init");
    auto ctl = Get<decltype(opus_multistream_decoder_ctl)>("opus_multistream_decoder_ctl");
    auto decode = Get<decltype(opus_multistream_decode)>("opus_multistream_decode");
    auto decodeFloat = Get<decltype(opus_multistream_decode_float)>("opus_multistream_decode_float");
    auto destroy = Get<decltype(opus_multistream_decoder_destroy)>("opus_multistream_decoder_destroy");
    ASSERT_TRUE(getSize && create && init && ctl && decode && decodeFloat && destroy);

    // One coupled stream: the stereo packets of the plain encoder, with the
    // channels swapped by the mapping.
    constexpr int kChannels = 2;
    constexpr int kMaxFrame = 5760;
    // Output channel 0 takes decoded channel 1 and the other way round. A mapping that was ignored
    // would show, because the two channels carry different tones.
    const unsigned char mapping[kChannels] = {1, 0};
    const std::vector<std::vector<unsigned char>> packets = EncodeTestPackets(kChannels, 6, 96000);
    ASSERT_EQ(packets.size(), 6u);

    // The arguments are the number of streams and how many of them are coupled, that is, stereo.
    EXPECT_EQ(getSize(1, 1), opus_multistream_decoder_get_size(1, 1));
    EXPECT_EQ(getSize(3, 2), opus_multistream_decoder_get_size(3, 2));
    int error = 1;
    // Two output channels from one stream, which is coupled; that stream decodes to the channels 0
    // and 1 the mapping refers to.
    OpusMSDecoder *module = create(48000, kChannels, 1, 1, mapping, &error);
    ASSERT_EQ(error, OPUS_OK);
    ASSERT_NE(module, nullptr);
    std::vector<unsigned char> placed(static_cast<size_t>(getSize(1, 1)));
    // As with the plain decoder, the vector owns this memory, so destroy is not called for it.
    OpusMSDecoder *modulePlaced = reinterpret_cast<OpusMSDecoder *>(placed.data());
    ASSERT_EQ(init(modulePlaced, 48000, kChannels, 1, 1, mapping), OPUS_OK);
    OpusMSDecoder *system = opus_multistream_decoder_create(48000, kChannels, 1, 1, mapping, &error);
    ASSERT_NE(system, nullptr);

    // 512 in steps of 1/256 dB is a gain of 2 dB, again set alike on all three decoders.
    ASSERT_EQ(ctl(module, OPUS_SET_GAIN(512)), OPUS_OK);
    ASSERT_EQ(ctl(modulePlaced, OPUS_SET_GAIN(512)), OPUS_OK);
    ASSERT_EQ(opus_multistream_decoder_ctl(system, OPUS_SET_GAIN(512)), OPUS_OK);
    opus_int32 gain = 0;
    ASSERT_EQ(ctl(module, OPUS_GET_GAIN(&gain)), OPUS_OK);
    EXPECT_EQ(gain, 512);

    std::vector<float> floatModule(kMaxFrame * kChannels), floatPlaced(kMaxFrame * kChannels),
        floatSystem(kMaxFrame * kChannels);
    // Stops before the last of the six packets. Packets 0 to 4 go through the float path, and
    // packet 5 is left to continue the same sequence on the 16-bit path.
    for (size_t p = 0; p + 1 < packets.size(); p++) {
        const opus_int32 length = static_cast<opus_int32>(packets[p].size());
        const int nModule = decodeFloat(module, packets[p].data(), length, floatModule.data(), kMaxFrame, 0);
        const int nPlaced = decodeFloat(modulePlaced, packets[p].data(), length, floatPlaced.data(), kMaxFrame, 0);
        const int nSystem =
            opus_multistream_decode_float(system, packets[p].data(), length, floatSystem.data(), kMaxFrame, 0);
        ASSERT_EQ(nModule, nSystem) << "packet " << p;
        ASSERT_EQ(nPlaced, nSystem) << "packet " << p;
        ASSERT_GT(nSystem, 0);
        // For a 20 ms packet: 4 bytes * 960 samples * 2 channels = 7680.
        const size_t bytes = sizeof(float) * static_cast<size_t>(nSystem) * kChannels;
        EXPECT_EQ(std::memcmp(floatModule.data(), floatSystem.data(), bytes), 0) << "packet " << p;
        EXPECT_EQ(std::memcmp(floatPlaced.data(), floatSystem.data(), bytes), 0) << "packet " << p;
    }
    std::vector<opus_int16> pcmModule(kMaxFrame * kChannels), pcmSystem(kMaxFrame * kChannels);
    // Goes to the module's created decoder and the system's one, whose states match after the
    // float packets.
    const std::vector<unsigned char> &last = packets.back();
    const int nModule =
        decode(module, last.data(), static_cast<opus_int32>(last.size()), pcmModule.data(), kMaxFrame, 0);
    const int nSystem = opus_multistream_decode(system, last.data(), static_cast<opus_int32>(last.size()),
                                                pcmSystem.data(), kMaxFrame, 0);
    ASSERT_EQ(nModule, nSystem);
    ASSERT_GT(nSystem, 0);
    EXPECT_TRUE(std::equal(pcmModule.begin(), pcmModule.begin() + nSystem * kChannels, pcmSystem.begin()));

    // A mapping entry past the streams' channels is refused alike.
    const unsigned char badMapping[kChannels] = {0, 2};
    // Both start as OPUS_OK, and each library writes its own, so the two refusals can be compared
    // by code.
    int errorModule = OPUS_OK, errorSystem = OPUS_OK;
    // One stream without coupling decodes to a single channel, so 0 is a valid entry and 2 is not.
    EXPECT_EQ(create(48000, kChannels, 1, 0, badMapping, &errorModule), nullptr);
    EXPECT_EQ(opus_multistream_decoder_create(48000, kChannels, 1, 0, badMapping, &errorSystem), nullptr);
    EXPECT_EQ(errorModule, errorSystem);

    destroy(module);
    opus_multistream_decoder_destroy(system);
}

TEST_F(ModuleOpusTest, SoftClipMatchesTheSystemLibrary)
{
    auto softClip = Get<decltype(opus_pcm_soft_clip)>("opus_pcm_soft_clip");
    ASSERT_TRUE(softClip);
    constexpr int kChannels = 2;
    constexpr int kFrames = 64;
    std::vector<float> input(kFrames * kChannels);
    // The wave reaches about 2.5 on either side, well beyond the range of [-1, 1], so clipping has
    // work to do. Neighbouring values belong to alternate channels.
    for (size_t i = 0; i < input.size(); i++)
        input[i] = 2.5f * std::sin(static_cast<float>(i) * 0.37f);
    // Clipping works in place, so each library gets its own copy of the input.
    std::vector<float> pcmModule = input, pcmSystem = input;
    // One value per channel, carried by the function from one call to the next; zero means no
    // earlier signal. It is compared below because a difference would first be heard in a
    // following block.
    std::vector<float> memModule(kChannels, 0.0f), memSystem(kChannels, 0.0f);
    softClip(pcmModule.data(), kFrames, kChannels, memModule.data());
    opus_pcm_soft_clip(pcmSystem.data(), kFrames, kChannels, memSystem.data());
    EXPECT_EQ(std::memcmp(pcmModule.data(), pcmSystem.data(), sizeof(float) * pcmSystem.size()), 0);
    EXPECT_EQ(std::memcmp(memModule.data(), memSystem.data(), sizeof(float) * kChannels), 0);
    // Clipped into [-1, 1].
    for (float s : pcmModule)
        EXPECT_LE(std::fabs(s), 1.0f);
}

}  // namespace
