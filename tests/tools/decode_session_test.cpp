// The tool's graph in-process: file source -> CTessaline -> recording sink
// with the per-sample callback, on the platform runtime's threads. The PCM it
// hands over equals the reference decode; refusals, write failures and
// interruptions end the run with a reason and without hanging.

#include "tools/tessaline_decode/decode_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "opus/dither.h"
#include "opus/tessaline.h"
#include "tests/fixtures/opus_corpus.h"
#include "tests/fixtures/reference_decoder.h"
#include "tests/tools/tool_runner.h"
#include "tools/tessaline_decode/filter_factory.h"

namespace {

constexpr int kTick = 20;

// Keeps what it is given; written on the delivery thread, read after Run.
class CapturingOutput final : public PcmOutput {
public:
    bool Write(const uint8_t *data, size_t length, std::string *) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bytes.insert(m_bytes.end(), data, data + length);
        return true;
    }
    bool Finish(std::string *) override { return true; }
    uint64_t BytesWritten() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes.size();
    }
    std::vector<uint8_t> Bytes() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes;
    }

private:
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_bytes;
};

// Fails once it has taken a given number of bytes.
class FailingOutput final : public PcmOutput {
public:
    explicit FailingOutput(uint64_t limit) : m_limit(limit) {}
    bool Write(const uint8_t *, size_t length, std::string *error) override
    {
        if (m_taken + length > m_limit) {
            *error = "disk on fire";
            return false;
        }
        m_taken += length;
        return true;
    }
    bool Finish(std::string *) override { return true; }
    uint64_t BytesWritten() const override { return m_taken; }

private:
    uint64_t m_limit;
    uint64_t m_taken = 0;
};

// A filter of this process's own copy of the filter code (linked in), whose
// dither generator the test can set; the module keeps its generator private.
CComPtr<IBaseFilter> NewFilter()
{
    HRESULT hr = S_OK;
    CUnknown *object = CTessaline::CreateInstance(nullptr, &hr);
    EXPECT_NE(object, nullptr);
    if (!object)
        return nullptr;
    CComPtr<IBaseFilter> filter;
    object->NonDelegatingAddRef();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.ppv()), S_OK);
    object->NonDelegatingRelease();
    return filter;
}

TEST(DecodeSession, DeliversExactlyTheReferencePcm)
{
    for (const char *name : {"stereo", "surround6", "gain_minus_3_5dB", "frames_2_5ms"}) {
        SCOPED_TRACE(name);
        const std::string path = OpusCorpusCaseFile(DecodableCase(name));
        CComPtr<IBaseFilter> filter = NewFilter();
        ASSERT_TRUE(filter);
        DecodeSession session;
        bool refused = true;
        std::string error;
        ASSERT_TRUE(session.Open(path, filter, &refused, &error)) << error;
        EXPECT_FALSE(refused);

        // The generator is process-wide: start it where a fresh process has it.
        SetDitherGeneratorState(kDitherGeneratorSeed);
        CapturingOutput output;
        int ticks = 0;
        ASSERT_TRUE(session.Run(
            &output, [&ticks](uint64_t) { return ++ticks > 0; }, kTick, &error))
            << error;

        const ReferenceDecodeResult reference =
            ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kDitherGeneratorSeed);
        EXPECT_EQ(session.Channels(), reference.head.channels);
        const std::vector<int16_t> got = SamplesFromBytes(output.Bytes());
        EXPECT_EQ(got, reference.pcm);
        EXPECT_EQ(session.BytesDelivered(), reference.pcm.size() * 2);
        // Packets whose samples the pre-skip took entirely are not delivered.
        const size_t nonEmpty = size_t(std::count_if(reference.packetSamples.begin(), reference.packetSamples.end(),
                                                     [](int samples) { return samples > 0; }));
        EXPECT_EQ(session.SamplesDelivered(), nonEmpty);
    }
}

TEST(DecodeSession, TheModulesFilterDecodesTheSameStream)
{
    // The tool's own way to the filter: the module's class factory. Its
    // generator starts at 22222 in this process, like the tool's.
    const std::string path = OpusCorpusCaseFile(DecodableCase("mono"));
    CComPtr<IBaseFilter> filter;
    std::string error;
    ASSERT_EQ(CreateTessalineFilter(&filter, &error), S_OK) << error;
    CLSID clsid = {};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Tessaline);
    DecodeSession session;
    bool refused = false;
    ASSERT_TRUE(session.Open(path, filter, &refused, &error)) << error;
    CapturingOutput output;
    ASSERT_TRUE(session.Run(&output, nullptr, kTick, &error)) << error;
    const ReferenceDecodeResult reference =
        ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kDitherGeneratorSeed);
    EXPECT_EQ(SamplesFromBytes(output.Bytes()), reference.pcm);
}

TEST(DecodeSession, OpenReportsTheOutputTypeAndDuration)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("surround6"));
    CComPtr<IBaseFilter> filter = NewFilter();
    DecodeSession session;
    bool refused = false;
    std::string error;
    ASSERT_TRUE(session.Open(path, filter, &refused, &error)) << error;
    EXPECT_EQ(session.OutputType().majortype, MEDIATYPE_Audio);
    EXPECT_EQ(session.OutputType().subtype, MEDIASUBTYPE_PCM);
    const WAVEFORMATEX *wave = reinterpret_cast<const WAVEFORMATEX *>(session.OutputType().pbFormat);
    EXPECT_EQ(wave->nChannels, 6);
    EXPECT_EQ(wave->nSamplesPerSec, 48000u);
    EXPECT_EQ(session.Channels(), 6);
    const std::vector<OggPacketRecord> packets = ReadOggPackets(path);
    // opusenc's streams start at granule position 0; the pre-skip is no audio.
    const ReferenceOpusHead head = ReadReferenceOpusHead(packets.front().data);
    EXPECT_EQ(session.Duration(), (packets.back().granulePos - head.preSkip) * 10000000 / 48000);
    // The filter reads no comment header: it offers no properties.
    EXPECT_TRUE(session.Properties().empty());
}

TEST(DecodeSession, ARefusedStreamIsToldApartFromOtherFailures)
{
    std::string error;
    bool refused = false;
    for (const RefusedCase &refusedCase : RefusedCorpus()) {
        SCOPED_TRACE(refusedCase.name);
        CComPtr<IBaseFilter> filter = NewFilter();
        DecodeSession session;
        EXPECT_FALSE(session.Open(refusedCase.path, filter, &refused, &error));
        EXPECT_TRUE(refused);
        EXPECT_EQ(error.rfind("the filter refused the stream: 0x", 0), 0u) << error;
    }

    CComPtr<IBaseFilter> filter = NewFilter();
    DecodeSession session;
    EXPECT_FALSE(session.Open(UniqueTestPath("missing", ".opus"), filter, &refused, &error));
    EXPECT_FALSE(refused);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(DecodeSession, AWriteFailureEndsTheRunWithItsReason)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("long_60s"));
    CComPtr<IBaseFilter> filter = NewFilter();
    DecodeSession session;
    bool refused = false;
    std::string error;
    ASSERT_TRUE(session.Open(path, filter, &refused, &error)) << error;
    FailingOutput output(100000);
    EXPECT_FALSE(session.Run(&output, nullptr, kTick, &error));
    EXPECT_EQ(error, "disk on fire");
    EXPECT_LE(output.BytesWritten(), 100000u);
    EXPECT_LT(session.BytesDelivered(), 60u * 192000u);
}

TEST(DecodeSession, ATickThatSaysStopInterruptsTheRun)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("long_60s"));
    CComPtr<IBaseFilter> filter = NewFilter();
    DecodeSession session;
    bool refused = false;
    std::string error;
    ASSERT_TRUE(session.Open(path, filter, &refused, &error)) << error;
    CapturingOutput output;
    EXPECT_FALSE(session.Run(
        &output, [](uint64_t) { return false; }, 1, &error));
    EXPECT_EQ(error, "interrupted");
}

TEST(DecodeSession, BitRatesAreThereAfterDecoding)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("stereo"));
    CComPtr<IBaseFilter> filter = NewFilter();
    DecodeSession session;
    bool refused = false;
    std::string error;
    ASSERT_TRUE(session.Open(path, filter, &refused, &error)) << error;
    ASSERT_TRUE(session.Run(nullptr, nullptr, kTick, &error)) << error;
    DWORD current = 0;
    DWORD average = 0;
    ASSERT_TRUE(session.BitRates(&current, &average));
    // Measured by the output pin over packet times, which jump with the
    // pages' granule positions: only their presence is the tool's concern.
    EXPECT_GT(average, 0u);
    EXPECT_GT(current, 0u);
}

}  // namespace
