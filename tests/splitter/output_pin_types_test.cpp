// The output pin's static faces: construction, interfaces, media types,
// DecideBufferSize, the sparse and prefix tests, IMediaSeeking forwarding
// and IBitRateInfo before any delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaline/metadata_interfaces.h"
#include "tests/fixtures/log_capture.h"
#include "tests/splitter/output_pin_harness.h"

using namespace pin_test;

namespace {

// The two-buffer subtype and format type pair.
const GUID kTwoBufferSubtype = {0xcddca2d5, 0x6d75, 0x4f98, {0x84, 0x0e, 0x73, 0x7b, 0xed, 0xd5, 0xc6, 0x3b}};
// Counts only together with the subtype above: the DecideBufferSize cases expect a second buffer
// when both match and one buffer when either stands alone.
const GUID kTwoBufferFormat = {0x6bddfa7e, 0x9f22, 0x46a9, {0xab, 0x5e, 0x88, 0x4e, 0xff, 0x29, 0x4d, 0x9f}};
// Used under MEDIATYPE_Stream, which is not sparse by itself, so a sparse answer can only come
// from the subtype.
const GUID kSparseSubtype1 = {0x7b57308f, 0x5154, 0x4c36, {0xb9, 0x03, 0x52, 0xfe, 0x76, 0xe1, 0x84, 0xfc}};
const GUID kSparseSubtype2 = {0xda5b82ee, 0x6bd2, 0x426f, {0xbf, 0x1e, 0x30, 0x11, 0x2d, 0xa7, 0x8a, 0xe1}};

// An allocator that records the properties asked for and grants what the
// test says.
class CFakeAllocator : public IMemAllocator {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
            *ppv = static_cast<IMemAllocator *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    // Never deletes, because the tests keep the allocator on the stack. The count only shows
    // whether a caller left a reference behind.
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    // Records the request before anything can fail, so a test can check what was asked for even
    // when the call returns an error.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) override
    {
        ++calls;
        asked = *request;
        // On failure, actual is left untouched, so a caller must look at the result before reading
        // it.
        if (FAILED(result))
            return result;
        *actual = *request;
        // A negative grant means as asked; zero or more replaces that one value and leaves the
        // rest of the request as it was.
        if (grantedSize >= 0)
            actual->cbBuffer = grantedSize;
        if (grantedCount >= 0)
            actual->cBuffers = grantedCount;
        return result;
    }
    // Returns the last request, not the sizes granted by grantedSize and grantedCount.
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *props) override
    {
        *props = asked;
        return S_OK;
    }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample **, REFERENCE_TIME *, REFERENCE_TIME *, DWORD) override { return E_FAIL; }
    STDMETHODIMP ReleaseBuffer(IMediaSample *) override { return S_OK; }

    // Starts at 1 for the test that owns the object, so a count of 1 after a call means that each
    // reference taken was given back.
    ULONG m_cRef = 1;
    int calls = 0;
    ALLOCATOR_PROPERTIES asked = {};
    HRESULT result = S_OK;
    LONG grantedSize = -1;
    LONG grantedCount = -1;
};

class OutputPinTypesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        ASSERT_TRUE(graph.Init());
    }

    // Reads the filter's reference count through the value Release returns. The AddRef before it
    // keeps the total unchanged, so the call can be repeated between steps.
    ULONG FilterRefs()
    {
        graph.splitterRef->AddRef();
        return graph.splitterRef->Release();
    }

    PinGraph graph;
};

TEST_F(OutputPinTypesTest, ConstructionLogsInitBufferAndStartsIdle)
{
    // Setting up the graph may log too, so the log is cleared here to tie the single InitBuffer
    // message to this one pin.
    LogCapture::Instance().Clear();
    CHarnessPin *pin = graph.AddPin(0, {AudioType()});
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(LogCapture::Instance().Count(L"InitBuffer"), 1u);
    EXPECT_FALSE(pin->ThreadExists());
    EXPECT_FALSE(pin->IsConnected());
    EXPECT_EQ(pin->m_hrDelivery.load(), S_OK);
    // The two times start differently: the last queued one at -1, the last delivered one at 0.
    EXPECT_EQ(pin->m_rtLastQueued, -1);
    EXPECT_EQ(pin->m_rtLastDelivered.load(), 0);
    EXPECT_EQ(pin->QueueCount(), 0);
    EXPECT_EQ(pin->QueueSize(), 0);
    EXPECT_FALSE(pin->IsBuffering());
    EXPECT_EQ(pin->CurrentBitRate(), 0u);
    EXPECT_EQ(pin->AverageBitRate(), 0u);

    // Starts as the opposite direction, so the check below passes only if the pin really wrote its
    // answer.
    PIN_DIRECTION dir = PINDIR_INPUT;
    EXPECT_EQ(pin->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_OUTPUT);
    // The name a pin gets when AddPin is called without one.
    EXPECT_EQ(std::wstring(pin->Name()), L"Output");
}

TEST_F(OutputPinTypesTest, MinimumBufferCountIsAtLeastOne)
{
    const std::vector<std::pair<int, int>> cases = {{-5, 1}, {0, 1}, {1, 1}, {3, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        // Adding 10 gives the tracks 5, 10, 11 and 13, each different; without it, -5 would wrap
        // to a huge DWORD.
        CHarnessPin *pin = graph.AddPin(static_cast<DWORD>(10 + c.first), {AudioType()}, c.first);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->m_nMinBuffers, c.second);
    }
}

// A position past the end and a negative one are told apart: VFW_S_NO_MORE_ITEMS is a success
// code, so a caller testing only with FAILED would take it for a type, while -1 is a real error.
TEST_F(OutputPinTypesTest, GetMediaTypeByPosition)
{
    const CMediaType first = AudioType(100);
    const CMediaType second = VideoType(200);
    CHarnessPin *pin = graph.AddPin(0, {first, second});
    ASSERT_NE(pin, nullptr);

    CMediaType out;
    EXPECT_EQ(pin->GetMediaType(0, &out), S_OK);
    EXPECT_TRUE(out == first);
    // Checked separately, because the base classes' comparison of media types looks at the GUIDs
    // and the format block but not at the sample size.
    EXPECT_EQ(out.GetSampleSize(), 100u);
    EXPECT_EQ(pin->GetMediaType(1, &out), S_OK);
    EXPECT_TRUE(out == second);
    EXPECT_EQ(pin->GetMediaType(2, &out), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->GetMediaType(-1, &out), E_INVALIDARG);
    EXPECT_EQ(pin->GetMediaType(0, nullptr), E_POINTER);
}

TEST_F(OutputPinTypesTest, SingleTypePinHasNoSecondType)
{
    CHarnessPin *pin = graph.AddPin(0, {AudioType()});
    ASSERT_NE(pin, nullptr);
    CMediaType out;
    EXPECT_EQ(pin->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->GetMediaType(-1, &out), E_INVALIDARG);
}

// A type is accepted if it equals one of the offered types, at whatever position. A pin that
// offers none accepts nothing.
TEST_F(OutputPinTypesTest, CheckMediaTypeAcceptsOnlyOfferedTypes)
{
    CHarnessPin *pin = graph.AddPin(0, {AudioType(100), VideoType(200)});
    CHarnessPin *empty = graph.AddPin(1, {}, 1, L"Empty");
    ASSERT_NE(pin, nullptr);
    ASSERT_NE(empty, nullptr);

    const CMediaType audio = AudioType(100);
    const CMediaType video = VideoType(200);
    CMediaType otherFormat = AudioType(100);
    // Flips one byte of the format block, so this type differs from the offered one in its
    // contents alone, with the same GUIDs and length.
    otherFormat.Format()[0] ^= 0xFF;
    // Copies the format block and sample size of the offered type, so the subtype is the only
    // reason for the refusal.
    const CMediaType otherSubtype = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, 100, FORMAT_WaveFormatEx,
                                             std::vector<BYTE>(audio.Format(), audio.Format() + audio.FormatLength()));

    EXPECT_EQ(pin->CheckMediaType(&audio), S_OK);
    EXPECT_EQ(pin->CheckMediaType(&video), S_OK);
    EXPECT_EQ(pin->CheckMediaType(&otherFormat), E_INVALIDARG);
    EXPECT_EQ(pin->CheckMediaType(&otherSubtype), E_INVALIDARG);
    EXPECT_EQ(pin->CheckMediaType(nullptr), E_POINTER);
    EXPECT_EQ(empty->CheckMediaType(&audio), E_INVALIDARG);
}

// The expected count and size are what the pin must ask of the allocator, not what is granted.
// They are checked even in the cases where the call fails.
struct BufferCase {
    const char *name;
    CMediaType type;
    int minBuffers;
    LONG requestedCount;
    HRESULT allocatorResult;
    LONG grantedSize;   // -1: as asked
    LONG grantedCount;  // -1: as asked
    LONG expectCount;
    LONG expectSize;
    HRESULT expectResult;
};

TEST_F(OutputPinTypesTest, DecideBufferSize)
{
    const CMediaType special = MakeType(MEDIATYPE_Video, kTwoBufferSubtype, 5000, kTwoBufferFormat);
    const CMediaType subtypeOnly = MakeType(MEDIATYPE_Video, kTwoBufferSubtype, 5000, FORMAT_None);
    const CMediaType formatOnly = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_None, 5000, kTwoBufferFormat);
    CMediaType variable = AudioType();
    // Samples of variable size report a size of 0. The case below expects the pin to ask for 1
    // byte then, not for an empty buffer.
    variable.SetVariableSize();

    // The count asked for is the larger of the requested count and the pin's minimum: 0 and 1 give
    // 1, 1 and 4 give 4, 3 and 2 give 3. The subtype and format pair raises it to at least 2, so a
    // minimum of 5 stays 5. Of the grant only the size is compared: 20479 bytes for 20480 asked is
    // E_FAIL, while one buffer instead of four passes.
    const std::vector<BufferCase> cases = {
        {"the audio pin: one buffer of its sample size", AudioType(20480), 1, 0, S_OK, -1, -1, 1, 20480, S_OK},
        {"requested count above the minimum", AudioType(20480), 1, 4, S_OK, -1, -1, 4, 20480, S_OK},
        {"minimum above the requested count", AudioType(20480), 3, 2, S_OK, -1, -1, 3, 20480, S_OK},
        {"variable-size samples give one byte", variable, 1, 0, S_OK, -1, -1, 1, 1, S_OK},
        {"the subtype/format pair needs two", special, 1, 0, S_OK, -1, -1, 2, 5000, S_OK},
        {"the pair keeps a higher count", special, 5, 0, S_OK, -1, -1, 5, 5000, S_OK},
        {"the subtype alone is no pair", subtypeOnly, 1, 0, S_OK, -1, -1, 1, 5000, S_OK},
        {"the format alone is no pair", formatOnly, 1, 0, S_OK, -1, -1, 1, 5000, S_OK},
        {"allocator failure is returned", AudioType(20480), 1, 0, E_OUTOFMEMORY, -1, -1, 1, 20480, E_OUTOFMEMORY},
        {"smaller buffers granted", AudioType(20480), 1, 0, S_OK, 20479, -1, 1, 20480, E_FAIL},
        {"larger buffers granted", AudioType(20480), 1, 0, S_OK, 40000, -1, 1, 20480, S_OK},
        {"fewer buffers granted is not compared", AudioType(20480), 4, 0, S_OK, -1, 1, 4, 20480, S_OK},
    };
    DWORD track = 0;
    for (const BufferCase &c : cases) {
        SCOPED_TRACE(c.name);
        CHarnessPin *pin = graph.AddPin(track++, {c.type}, c.minBuffers);
        ASSERT_NE(pin, nullptr);
        // The pin is not connected here, so the type a connection would have set is put in by
        // hand.
        pin->ConnectionType() = c.type;

        // A new allocator for each case, so the call count and the recorded request belong to that
        // case alone.
        CFakeAllocator allocator;
        allocator.result = c.allocatorResult;
        allocator.grantedSize = c.grantedSize;
        allocator.grantedCount = c.grantedCount;
        // Zeroed, so the buffer size the allocator sees must have been filled in by the pin.
        ALLOCATOR_PROPERTIES request = {};
        request.cBuffers = c.requestedCount;
        request.cbAlign = 1;
        EXPECT_EQ(pin->DecideBufferSize(&allocator, &request), c.expectResult);
        EXPECT_EQ(allocator.calls, 1);
        EXPECT_EQ(allocator.asked.cBuffers, c.expectCount);
        EXPECT_EQ(allocator.asked.cbBuffer, c.expectSize);
        EXPECT_EQ(allocator.m_cRef, 1u);
    }
}

TEST_F(OutputPinTypesTest, DecideBufferSizeNullArguments)
{
    CHarnessPin *pin = graph.AddPin(0, {AudioType()});
    CFakeAllocator allocator;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(pin->DecideBufferSize(nullptr, &request), E_POINTER);
    EXPECT_EQ(pin->DecideBufferSize(&allocator, nullptr), E_POINTER);
    // Both arguments are checked before the allocator is used, so a null request does not reach
    // SetProperties.
    EXPECT_EQ(allocator.calls, 0);
}

// The two answers are independent. The prefix follows the major type, A for audio, V for video and
// U for the rest, while sparse can also come from the subtype: a DVD subpicture has the prefix V
// and is sparse all the same.
TEST_F(OutputPinTypesTest, SparseAndPrefixByType)
{
    struct Case {
        const char *name;
        CMediaType type;
        bool sparse;
        const wchar_t *prefix;
    };
    const std::vector<Case> cases = {
        {"audio", AudioType(), false, L"A"},
        {"video", VideoType(), false, L"V"},
        {"text", MakeType(MEDIATYPE_Text, MEDIASUBTYPE_None, 1), true, L"U"},
        {"script command", MakeType(MEDIATYPE_ScriptCommand, MEDIASUBTYPE_None, 1), true, L"U"},
        {"subtitle major type", SubtitleType(), true, L"U"},
        {"DVD subpicture", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_DVD_SUBPICTURE, 1), true, L"V"},
        {"sparse subtype one", MakeType(MEDIATYPE_Stream, kSparseSubtype1, 1), true, L"U"},
        {"sparse subtype two", MakeType(MEDIATYPE_Stream, kSparseSubtype2, 1), true, L"U"},
        {"stream", MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_None, 1), false, L"U"},
    };
    DWORD track = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CHarnessPin *pin = graph.AddPin(track++, {c.type});
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->IsSparse(), c.sparse);
        EXPECT_EQ(std::wstring(pin->LogPrefix()), c.prefix);
        EXPECT_TRUE(pin->MajorType() == c.type.majortype);
    }
}

// The pin offers audio first, and an answer taken from the offered list would give A. Connecting
// with the second type must change both the prefix and the major type to video.
TEST_F(OutputPinTypesTest, ConnectionTypeDecidesOverTheOfferedOnes)
{
    CHarnessPin *pin = graph.AddPin(0, {AudioType(), VideoType()});
    CComPtr<IBaseFilter> sink = CreateRecordingSink();
    ASSERT_TRUE(sink);
    ASSERT_EQ(graph.AddFilter(sink, L"Sink"), S_OK);
    const CMediaType video = VideoType();
    ASSERT_EQ(graph.Connect(pin, FindPin(sink, PINDIR_INPUT), &video), S_OK);
    EXPECT_EQ(std::wstring(pin->LogPrefix()), L"V");
    EXPECT_TRUE(pin->MajorType() == MEDIATYPE_Video);
}

struct InterfaceCase {
    const char *name;
    const IID *iid;
    bool answered;
};

// Checks reference counts along with the answers: an interface handed out adds one reference,
// which its Release gives back, and a refused one adds none.
TEST_F(OutputPinTypesTest, QueryInterfaceTable)
{
    CHarnessPin *pin = graph.AddPin(0, {AudioType()});
    ASSERT_NE(pin, nullptr);
    const std::vector<InterfaceCase> cases = {
        {"IUnknown", &IID_IUnknown, true},
        {"IPin", &IID_IPin, true},
        {"IMediaSeeking", &IID_IMediaSeeking, true},
        {"IPropertyBag", &IID_IPropertyBag, true},
        {"IPropertyBag2", &IID_IPropertyBag2, true},
        {"IDSMPropertyBag", &IID_IDSMPropertyBag, true},
        {"IBitRateInfo", &IID_IBitRateInfo, true},
        {"IAsyncReader", &IID_IAsyncReader, false},
        {"IMemInputPin", &IID_IMemInputPin, false},
        {"IBaseFilter", &IID_IBaseFilter, false},
        {"ISwitcherInputPin", &IID_ISwitcherInputPin, false},
    };
    for (const InterfaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG before = FilterRefs();
        // Starts as a non-null value, so the null check in the refused cases shows that the pin
        // cleared it itself.
        void *ppv = reinterpret_cast<void *>(1);
        const HRESULT hr = pin->QueryInterface(*c.iid, &ppv);
        if (c.answered) {
            ASSERT_EQ(hr, S_OK);
            ASSERT_NE(ppv, nullptr);
            // A pin counts on its filter.
            EXPECT_EQ(FilterRefs(), before + 1);
            // The cast from void is valid for each interface in the table, because every COM
            // interface begins with the methods of IUnknown.
            static_cast<IUnknown *>(ppv)->Release();
            EXPECT_EQ(FilterRefs(), before);
        } else {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(ppv, nullptr);
            EXPECT_EQ(FilterRefs(), before);
        }
    }
    EXPECT_EQ(pin->QueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
}

// A value written through one interface is read back through another, which works only if both use
// the same stored properties.
TEST_F(OutputPinTypesTest, PropertyBagFacesShareOneStore)
{
    CHarnessPin *pin = graph.AddPin(0, {AudioType()});
    CComPtr<IDSMPropertyBag> bag;
    ASSERT_EQ(pin->QueryInterface(IID_IDSMPropertyBag, bag.ppv()), S_OK);
    ASSERT_EQ(bag->SetPropertyText(L"LANG", L"eng"), S_OK);

    CComPtr<IPropertyBag> plain;
    ASSERT_EQ(pin->QueryInterface(IID_IPropertyBag, plain.ppv()), S_OK);
    VARIANT value;
    // Leaves the variant empty, so the type found after Read is the one the bag chose.
    VariantInit(&value);
    ASSERT_EQ(plain->Read(L"LANG", &value, nullptr), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(value.bstrVal), L"eng");
    // Frees the string that Read allocated; the caller owns it.
    VariantClear(&value);
}

// Values are set on the filter and read through the pin, or the other way round. Where the exact
// result is the filter's affair, the pin is compared with the filter's own answer, so these checks
// hold if that answer changes.
TEST_F(OutputPinTypesTest, SeekingIsTheFiltersWithThePinAsCaller)
{
    CHarnessPin *pin = graph.AddPin(0, {AudioType()});
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, seeking.ppv()), S_OK);
    CComPtr<IMediaSeeking> filterSeeking;
    ASSERT_EQ(graph.splitterRef->QueryInterface(IID_IMediaSeeking, filterSeeking.ppv()), S_OK);

    graph.splitter->m_rtDuration.store(1234 * MS);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 1234 * MS);
    EXPECT_EQ(seeking->GetDuration(nullptr), filterSeeking->GetDuration(nullptr));

    DWORD pinCaps = 0;
    DWORD filterCaps = 0;
    EXPECT_EQ(seeking->GetCapabilities(&pinCaps), filterSeeking->GetCapabilities(&filterCaps));
    EXPECT_EQ(pinCaps, filterCaps);

    EXPECT_EQ(seeking->SetRate(2.0), S_OK);
    // The rate set through the pin arrives in the filter's own field, so all pins share it.
    EXPECT_EQ(graph.splitter->m_dRate.load(), 2.0);
    double rate = 0;
    EXPECT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    // A rate of 0.0 must give the same result through the pin as from the filter itself.
    EXPECT_EQ(seeking->SetRate(0.0), filterSeeking->SetRate(0.0));

    GUID format = GUID_NULL;
    EXPECT_EQ(seeking->GetTimeFormat(&format), S_OK);
    EXPECT_TRUE(format == TIME_FORMAT_MEDIA_TIME);
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), filterSeeking->IsFormatSupported(&TIME_FORMAT_FRAME));
    EXPECT_EQ(seeking->GetCurrentPosition(&duration), filterSeeking->GetCurrentPosition(&duration));

    LONGLONG target = 3 * SECOND;
    // Only the current position is set: the stop is null and marked as not to be moved.
    EXPECT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(graph.splitter->m_LastSeekers.size(), 1u);
    // The filter has to see the pin that was asked as the caller. If the call were passed on
    // without it, the recorded entry would not be this pin.
    EXPECT_EQ(graph.splitter->m_LastSeekers[0], static_cast<void *>(pin));
    LONGLONG current = 0;
    // The stop may be left out with a null pointer; the current position is the 3 s target just
    // set, although nothing has been delivered.
    EXPECT_EQ(seeking->GetPositions(&current, nullptr), S_OK);
    EXPECT_EQ(current, 3 * SECOND);
}

}  // namespace
