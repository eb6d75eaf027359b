// CBasePin, CBaseOutputPin and CBaseInputPin with two small filters
// connected directly: connection and type negotiation, allocator
// negotiation, disconnection, streaming calls and their failures, the pin
// faces (info, id, accept, media-type enumeration), quality messages and
// reference counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <thread>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/base/mem_allocator.h"
#include "tests/platform/base_test_filters.h"

namespace {

using tl_test::AudioFloat;
using tl_test::AudioPcm;
using tl_test::MakeType;
using tl_test::PlainInputPin;
using tl_test::RefCount;
using tl_test::TestFilter;
using tl_test::TestInputPin;
using tl_test::TestOutputPin;
using tl_test::VideoType;

// Two filters with one pin on either side are put through negotiation, buffer allocation,
// streaming and teardown, and every step is judged by return codes, recorded calls and reference
// counts. A test scripts the pins' answers first, connects while both filters are stopped, then
// pauses them to stream. Samples come from the allocator agreed during Connect, pass through the
// output pin's Deliver into the input pin's Receive, and end up in its received list. The two
// sides hold references to one another while connected, and either side's Disconnect ends that
// side alone, so tests that connect again disconnect both.
class PinConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reference taken on the next line is what keeps the filter alive; the raw pointer is
        // kept beside it to reach the test members that IBaseFilter does not have.
        source = new TestFilter();
        sourceRef = source->Face();
        sink = new TestFilter();
        sinkRef = sink->Face();
        out = source->AddPin<TestOutputPin>(L"Out");
        in = sink->AddPin<TestInputPin>(L"In");
        // One offered type is enough for a plain Connect to succeed, because the sink's pin takes
        // any type while its accepted list is empty. Tests that care about negotiation replace
        // these lists.
        out->script.offered = {AudioPcm()};
    }
    void TearDown() override
    {
        // Break the reference cycle of a connection before the filters go.
        source->Stop();
        // Both filters stop before either pin disconnects, because Disconnect answers
        // VFW_E_NOT_STOPPED on a paused filter and would leave the references in place.
        sink->Stop();
        // On a pin that is not connected this answers S_FALSE and changes nothing, so a test may
        // end in either state.
        out->Disconnect();
        in->Disconnect();
    }

    CMediaType ConnectionType(IPin *pin)
    {
        CMediaType mt;
        AM_MEDIA_TYPE raw;
        EXPECT_EQ(pin->ConnectionMediaType(&raw), S_OK);
        // Assigning through the base structure copies the format pointer and not the block behind
        // it. The CMediaType thereby takes over the block that ConnectionMediaType allocated and
        // frees it once; raw has no destructor to free it again.
        static_cast<AM_MEDIA_TYPE &>(mt) = raw;
        return mt;
    }

    // Sends one sample with bytes, times and flags from the source to the sink.
    HRESULT DeliverOne(const std::vector<BYTE> &bytes, REFERENCE_TIME start, REFERENCE_TIME stop,
                       AM_MEDIA_TYPE *type = nullptr)
    {
        CComPtr<IMediaSample> sample;
        // The buffer comes from the connection's allocator, so the source must be paused.
        // Otherwise the failure, such as VFW_E_NOT_COMMITTED, is returned and nothing is sent.
        HRESULT hr = out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE *pointer = nullptr;
        sample->GetPointer(&pointer);
        // The caller's bytes must fit the buffer, which has 1024 bytes unless a test changes what
        // the output pin wants.
        std::copy(bytes.begin(), bytes.end(), pointer);
        // Without this the receiver could not tell the payload from the rest of the buffer: four
        // bytes sent in a 1024-byte buffer arrive with lActual 4 and cbBuffer 1024.
        sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        // A type is attached only on request, because its presence is what makes Receive treat the
        // sample as a change of format.
        if (type)
            sample->SetMediaType(type);
        return out->Deliver(sample);
    }

    TestFilter *source = nullptr;
    TestFilter *sink = nullptr;
    // These references own the filters, and with them the pins: a pin has no count of its own but
    // uses its filter's. The raw pointers in this fixture are valid just as long as these are
    // held.
    CComPtr<IBaseFilter> sourceRef;
    CComPtr<IBaseFilter> sinkRef;
    TestOutputPin *out = nullptr;
    TestInputPin *in = nullptr;
};

TEST_F(PinConnection, ConnectLinksBothPinsWithOneType)
{
    // Counts are taken before connecting so that the test checks differences and does not depend
    // on how many references the fixture holds.
    const ULONG sinkRefs = RefCount(sinkRef);
    const ULONG sourceRefs = RefCount(sourceRef);
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    EXPECT_TRUE(out->IsConnected());
    EXPECT_TRUE(in->IsConnected());
    // GetConnected lends the peer without a reference, whereas ConnectedTo below hands one out
    // that the caller must release.
    EXPECT_EQ(out->GetConnected(), in->Face());
    EXPECT_EQ(in->GetConnected(), out->Face());
    // Each pin holds its peer, that is the peer's filter; the output pin
    // also holds the peer's IMemInputPin face.
    EXPECT_EQ(RefCount(sinkRef), sinkRefs + 2);
    EXPECT_EQ(RefCount(sourceRef), sourceRefs + 1);

    CComPtr<IPin> peer;
    EXPECT_EQ(out->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer.Get(), in->Face());
    peer.Release();
    EXPECT_EQ(in->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer.Get(), out->Face());
    EXPECT_EQ(out->ConnectedTo(nullptr), E_POINTER);

    EXPECT_TRUE(ConnectionType(out->Face()) == AudioPcm());
    EXPECT_TRUE(ConnectionType(in->Face()) == AudioPcm());
    EXPECT_TRUE(out->CurrentMediaType() == AudioPcm());
    EXPECT_EQ(out->ConnectionMediaType(nullptr), E_POINTER);
    // Completion runs once on each side, although the output pin drives the whole connection.
    EXPECT_EQ(out->script.completeConnects, 1);
    EXPECT_EQ(in->script.completeConnects, 1);
}

TEST_F(PinConnection, ConnectRefusals)
{
    const CMediaType pcm = AudioPcm();
    EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(in->ReceiveConnection(nullptr, &pcm), E_POINTER);
    EXPECT_EQ(in->ReceiveConnection(out->Face(), nullptr), E_POINTER);

    // Not while the filter runs.
    ASSERT_EQ(source->Pause(), S_OK);
    // Here the connecting pin's own filter is the one that is paused, while the sink is still
    // stopped.
    EXPECT_EQ(out->Connect(in->Face(), nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(source->Stop(), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(in->ReceiveConnection(out->Face(), &pcm), VFW_E_NOT_STOPPED);
    // The source is stopped again by now, so the refusal stems from the sink's state. Connect
    // passes that code back instead of reporting that no type was acceptable.
    EXPECT_EQ(out->Connect(in->Face(), nullptr), VFW_E_NOT_STOPPED);
    EXPECT_FALSE(out->IsConnected());
    ASSERT_EQ(sink->Stop(), S_OK);

    // Both filters have to be stopped again before this, or the calls below would meet
    // VFW_E_NOT_STOPPED instead of VFW_E_ALREADY_CONNECTED.
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    EXPECT_EQ(out->Connect(in->Face(), nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(in->ReceiveConnection(out->Face(), &pcm), VFW_E_ALREADY_CONNECTED);
}

TEST_F(PinConnection, SameDirectionIsRefused)
{
    // A second output pin on the other filter, so that direction is the one thing wrong with the
    // pair.
    TestOutputPin *second = sink->AddPin<TestOutputPin>(L"Out2");
    EXPECT_EQ(out->Connect(second->Face(), nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(second->IsConnected());
    // The two counters are compared with each other: whatever CheckConnect began must have been
    // undone by BreakConnect, however many attempts were made.
    EXPECT_EQ(out->script.breakConnects, out->script.checkConnects);
}

TEST_F(PinConnection, TypeNegotiationOrder)
{
    struct Case {
        const char *what;
        std::vector<CMediaType> sinkOffers;
        // An empty list accepts every type, which is why the first row connects with AudioFloat
        // without naming it here.
        std::vector<CMediaType> sinkAccepts;
        std::vector<CMediaType> sourceOffers;
        bool sourceFirst;
        HRESULT result;
        CMediaType expected;
    };
    // In the fourth row the receiver offers nothing, so our PCM is tried first and refused, then
    // our float is taken. In the fifth the receiver offers video, which the output pin refuses
    // because it takes only PCM and float, and the search goes on to our PCM.
    const Case cases[] = {
        {"the receiver's type first", {AudioFloat()}, {}, {AudioPcm()}, false, S_OK, AudioFloat()},
        {"ours first when asked", {AudioFloat()}, {}, {AudioPcm()}, true, S_OK, AudioPcm()},
        {"ours when the receiver offers none", {}, {}, {AudioPcm(), AudioFloat()}, false, S_OK, AudioPcm()},
        {"the first type both take", {}, {AudioFloat()}, {AudioPcm(), AudioFloat()}, false, S_OK, AudioFloat()},
        {"the receiver's offer we refuse", {VideoType()}, {}, {AudioPcm()}, false, S_OK, AudioPcm()},
        {"no common type", {}, {VideoType()}, {AudioPcm()}, false, VFW_E_NO_ACCEPTABLE_TYPES, CMediaType()},
        {"no types at all", {}, {}, {}, false, VFW_E_NO_ACCEPTABLE_TYPES, CMediaType()},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.what);
        in->script.offered = c.sinkOffers;
        in->script.accepted = c.sinkAccepts;
        out->script.offered = c.sourceOffers;
        out->script.accepted = {AudioPcm(), AudioFloat()};
        // Set for every row, because the flag stays on the pin and would otherwise carry over from
        // the row before.
        out->TryMyTypesFirst(c.sourceFirst);
        EXPECT_EQ(out->Connect(in->Face(), nullptr), c.result);
        if (c.result == S_OK) {
            EXPECT_TRUE(out->CurrentMediaType() == c.expected);
            EXPECT_TRUE(in->CurrentMediaType() == c.expected);
            // Both sides must be disconnected, or the next row's Connect would answer
            // VFW_E_ALREADY_CONNECTED.
            EXPECT_EQ(out->Disconnect(), S_OK);
            EXPECT_EQ(in->Disconnect(), S_OK);
        } else {
            EXPECT_FALSE(out->IsConnected());
            EXPECT_FALSE(in->IsConnected());
            // Left uninitialised on purpose: the checks below then show that the failing call
            // itself clears the structure, so a caller may free it without looking at the result.
            AM_MEDIA_TYPE raw;
            EXPECT_EQ(out->ConnectionMediaType(&raw), VFW_E_NOT_CONNECTED);
            EXPECT_EQ(raw.majortype, GUID_NULL);
            EXPECT_EQ(raw.pbFormat, nullptr);
        }
        // Every attempt that passed CheckConnect was undone or completed.
        EXPECT_EQ(out->script.checkConnects, out->script.breakConnects);
    }
}

TEST_F(PinConnection, AFullySpecifiedTypeIsTriedAlone)
{
    out->script.offered = {AudioPcm(), AudioFloat()};
    in->script.accepted = {AudioPcm()};

    CMediaType floatType = AudioFloat();
    // PCM would suit both pins, yet it is not tried once the caller has named a complete type. The
    // code differs too: VFW_E_TYPE_NOT_ACCEPTED speaks of that one type, VFW_E_NO_ACCEPTABLE_TYPES
    // of a search that ran out of candidates.
    EXPECT_EQ(out->Connect(in->Face(), &floatType), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_EQ(out->script.checkConnects, 1);

    CMediaType pcm = AudioPcm();
    ASSERT_EQ(out->Connect(in->Face(), &pcm), S_OK);
    EXPECT_TRUE(in->CurrentMediaType() == AudioPcm());
}

TEST_F(PinConnection, APartialTypeFiltersTheCandidates)
{
    out->script.offered = {AudioPcm(), VideoType()};
    // GUID_NULL is a wildcard, so only the major type restricts the search. PCM, offered first, is
    // passed over because it is audio, and the video type is the first to match.
    CMediaType videoOnly = MakeType(MEDIATYPE_Video, GUID_NULL, GUID_NULL);
    ASSERT_EQ(out->Connect(in->Face(), &videoOnly), S_OK);
    EXPECT_TRUE(in->CurrentMediaType() == VideoType());

    ASSERT_EQ(out->Disconnect(), S_OK);
    ASSERT_EQ(in->Disconnect(), S_OK);
    CMediaType textOnly = MakeType(MEDIATYPE_Text, GUID_NULL, GUID_NULL);
    // Neither offered type is text, so the search ends without a candidate even though the
    // receiver would take anything.
    EXPECT_EQ(out->Connect(in->Face(), &textOnly), VFW_E_NO_ACCEPTABLE_TYPES);
}

TEST_F(PinConnection, ARefusingCheckMediaTypeAnswer)
{
    // CheckMediaType answering S_FALSE or a failure refuses the type; the
    // receiving side reports VFW_E_TYPE_NOT_ACCEPTED for the plain refusals.
    const HRESULT refusals[] = {S_FALSE, E_FAIL, E_INVALIDARG};
    for (HRESULT refusal : refusals) {
        in->script.accepted = {VideoType()};
        // The scripted answer for a type outside the accepted list, here PCM against a pin that
        // takes only video.
        in->script.refusal = refusal;
        CMediaType pcm = AudioPcm();
        EXPECT_EQ(in->ReceiveConnection(out->Face(), &pcm), VFW_E_TYPE_NOT_ACCEPTED) << refusal;
        // The same refusal seen from the connecting side: with no type given it exhausts its
        // candidates and reports that, whatever code the receiver's check gave.
        EXPECT_EQ(out->Connect(in->Face(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES) << refusal;
        EXPECT_FALSE(in->IsConnected());
    }
    EXPECT_EQ(in->script.checkConnects, in->script.breakConnects);
}

TEST_F(PinConnection, AnInformativeFailureOfTheReceiverIsReported)
{
    // In contrast to a refused type, this failure comes from the receiver's CheckConnect. It must
    // reach the caller unchanged, as VFW_E_NO_ACCEPTABLE_TYPES would hide the real cause.
    in->script.checkConnectResult = E_NOINTERFACE;
    EXPECT_EQ(out->Connect(in->Face(), nullptr), E_NOINTERFACE);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(in->IsConnected());
    EXPECT_EQ(out->script.checkConnects, out->script.breakConnects);
    EXPECT_EQ(in->script.checkConnects, in->script.breakConnects);
}

TEST_F(PinConnection, APeerWithoutIMemInputPinIsRefused)
{
    PlainInputPin *plain = sink->AddPin<PlainInputPin>(L"Plain");
    // Samples are delivered through IMemInputPin, so a peer without it is turned down even where
    // the types would fit.
    EXPECT_EQ(out->Connect(plain->Face(), nullptr), E_NOINTERFACE);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(plain->IsConnected());
    EXPECT_EQ(out->InputPin(), nullptr);
    EXPECT_EQ(out->script.checkConnects, out->script.breakConnects);
}

TEST_F(PinConnection, AFailedCompletionDisconnectsTheReceiver)
{
    // This failure strikes late, while buffers are being decided, when the receiver has already
    // accepted the connection. Connect therefore has to undo both sides and not just its own.
    out->decideResult = E_OUTOFMEMORY;
    const ULONG sourceRefs = RefCount(sourceRef);
    EXPECT_EQ(out->Connect(in->Face(), nullptr), E_OUTOFMEMORY);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(in->IsConnected());
    EXPECT_EQ(out->Allocator(), nullptr);
    EXPECT_EQ(out->InputPin(), nullptr);
    EXPECT_EQ(in->Allocator(), nullptr);
    // An unchanged count shows that the input pin gave up its reference to the output pin; a
    // receiver left connected would keep the source filter alive.
    EXPECT_EQ(RefCount(sourceRef), sourceRefs);
    // Both allocators were tried: the input pin's and our own.
    EXPECT_EQ(out->requests.size(), 2u);
}

TEST_F(PinConnection, TheInputPinsAllocatorIsTakenAndSized)
{
    // The values are buffer count, buffer size, alignment and prefix, in the order of
    // ALLOCATOR_PROPERTIES.
    out->wanted = {3, 500, 4, 0};
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    ASSERT_NE(out->Allocator(), nullptr);
    // Checked before the test calls GetAllocator itself further down, so that the count covers the
    // negotiation alone.
    EXPECT_EQ(in->getAllocatorCalls, 1);
    EXPECT_EQ(out->Allocator(), in->Allocator());
    // The input pin is told of the final choice even when the allocator is its own, since it
    // cannot know otherwise that its offer was taken.
    ASSERT_EQ(in->notified.size(), 1u);
    EXPECT_EQ(in->notified[0], out->Allocator());
    EXPECT_FALSE(in->IsReadOnly());

    CComPtr<IMemAllocator> fromPin;
    EXPECT_EQ(in->MemFace()->GetAllocator(&fromPin), S_OK);
    EXPECT_EQ(fromPin.Get(), out->Allocator());

    ALLOCATOR_PROPERTIES props = {};
    EXPECT_EQ(out->Allocator()->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 3);
    EXPECT_EQ(props.cbBuffer, 500);
    EXPECT_EQ(props.cbAlign, 4);

    // Without requirements, the request is zero with an alignment of 1.
    ASSERT_EQ(out->requests.size(), 1u);
    EXPECT_EQ(out->requests[0].cBuffers, 0);
    EXPECT_EQ(out->requests[0].cbBuffer, 0);
    EXPECT_EQ(out->requests[0].cbAlign, 1);
    EXPECT_EQ(out->requests[0].cbPrefix, 0);
}

TEST_F(PinConnection, TheInputPinsRequirementsReachDecideBufferSize)
{
    in->hasRequirements = true;
    // All four values differ from the defaults and from one another, so a field dropped or swapped
    // on the way to DecideBufferSize would show.
    in->requirements = {4, 2048, 16, 8};
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    ASSERT_EQ(out->requests.size(), 1u);
    EXPECT_EQ(out->requests[0].cBuffers, 4);
    EXPECT_EQ(out->requests[0].cbBuffer, 2048);
    EXPECT_EQ(out->requests[0].cbAlign, 16);
    EXPECT_EQ(out->requests[0].cbPrefix, 8);
}

TEST_F(PinConnection, OurOwnAllocatorWhenTheInputPinHasNone)
{
    in->getAllocatorResult = VFW_E_NO_ALLOCATOR;
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    ASSERT_NE(out->Allocator(), nullptr);
    ASSERT_EQ(in->notified.size(), 1u);
    EXPECT_EQ(in->notified[0], out->Allocator());
    EXPECT_EQ(in->Allocator(), out->Allocator());
    // A single entry means that the failed GetAllocator was not followed by a notification for an
    // allocator that does not exist.
    ASSERT_EQ(out->allocatorsOffered.size(), 1u);
    EXPECT_EQ(out->allocatorsOffered[0], out->Allocator());
}

TEST_F(PinConnection, OurOwnAllocatorWhenTheInputPinRefusesItsOwn)
{
    // One notification is refused: the first, for the input pin's own allocator. The second offer,
    // the output pin's own, is then accepted, which makes two entries in the list.
    in->refuseNotifications = 1;
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    ASSERT_EQ(out->allocatorsOffered.size(), 2u);
    EXPECT_NE(out->allocatorsOffered[0], out->allocatorsOffered[1]);
    EXPECT_EQ(out->Allocator(), out->allocatorsOffered[1]);
    EXPECT_EQ(in->Allocator(), out->Allocator());
}

TEST_F(PinConnection, DisconnectRules)
{
    // S_FALSE tells a caller that there was nothing to undo. It is a success code, and
    // BreakConnect must not run for it.
    EXPECT_EQ(out->Disconnect(), S_FALSE);
    EXPECT_EQ(in->Disconnect(), S_FALSE);
    EXPECT_EQ(out->script.breakConnects, 0);

    const ULONG sinkRefs = RefCount(sinkRef);
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);
    EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_TRUE(out->IsConnected());
    ASSERT_EQ(source->Stop(), S_OK);

    // A starting value, so that the check below counts the one call made by Disconnect whatever
    // happened during connecting.
    const int breaks = out->script.breakConnects;
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(out->script.breakConnects, breaks + 1);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_EQ(out->Allocator(), nullptr);
    EXPECT_EQ(out->InputPin(), nullptr);
    // Both references to the sink are gone, the one to the peer pin and the one to its
    // IMemInputPin face.
    EXPECT_EQ(RefCount(sinkRef), sinkRefs);
    CComPtr<IPin> peer;
    EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer.Get(), nullptr);
    EXPECT_EQ(out->CurrentMediaType().majortype, GUID_NULL);
    EXPECT_EQ(out->Disconnect(), S_FALSE);

    // The other side disconnects on its own.
    EXPECT_TRUE(in->IsConnected());
    // Disconnecting the output pin did not tell its peer, so whoever takes a connection apart must
    // call both pins.
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(in->Allocator(), nullptr);
    EXPECT_FALSE(in->IsConnected());
}

TEST_F(PinConnection, UnconnectedOutputPinCalls)
{
    EXPECT_EQ(out->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(out->DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(out->DeliverEndFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(out->DeliverNewSegment(0, 10, 1.0), VFW_E_NOT_CONNECTED);
    CComPtr<IMediaSample> sample;
    EXPECT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NO_ALLOCATOR);
    EXPECT_EQ(out->GetDeliveryBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
    EXPECT_EQ(out->Active(), VFW_E_NO_ALLOCATOR);
    EXPECT_EQ(out->Inactive(), VFW_E_NO_ALLOCATOR);
    // The null check comes before the connection check, as the pin is unconnected and still
    // answers E_POINTER. The input pin's Receive keeps the same order below.
    EXPECT_EQ(out->Deliver(nullptr), E_POINTER);

    // A separate allocator supplies a real sample, because an unconnected pin has none to give. It
    // must be sized before Commit and committed before GetBuffer.
    CComPtr<IMemAllocator> allocator(new CMemAllocator(L"a", nullptr, nullptr));
    ALLOCATOR_PROPERTIES request = {1, 8, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    allocator->SetProperties(&request, &actual);
    allocator->Commit();
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(out->Deliver(sample), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(in->MemFace()->Receive(sample), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(in->MemFace()->Receive(nullptr), E_POINTER);
}

TEST_F(PinConnection, TheOutputPinTakesNoStreamCalls)
{
    EXPECT_EQ(out->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(out->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(out->EndFlush(), E_UNEXPECTED);
    // The calls are repeated once connected to show that the refusal is due to the pin's direction
    // and not to a missing peer. These calls travel downstream, so an output pin has no sender for
    // them.
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    EXPECT_EQ(out->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(out->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(out->EndFlush(), E_UNEXPECTED);
}

TEST_F(PinConnection, ActiveCommitsAndInactiveDecommitsTheAllocator)
{
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    CComPtr<IMediaSample> sample;
    // Connecting agrees on an allocator but does not commit it; that waits until the filter is
    // activated by Pause.
    EXPECT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    ASSERT_EQ(source->Pause(), S_OK);
    EXPECT_EQ(out->script.actives, 1);
    ASSERT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetSize(), 1024);
    // The buffer goes back before Stop, so that no sample is outstanding when the allocator is
    // decommitted.
    sample.Release();

    ASSERT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(out->script.inactives, 1);
    EXPECT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    // The input side's Inactive decommits the shared allocator too.
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    // The source is still paused at this point, yet its next request for a buffer fails, because
    // both pins use one allocator and the sink has just decommitted it.
    ASSERT_EQ(sink->Stop(), S_OK);
    EXPECT_EQ(in->script.inactives, 1);
    EXPECT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST_F(PinConnection, DeliverReachesReceiveWithTheSampleProperties)
{
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    // The sink is paused before the source, since a sample that reaches a stopped input pin is
    // refused with VFW_E_WRONG_STATE.
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);

    ASSERT_EQ(DeliverOne({1, 2, 3, 4}, 100, 200), S_OK);
    ASSERT_EQ(in->received.size(), 1u);
    const auto &got = in->received[0];
    EXPECT_EQ(got.bytes, (std::vector<BYTE>{1, 2, 3, 4}));
    EXPECT_EQ(got.props.lActual, 4);
    EXPECT_EQ(got.props.cbBuffer, 1024);
    EXPECT_EQ(got.props.tStart, 100);
    EXPECT_EQ(got.props.tStop, 200);
    // Both times were set, which gives the time and stop flags, and the sync point gives the
    // splice flag.
    const DWORD expectedFlags =
        CBaseInputPin::SAMPLE_TIMEVALID | CBaseInputPin::SAMPLE_STOPVALID | CBaseInputPin::SAMPLE_SPLICEPOINT;
    EXPECT_EQ(got.props.dwSampleFlags, expectedFlags);

    // A start time only, preroll and a discontinuity.
    CComPtr<IMediaSample> sample;
    ASSERT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME start = 300;
    // With no stop time the start is still valid but SAMPLE_STOPVALID must be absent. The exact
    // comparison below also shows that neither it nor the splice flag lingers from the sample
    // delivered before.
    sample->SetTime(&start, nullptr);
    sample->SetPreroll(TRUE);
    sample->SetDiscontinuity(TRUE);
    sample->SetActualDataLength(0);
    ASSERT_EQ(out->Deliver(sample), S_OK);
    ASSERT_EQ(in->received.size(), 2u);
    EXPECT_EQ(in->received[1].props.dwSampleFlags, CBaseInputPin::SAMPLE_TIMEVALID | CBaseInputPin::SAMPLE_PREROLL |
                                                       CBaseInputPin::SAMPLE_DATADISCONTINUITY);
    EXPECT_EQ(in->received[1].props.tStart, 300);
}

TEST_F(PinConnection, ReceiveChecksTheStreamingState)
{
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);

    // The sink is stopped.
    EXPECT_EQ(DeliverOne({1}, 0, 1), VFW_E_WRONG_STATE);
    ASSERT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(DeliverOne({1}, 0, 1), S_OK);

    // Flushing drops samples until the flush ends.
    EXPECT_EQ(out->DeliverBeginFlush(), S_OK);
    EXPECT_TRUE(in->IsFlushing());
    // A dropped sample is answered with S_FALSE, which is no failure: FAILED does not catch it, so
    // a sender has to compare with S_OK to learn that it should stop.
    EXPECT_EQ(DeliverOne({2}, 1, 2), S_FALSE);
    EXPECT_EQ(out->DeliverEndFlush(), S_OK);
    EXPECT_FALSE(in->IsFlushing());
    EXPECT_EQ(DeliverOne({3}, 2, 3), S_OK);
    // Four samples were sent and two recorded: {1} from after the sink's Pause and {3} from after
    // the flush. The {1} sent to the stopped sink and the {2} sent during the flush are missing.
    ASSERT_EQ(in->received.size(), 2u);
    EXPECT_EQ(in->received[1].bytes, std::vector<BYTE>{3});

    EXPECT_EQ(in->MemFace()->ReceiveCanBlock(), S_OK);
    ALLOCATOR_PROPERTIES props;
    // The qualified name bypasses the test pin's override and reaches the base answer, which means
    // that the pin has no wishes about the buffers.
    EXPECT_EQ(static_cast<CBaseInputPin *>(in)->CBaseInputPin::GetAllocatorRequirements(&props), E_NOTIMPL);
}

TEST_F(PinConnection, AMediaTypeOnASampleChangesTheConnectionType)
{
    in->script.accepted = {AudioPcm(), AudioFloat()};
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);

    CMediaType floatType = AudioFloat();
    ASSERT_EQ(DeliverOne({1}, 0, 1, &floatType), S_OK);
    // The change applies to the connection, so later samples need not carry the type again.
    EXPECT_TRUE(in->CurrentMediaType() == AudioFloat());
    ASSERT_EQ(in->received.size(), 1u);
    EXPECT_TRUE(in->received[0].props.dwSampleFlags & CBaseInputPin::SAMPLE_TYPECHANGED);

    // A type the pin does not take stops the stream with a runtime error.
    CMediaType video = VideoType();
    EXPECT_EQ(DeliverOne({2}, 1, 2, &video), VFW_E_INVALIDMEDIATYPE);
    // A refused type leaves the previous one in force.
    EXPECT_TRUE(in->CurrentMediaType() == AudioFloat());
    EXPECT_TRUE(in->RunTimeError());
    // This sample carries no type at all and is still refused, because the error stays set on the
    // pin.
    EXPECT_EQ(DeliverOne({3}, 2, 3), VFW_E_RUNTIME_ERROR);
    // The end of a flush clears it.
    in->BeginFlush();
    in->EndFlush();
    EXPECT_EQ(DeliverOne({4}, 3, 4), S_OK);
    // The samples {1} and {4} arrived; {2} and {3} were turned away before being recorded.
    EXPECT_EQ(in->received.size(), 2u);
}

TEST_F(PinConnection, ReceiveMultipleStopsAtTheFirstRefusal)
{
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);
    CComPtr<IMediaSample> first;
    CComPtr<IMediaSample> second;
    ASSERT_EQ(out->GetDeliveryBuffer(&first, nullptr, nullptr, 0), S_OK);
    // Both buffers are held at once, so the allocator must have at least two; with one, this call
    // would wait for a buffer to come back.
    ASSERT_EQ(out->GetDeliveryBuffer(&second, nullptr, nullptr, 0), S_OK);
    // The array borrows the pointers and the two smart pointers keep ownership, which lets the
    // same samples be passed in several times.
    IMediaSample *samples[] = {first, second};
    // A value that no call could report, so the check shows that the count was really written.
    LONG processed = -1;
    EXPECT_EQ(in->MemFace()->ReceiveMultiple(samples, 2, &processed), S_OK);
    EXPECT_EQ(processed, 2);
    EXPECT_EQ(in->received.size(), 2u);
    EXPECT_EQ(in->MemFace()->ReceiveMultiple(samples, 2, nullptr), E_POINTER);
    EXPECT_EQ(in->MemFace()->ReceiveMultiple(nullptr, 2, &processed), E_POINTER);

    in->BeginFlush();
    EXPECT_EQ(in->MemFace()->ReceiveMultiple(samples, 2, &processed), S_FALSE);
    // The very first sample met S_FALSE, so none counts as processed, and the earlier 2 is
    // overwritten.
    EXPECT_EQ(processed, 0);
}

TEST_F(PinConnection, FlushNewSegmentAndEndOfStreamAreForwarded)
{
    ASSERT_EQ(out->Connect(in->Face(), nullptr), S_OK);
    // Neither filter has been paused: these calls need a connection but not a running stream.
    EXPECT_EQ(out->DeliverBeginFlush(), S_OK);
    EXPECT_EQ(in->beginFlushes, 1);
    EXPECT_EQ(out->DeliverEndFlush(), S_OK);
    EXPECT_EQ(in->endFlushes, 1);
    EXPECT_EQ(out->DeliverNewSegment(10, 20, 0.5), S_OK);
    ASSERT_EQ(in->segments.size(), 1u);
    EXPECT_EQ(in->segments[0].start, 10);
    EXPECT_EQ(in->segments[0].stop, 20);
    EXPECT_EQ(in->segments[0].rate, 0.5);
    // The input pin also keeps the segment, so its own code can ask for the current times and rate
    // later.
    EXPECT_EQ(in->CurrentStartTime(), 10);
    EXPECT_EQ(in->CurrentStopTime(), 20);
    EXPECT_EQ(in->CurrentRate(), 0.5);
    EXPECT_EQ(out->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(in->endOfStreams, 1);
}

TEST_F(PinConnection, PinFaces)
{
    const ULONG sourceRefs = RefCount(sourceRef);
    PIN_INFO info;
    ASSERT_EQ(out->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, source->Face());
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(std::wcscmp(info.achName, L"Out"), 0);
    EXPECT_EQ(RefCount(sourceRef), sourceRefs + 1);
    // QueryPinInfo returns the filter with a reference added, which the caller has to release.
    info.pFilter->Release();
    EXPECT_EQ(out->QueryPinInfo(nullptr), E_POINTER);

    // Starts with the wrong answer so that the comparison proves the call wrote it.
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    EXPECT_EQ(in->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_INPUT);
    EXPECT_EQ(in->QueryDirection(nullptr), E_POINTER);

    LPWSTR id = nullptr;
    ASSERT_EQ(in->QueryId(&id), S_OK);
    EXPECT_EQ(std::wcscmp(id, L"In"), 0);
    // The id is a copy allocated for the caller, who frees it with CoTaskMemFree; it must not
    // point at the pin's own name.
    EXPECT_NE(id, in->Name());
    CoTaskMemFree(id);
    EXPECT_EQ(in->QueryId(nullptr), E_POINTER);

    in->script.accepted = {AudioPcm()};
    CMediaType pcm = AudioPcm();
    CMediaType video = VideoType();
    EXPECT_EQ(in->QueryAccept(&pcm), S_OK);
    EXPECT_EQ(in->QueryAccept(&video), S_FALSE);
    in->script.refusal = E_FAIL;
    // Any refusal becomes S_FALSE here, even when the pin's check failed with E_FAIL, so callers
    // get a plain yes or no.
    EXPECT_EQ(in->QueryAccept(&video), S_FALSE);
    EXPECT_EQ(in->QueryAccept(nullptr), E_POINTER);

    ULONG count = 0;
    EXPECT_EQ(in->QueryInternalConnections(nullptr, &count), E_NOTIMPL);
    EXPECT_EQ(in->EndOfStream(), S_OK);
}

TEST_F(PinConnection, LongPinNamesAreCutInPinInfo)
{
    std::wstring longName(200, L'p');
    TestOutputPin *named = source->AddPin<TestOutputPin>(longName.c_str());
    PIN_INFO info;
    ASSERT_EQ(named->QueryPinInfo(&info), S_OK);
    // The name field of PIN_INFO has a fixed size, so 200 characters are cut to leave room for the
    // terminator. The id below is allocated to length and keeps them all.
    EXPECT_EQ(std::wcslen(info.achName), static_cast<size_t>(MAX_PIN_NAME - 1));
    info.pFilter->Release();
    LPWSTR id = nullptr;
    ASSERT_EQ(named->QueryId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), longName);
    CoTaskMemFree(id);
}

TEST_F(PinConnection, PinInterfacesAndReferenceCounts)
{
    IPin *pin = in->Face();
    const ULONG filterRefs = RefCount(sinkRef);
    // A pin's count is its filter's.
    EXPECT_EQ(pin->AddRef(), filterRefs + 1);
    EXPECT_EQ(RefCount(sinkRef), filterRefs + 1);
    EXPECT_EQ(pin->Release(), filterRefs);

    void *face = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IPin, &face), S_OK);
    EXPECT_EQ(face, pin);
    EXPECT_EQ(RefCount(sinkRef), filterRefs + 1);
    static_cast<IPin *>(face)->Release();

    ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, &face), S_OK);
    EXPECT_EQ(face, in->MemFace());
    // The reference must be given back, or the count compared at the end of the test would be too
    // high. It may be released through either face, as both use the filter's count.
    static_cast<IMemInputPin *>(face)->Release();

    // The pin is its own object: its IUnknown is not the filter's, and stays the same.
    CComPtr<IUnknown> pinUnknown;
    CComPtr<IUnknown> again;
    CComPtr<IUnknown> filterUnknown;
    ASSERT_EQ(pin->QueryInterface(IID_IUnknown, pinUnknown.ppv()), S_OK);
    ASSERT_EQ(in->MemFace()->QueryInterface(IID_IUnknown, again.ppv()), S_OK);
    ASSERT_EQ(sinkRef->QueryInterface(IID_IUnknown, filterUnknown.ppv()), S_OK);
    // COM identity: asking any face of an object for IUnknown must give the same pointer, which is
    // how callers tell whether two interfaces belong to one object.
    EXPECT_EQ(pinUnknown.Get(), again.Get());
    EXPECT_NE(pinUnknown.Get(), filterUnknown.Get());
    pinUnknown.Release();
    again.Release();
    filterUnknown.Release();

    // Any non-null value will do; it shows that a failing QueryInterface sets the result to null.
    face = &face;
    EXPECT_EQ(out->Face()->QueryInterface(IID_IMemInputPin, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(pin->QueryInterface(IID_IBaseFilter, &face), E_NOINTERFACE);
    EXPECT_EQ(pin->QueryInterface(IID_IPin, nullptr), E_POINTER);
    EXPECT_EQ(RefCount(sinkRef), filterRefs);
}

// A quality sink that records what it is told and answers as scripted.
class RecordingQualitySink : public IQualityControl {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IQualityControl) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IQualityControl *>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Nothing is deleted at zero, because the tests keep this object on the stack. The count
    // starts at 1 for the test itself and serves to show whether a pin took a reference.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP Notify(IBaseFilter *self, Quality q) override
    {
        ++calls;
        // Stored without a reference and used only for comparison.
        sender = self;
        last = q;
        return answer;
    }
    STDMETHODIMP SetSink(IQualityControl *) override { return E_NOTIMPL; }

    std::atomic<ULONG> refs{1};
    std::atomic<int> calls{0};
    IBaseFilter *sender = nullptr;
    Quality last = {};
    HRESULT answer = S_OK;
};

TEST_F(PinConnection, EveryPinPassesQualityMessagesToItsSink)
{
    auto *plain = sink->AddPin<PlainInputPin>(L"Plain");
    struct Face {
        IPin *pin;
        IBaseFilter *filter;
    };
    const Face faces[] = {{out->Face(), source->Face()}, {in->Face(), sink->Face()}, {plain->Face(), sink->Face()}};
    // One early and one late message with different values in every field, so that a mix-up
    // between messages or fields is noticed. Times are in units of 100 ns, which makes the time
    // stamp here seven seconds.
    const Quality flood = {Flood, 1250, -20000, 7 * 10000000LL};
    const Quality famine = {Famine, 800, 150000, 3};
    for (const Face &face : faces) {
        CComPtr<IQualityControl> quality;
        ASSERT_EQ(face.pin->QueryInterface(IID_IQualityControl, quality.ppv()), S_OK);
        // The same object as the pin.
        CComPtr<IUnknown> a;
        CComPtr<IUnknown> b;
        ASSERT_EQ(face.pin->QueryInterface(IID_IUnknown, a.ppv()), S_OK);
        ASSERT_EQ(quality->QueryInterface(IID_IUnknown, b.ppv()), S_OK);
        EXPECT_EQ(a.Get(), b.Get());

        // With no sink set the pin does not handle the message itself but says so with E_NOTIMPL.
        EXPECT_EQ(quality->Notify(face.filter, flood), E_NOTIMPL);

        RecordingQualitySink qualitySink;
        EXPECT_EQ(quality->SetSink(&qualitySink), S_OK);
        // The pin does not add a reference to its sink, so whoever sets a sink must clear it
        // before the sink goes away.
        EXPECT_EQ(qualitySink.refs.load(), 1u);
        for (HRESULT answer : {S_OK, S_FALSE, E_FAIL}) {
            qualitySink.answer = answer;
            // The sender is null on purpose, so the filter recorded below can only have been
            // filled in by the pin. The messages run flood, famine, flood, which leaves flood as
            // the last one recorded.
            EXPECT_EQ(quality->Notify(nullptr, answer == S_FALSE ? famine : flood), answer);
        }
        EXPECT_EQ(qualitySink.calls.load(), 3);
        // The message goes on as the pin's filter's.
        EXPECT_EQ(qualitySink.sender, face.filter);
        EXPECT_EQ(qualitySink.last.Type, flood.Type);
        EXPECT_EQ(qualitySink.last.Proportion, flood.Proportion);
        EXPECT_EQ(qualitySink.last.Late, flood.Late);
        EXPECT_EQ(qualitySink.last.TimeStamp, flood.TimeStamp);

        EXPECT_EQ(quality->SetSink(nullptr), S_OK);
        EXPECT_EQ(quality->Notify(face.filter, famine), E_NOTIMPL);
        // The count is still 3, so the message sent after clearing did not reach the old sink.
        EXPECT_EQ(qualitySink.calls.load(), 3);
        EXPECT_EQ(qualitySink.refs.load(), 1u);
    }
}

// A renderer's streaming thread sends quality messages while the graph's
// thread sets and clears the sink: each message is either passed on or
// answered E_NOTIMPL.
TEST_F(PinConnection, QualityMessagesWhileTheSinkChanges)
{
    CComPtr<IQualityControl> quality;
    ASSERT_EQ(out->Face()->QueryInterface(IID_IQualityControl, quality.ppv()), S_OK);
    RecordingQualitySink qualitySink;
    // An answer distinct from E_NOTIMPL, so that the result of Notify alone tells whether the
    // message reached the sink.
    qualitySink.answer = S_FALSE;
    constexpr int kMessages = 20000;
    std::atomic<int> passed{0};
    std::atomic<int> unhandled{0};
    std::atomic<int> other{0};
    std::thread streaming([&] {
        const Quality q = {Flood, 1000, 0, 0};
        for (int i = 0; i < kMessages; ++i) {
            HRESULT hr = quality->Notify(nullptr, q);
            (hr == S_FALSE ? passed : hr == E_NOTIMPL ? unhandled : other)++;
        }
    });
    // Even numbers set the sink and odd ones clear it, so the other thread meets both states and
    // the moments between them.
    for (int i = 0; i < kMessages; ++i)
        quality->SetSink(i % 2 ? nullptr : &qualitySink);
    // The thread uses this function's locals by reference, so it must end before the counters are
    // compared or anything goes out of scope.
    streaming.join();
    quality->SetSink(nullptr);
    EXPECT_EQ(other.load(), 0);
    // Agreement here means that no message was delivered yet reported as unhandled, nor the
    // reverse.
    EXPECT_EQ(passed.load(), qualitySink.calls.load());
    EXPECT_EQ(passed.load() + unhandled.load(), kMessages);
}

TEST_F(PinConnection, APinReferenceKeepsTheFilterAlive)
{
    // The fixture's own filters and pins are already counted, so the test works with differences.
    const LONG before = CBaseObject::ObjectsActive();
    auto *filter = new TestFilter();
    TestInputPin *pin = filter->AddPin<TestInputPin>(L"In");
    // This pin reference is the sole owner of the filter; the raw pointers filter and pin become
    // invalid once the last reference is gone.
    CComPtr<IPin> pinRef(pin->Face());
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);  // the filter and its pin
    pin->script.offered = {AudioPcm()};
    CComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pinRef->EnumMediaTypes(&types), S_OK);
    pinRef.Release();
    // The enumerator still holds the pin and so the filter.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 3);
    AM_MEDIA_TYPE *mt = nullptr;
    EXPECT_EQ(types->Next(1, &mt, nullptr), S_OK);
    DeleteMediaType(mt);
    types.Release();
    // Releasing the enumerator sets off the whole chain: it lets go of the pin, that was the
    // filter's last reference, and the filter takes its pin with it.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST_F(PinConnection, MediaTypeEnumeration)
{
    out->script.offered = {AudioPcm(), AudioFloat(), VideoType()};
    CComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(out->EnumMediaTypes(nullptr), E_POINTER);
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);

    AM_MEDIA_TYPE *got[3] = {};
    ULONG fetched = 99;
    // The count may be omitted only when a single item is asked for; with more, the caller could
    // not tell how many entries to free.
    EXPECT_EQ(types->Next(2, got, nullptr), E_POINTER);
    EXPECT_EQ(types->Next(1, nullptr, &fetched), E_POINTER);
    ASSERT_EQ(types->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_TRUE(CMediaType(*got[0]) == AudioPcm());
    EXPECT_TRUE(CMediaType(*got[1]) == AudioFloat());
    // Each one is the caller's own copy.
    EXPECT_NE(got[0]->pbFormat, out->script.offered[0].pbFormat);
    DeleteMediaType(got[0]);
    DeleteMediaType(got[1]);

    // Three are asked for and one is left, so S_FALSE comes with a count of 1. Only got[0] is new;
    // the other entries still hold old pointers and must not be freed again.
    ASSERT_EQ(types->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_TRUE(CMediaType(*got[0]) == VideoType());
    DeleteMediaType(got[0]);
    EXPECT_EQ(types->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    EXPECT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(types->Skip(2), S_OK);
    CComPtr<IEnumMediaTypes> clone;
    ASSERT_EQ(types->Clone(&clone), S_OK);
    // The clone starts at the original's position, index 2, and moves on its own, so the original
    // still has the video type ahead of it.
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_TRUE(CMediaType(*got[0]) == VideoType());
    DeleteMediaType(got[0]);
    // One type is left and two are to be skipped, hence S_FALSE.
    EXPECT_EQ(types->Skip(2), S_FALSE);
    EXPECT_EQ(types->Clone(nullptr), E_POINTER);

    // A change of the pin's types puts the enumerators out of step until Reset.
    out->IncrementTypeVersion();
    EXPECT_EQ(types->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    CComPtr<IEnumMediaTypes> badClone;
    EXPECT_EQ(types->Clone(&badClone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(badClone.Get(), nullptr);
    EXPECT_EQ(types->Reset(), S_OK);
    // Reset both accepts the new version and returns to the start, so the first type comes out
    // again.
    ASSERT_EQ(types->Next(1, got, &fetched), S_OK);
    EXPECT_TRUE(CMediaType(*got[0]) == AudioPcm());
    DeleteMediaType(got[0]);

    void *face = nullptr;
    EXPECT_EQ(types->QueryInterface(IID_IEnumPins, &face), E_NOINTERFACE);
}

TEST_F(PinConnection, BaseGetMediaTypeOffersNothing)
{
    PlainInputPin *plain = sink->AddPin<PlainInputPin>(L"Plain");
    CMediaType mt;
    // VFW_S_NO_MORE_ITEMS is a success code, so code that walks the types must compare with S_OK;
    // a SUCCEEDED test would not end the loop.
    EXPECT_EQ(plain->GetMediaType(0, &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(plain->GetMediaType(-1, &mt), E_INVALIDARG);
    CComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(plain->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE *got = nullptr;
    ULONG fetched = 5;
    // The enumerator turns the end of the list into S_FALSE with a count of zero, the same answer
    // as for a list that has been read through.
    EXPECT_EQ(types->Next(1, &got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

}  // namespace
