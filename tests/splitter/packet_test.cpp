// Packet: the values after construction, the no-time value, the data size,
// and ownership of the media type (format block and pUnk freed with it).
#include <climits>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "platform/base/media_type.h"
#include "splitter/packet.h"

namespace {

// Counts its references so a test can see the media type release it.
class CCountedUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_nRefs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_nRefs); }
    LONG m_nRefs = 1;
};

TEST(PacketTest, ValuesAfterConstruction)
{
    Packet packet;
    EXPECT_FALSE(packet.bDiscontinuity);
    EXPECT_FALSE(packet.bAppendable);
    EXPECT_EQ(packet.pmt, nullptr);
    EXPECT_EQ(packet.GetCount(), 0u);
    EXPECT_EQ(packet.GetDataSize(), 0);
    EXPECT_FALSE(packet.HasStartTime());
}

TEST(PacketTest, NoTimeIsTheMostNegative64BitValue)
{
    EXPECT_EQ(Packet::INVALID_TIME, INT64_MIN);
    Packet packet;
    const struct {
        REFERENCE_TIME start;
        bool hasTime;
    } cases[] = {
        {INT64_MIN, false}, {INT64_MIN + 1, true}, {-1, true}, {0, true}, {INT64_MAX, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start);
        packet.rtStart = c.start;
        EXPECT_EQ(packet.HasStartTime(), c.hasTime);
    }
}

TEST(PacketTest, DataSizeIsTheByteCount)
{
    Packet packet;
    packet.SetCount(4000);
    EXPECT_EQ(packet.GetDataSize(), 4000);
    const BYTE more[3] = {1, 2, 3};
    packet.Append(more, sizeof(more));
    EXPECT_EQ(packet.GetDataSize(), 4003);
    packet.SetCount(0);
    EXPECT_EQ(packet.GetDataSize(), 0);
}

TEST(PacketTest, MediaTypeIsFreedWithThePacket)
{
    CCountedUnknown unknown;
    {
        CMediaType type(&MEDIATYPE_Audio);
        const BYTE format[18] = {1, 0, 2, 0};
        ASSERT_TRUE(type.SetFormat(format, sizeof(format)));
        type.pUnk = &unknown;
        unknown.AddRef();

        auto packet = std::make_unique<Packet>();
        packet->pmt = CreateMediaType(&type);
        ASSERT_NE(packet->pmt, nullptr);
        EXPECT_EQ(unknown.m_nRefs, 3);  // ours, the CMediaType's, the copy's
        packet.reset();
        EXPECT_EQ(unknown.m_nRefs, 2);
    }
    EXPECT_EQ(unknown.m_nRefs, 1);
    // The format blocks and the structure are task memory: a leak shows under LeakSanitizer.
}

// Destroyed through a Packet pointer, a derived packet runs its own destructor.
TEST(PacketTest, DestructorIsVirtual)
{
    struct CDerivedPacket : Packet {
        explicit CDerivedPacket(bool *destroyed) : m_pDestroyed(destroyed) {}
        ~CDerivedPacket() override { *m_pDestroyed = true; }
        bool *m_pDestroyed;
    };
    bool destroyed = false;
    std::unique_ptr<Packet> packet = std::make_unique<CDerivedPacket>(&destroyed);
    packet.reset();
    EXPECT_TRUE(destroyed);
}

}  // namespace
