// CAsyncSource, the runtime's source filter: its faces, its one pin and
// that pin's IAsyncReader over memory and files (synchronous reads, queued
// requests, flushing, allocators), and every injected fault with the read
// log that tests read back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/com_ptr.h"
#include "platform/base/media_type.h"
#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/passthrough_filter.h"
#include "tests/fixtures/ref_count.h"

namespace {

// IAsyncReader takes byte positions as sample times, with 10,000,000 time units for one byte. Byte
// 5 is therefore the time 50,000,000.
constexpr LONGLONG kUnits = 10000000;
// Limit for waits that are expected to return at once. If such a wait blocks after all, the test
// fails after 30 seconds instead of hanging.
constexpr DWORD kHangGuardMs = 30000;
const HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);

// Gives each test its own source over 10000 pattern bytes. The reader comes from the pin and the
// fault control from the filter, but both act on the same source, so a fault set through one shows
// in the reads of the other. Faults and logs cannot carry over to another test, because the source
// is made anew.
class AsyncSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes = PatternBytes(10000, 5);
        source = CreateMemorySource(bytes);
        ASSERT_TRUE(source);
        pin = FindPin(source, PINDIR_OUTPUT);
        ASSERT_TRUE(pin);
        ASSERT_EQ(S_OK, pin->QueryInterface(IID_IAsyncReader, reader.ppv()));
        ASSERT_EQ(S_OK, source->QueryInterface(IID_ITlSourceFaults, faults.ppv()));
    }

    // A committed allocator from the reader, with buffers of the size.
    CComPtr<IMemAllocator> ReaderAllocator(LONG size, LONG count = 4, LONG align = 1)
    {
        // The order is buffer count, buffer size, alignment, prefix. With no preferred allocator
        // passed, the reader has to supply one itself.
        ALLOCATOR_PROPERTIES props = {count, size, align, 0};
        CComPtr<IMemAllocator> allocator;
        EXPECT_EQ(S_OK, reader->RequestAllocator(nullptr, &props, &allocator));
        if (allocator) {
            // GetBuffer fails on an allocator that is not committed, so this has to come before
            // SampleFor is used.
            EXPECT_EQ(S_OK, allocator->Commit());
        }
        return allocator;
    }

    // Makes a sample that asks for a byte range, written as times: position 5000 and length 1000
    // become 5000 and 6000 times kUnits. The result is empty if no buffer could be had. With flags
    // of 0, GetBuffer waits for a free buffer, so a test must not hold more samples than the
    // allocator has.
    static CComPtr<IMediaSample> SampleFor(IMemAllocator *allocator, LONGLONG position, LONGLONG length)
    {
        CComPtr<IMediaSample> sample;
        EXPECT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
        if (sample) {
            REFERENCE_TIME start = position * kUnits, stop = (position + length) * kUnits;
            sample->SetTime(&start, &stop);
        }
        return sample;
    }

    // The caller must keep offset + length within the 10000 bytes, since nothing here checks the
    // range.
    bool SameAs(const BYTE *data, size_t offset, size_t length) const
    {
        return std::equal(data, data + length, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    std::vector<BYTE> bytes;
    CComPtr<IBaseFilter> source;
    CComPtr<IPin> pin;
    CComPtr<IAsyncReader> reader;
    CComPtr<ITlSourceFaults> faults;
};

// ---- the filter and its pin -------------------------------------------------

TEST_F(AsyncSourceTest, AnswersItsFacesAndHasOneOutputPin)
{
    const IID faces[] = {IID_IBaseFilter,    IID_IMediaFilter,    IID_IPersist, IID_IFileSourceFilter,
                         IID_ITlAsyncSource, IID_ITlSourceFaults, IID_IUnknown};
    for (const IID &iid : faces) {
        CComPtr<IUnknown> face;
        EXPECT_EQ(S_OK, source->QueryInterface(iid, face.ppv()));
    }
    CComPtr<IUnknown> none;
    // Reading belongs to the pin, so the filter must not answer for the reader interface.
    EXPECT_EQ(E_NOINTERFACE, source->QueryInterface(IID_IAsyncReader, none.ppv()));
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(S_OK, source->GetClassID(&clsid));
    EXPECT_EQ(CLSID_TlAsyncSource, clsid);

    EXPECT_FALSE(FindPin(source, PINDIR_OUTPUT, 1));
    EXPECT_FALSE(FindPin(source, PINDIR_INPUT));
    PIN_INFO info = {};
    ASSERT_EQ(S_OK, pin->QueryPinInfo(&info));
    EXPECT_EQ(std::wstring(L"Output"), info.achName);
    EXPECT_EQ(PINDIR_OUTPUT, info.dir);
    // QueryPinInfo returns the filter with a reference added for the caller; without this release
    // the source would never be destroyed.
    info.pFilter->Release();
    // The pin's reader face counts on the filter.
    const ULONG before = RefCount(source);
    CComPtr<IAsyncReader> again;
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IAsyncReader, again.ppv()));
    // Compared with a count taken just before, because the fixture's own pointers already hold
    // references and the absolute number means nothing.
    EXPECT_EQ(before + 1, RefCount(source));
    again.Release();
    EXPECT_EQ(before, RefCount(source));
    // An output pin takes no stream calls of its own.
    EXPECT_EQ(E_UNEXPECTED, pin->EndOfStream());
}

TEST_F(AsyncSourceTest, OffersAByteStreamTypeThatCanBeChanged)
{
    CComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(S_OK, pin->EnumMediaTypes(&types));
    AM_MEDIA_TYPE *mt = nullptr;
    ASSERT_EQ(S_OK, types->Next(1, &mt, nullptr));
    EXPECT_EQ(MEDIATYPE_Stream, mt->majortype);
    EXPECT_EQ(GUID_NULL, mt->subtype);
    // Next allocates the structure itself along with its format block, so DeleteMediaType frees
    // both. A structure on the stack, as in the connection test, takes FreeMediaType, which frees
    // only what it holds.
    DeleteMediaType(mt);
    mt = nullptr;
    // The end of the list after a single type shows that just one is offered.
    EXPECT_EQ(S_FALSE, types->Next(1, &mt, nullptr));

    CMediaType other;
    other.SetType(&MEDIATYPE_Stream);
    other.SetSubtype(&MEDIASUBTYPE_PCM);
    EXPECT_EQ(S_OK, pin->QueryAccept(&other)) << "any subtype while the offered one is GUID_NULL";
    CComPtr<ITlAsyncSource> control;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_ITlAsyncSource, control.ppv()));
    ASSERT_EQ(S_OK, control->SetOfferedType(&other));
    CMediaType stream;
    stream.SetType(&MEDIATYPE_Stream);
    // With PCM offered the subtype is no longer a wildcard, so a stream type without a subtype is
    // turned down.
    EXPECT_EQ(S_FALSE, pin->QueryAccept(&stream));
    EXPECT_EQ(S_OK, pin->QueryAccept(&other));
    CMediaType audio;
    audio.SetType(&MEDIATYPE_Audio);
    // The subtype matches the offered one, so the refusal can only come from the major type.
    audio.SetSubtype(&MEDIASUBTYPE_PCM);
    EXPECT_EQ(S_FALSE, pin->QueryAccept(&audio));
    // Null brings back the first offer, whose subtype of GUID_NULL accepts any stream again.
    ASSERT_EQ(S_OK, control->SetOfferedType(nullptr));
    EXPECT_EQ(S_OK, pin->QueryAccept(&stream));
}

TEST_F(AsyncSourceTest, ConnectsToAPullingPinAndRefusesChangesWhileConnected)
{
    CComPtr<IGraphBuilder> graph = CreateGraph();
    CComPtr<IBaseFilter> puller;
    ASSERT_EQ(S_OK, CreatePassThroughFilter(PassThroughOptions{}, &puller));
    ASSERT_EQ(S_OK, graph->AddFilter(source, L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(puller, L"Puller"));
    ASSERT_EQ(S_OK, ConnectFilters(graph, source, puller));
    AM_MEDIA_TYPE mt = {};
    ASSERT_EQ(S_OK, pin->ConnectionMediaType(&mt));
    EXPECT_EQ(MEDIATYPE_Stream, mt.majortype);
    FreeMediaType(mt);

    CComPtr<ITlAsyncSource> control;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_ITlAsyncSource, control.ppv()));
    // While connected, neither the data nor the offered type may change, since the other pin has
    // already agreed to them.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, control->SetBuffer(bytes.data(), 10));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, control->SetOfferedType(nullptr));
    CComPtr<IFileSourceFilter> file;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, file.ppv()));
    // The path does not exist, yet the answer is about the connection: that check comes before the
    // file is looked for.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, file->Load(L"/nonexistent", nullptr));
}

// ---- synchronous reads ------------------------------------------------------

TEST_F(AsyncSourceTest, LengthIsTheWholeBuffer)
{
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(S_OK, reader->Length(&total, &available));
    EXPECT_EQ(10000, total);
    EXPECT_EQ(10000, available);
    EXPECT_EQ(E_POINTER, reader->Length(nullptr, &available));
    EXPECT_EQ(E_POINTER, reader->Length(&total, nullptr));
}

TEST_F(AsyncSourceTest, SyncReadDeliversAllOrSaysSoWithSFalse)
{
    // The fill value marks bytes the reader has not written, so the checks below can tell a short
    // read from one that touched the rest of the buffer.
    std::vector<BYTE> buffer(300, 0xEE);
    ASSERT_EQ(S_OK, reader->SyncRead(1234, 300, buffer.data()));
    EXPECT_TRUE(SameAs(buffer.data(), 1234, 300));

    // Across the end: the bytes up to the end, the rest untouched.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // 9900 + 300 passes the end at 10000, so 100 bytes arrive. The short count is not returned,
    // only S_FALSE.
    ASSERT_EQ(S_FALSE, reader->SyncRead(9900, 300, buffer.data()));
    EXPECT_TRUE(SameAs(buffer.data(), 9900, 100));
    EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](BYTE b) { return b == 0xEE; }));
    EXPECT_EQ(S_FALSE, reader->SyncRead(20000, 10, buffer.data()));
    // A read of no bytes succeeds even at the very end and with a null buffer. Null is an error
    // only when there is something to deliver, as the last check shows.
    EXPECT_EQ(S_OK, reader->SyncRead(10000, 0, nullptr));

    EXPECT_EQ(E_INVALIDARG, reader->SyncRead(-1, 10, buffer.data()));
    EXPECT_EQ(E_INVALIDARG, reader->SyncRead(0, -10, buffer.data()));
    EXPECT_EQ(E_POINTER, reader->SyncRead(0, 10, nullptr));
}

TEST(AsyncSourceEmpty, WithoutDataReadsAreInTheWrongState)
{
    CComPtr<IBaseFilter> source;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_TlAsyncSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.ppv()));
    CComPtr<IAsyncReader> reader;
    ASSERT_EQ(S_OK, FindPin(source, PINDIR_OUTPUT)->QueryInterface(IID_IAsyncReader, reader.ppv()));
    LONGLONG total, available;
    EXPECT_EQ(VFW_E_WRONG_STATE, reader->Length(&total, &available));
    BYTE b;
    EXPECT_EQ(VFW_E_WRONG_STATE, reader->SyncRead(0, 1, &b));
    CComPtr<IFileSourceFilter> file;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, file.ppv()));
    // Starts as a non-null value so that the check after the call proves the failing call has
    // cleared it. A caller may then free the name without looking at the result.
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(E_FAIL, file->GetCurFile(&name, nullptr));
    EXPECT_EQ(nullptr, name);
    CComPtr<ITlAsyncSource> control;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_ITlAsyncSource, control.ppv()));
    EXPECT_EQ(E_POINTER, control->SetBuffer(nullptr, 5));
    EXPECT_EQ(E_INVALIDARG, control->SetBuffer(&b, -1));
    // An empty buffer counts as data: Length changes from VFW_E_WRONG_STATE to success with a
    // total of 0. Null is accepted here because the length is 0, while null with a length of 5 is
    // refused above.
    EXPECT_EQ(S_OK, control->SetBuffer(nullptr, 0));
    EXPECT_EQ(S_OK, reader->Length(&total, &available));
    EXPECT_EQ(0, total);
}

class AsyncSourceFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs after a failed assertion too, so the temporary file does not stay behind. The path
        // is empty in tests that write no file.
        if (!path.empty())
            std::filesystem::remove(path);
    }
    std::string path;
};

TEST_F(AsyncSourceFile, LoadsAFileAndReadsIt)
{
    const std::vector<BYTE> bytes = PatternBytes(70000, 9);
    path = WriteTempFile("source", bytes);
    CComPtr<IBaseFilter> source;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_TlAsyncSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.ppv()));
    CComPtr<IFileSourceFilter> file;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, file.ppv()));
    const std::wstring wide = WidePath(path);
    CMediaType given;
    given.SetType(&MEDIATYPE_Stream);
    given.SetSubtype(&MEDIASUBTYPE_PCM);
    ASSERT_EQ(S_OK, file->Load(wide.c_str(), &given));

    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE mt = {};
    ASSERT_EQ(S_OK, file->GetCurFile(&name, &mt));
    EXPECT_EQ(wide, std::wstring(name));
    // The name and the format block of the type were allocated for the caller, who has to free
    // both.
    CoTaskMemFree(name);
    EXPECT_EQ(MEDIASUBTYPE_PCM, mt.subtype) << "the given type is offered";
    FreeMediaType(mt);
    EXPECT_EQ(E_POINTER, file->GetCurFile(nullptr, nullptr));

    CComPtr<IAsyncReader> reader;
    ASSERT_EQ(S_OK, FindPin(source, PINDIR_OUTPUT)->QueryInterface(IID_IAsyncReader, reader.ppv()));
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(S_OK, reader->Length(&total, &available));
    EXPECT_EQ(70000, total);
    std::vector<BYTE> buffer(65536);
    // The range ends at 69536, inside the 70000 bytes, so the whole read must succeed.
    ASSERT_EQ(S_OK, reader->SyncRead(4000, 65536, buffer.data()));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 4000));
    // One byte is left at 69999 and two are asked for, so that single byte arrives with S_FALSE.
    EXPECT_EQ(S_FALSE, reader->SyncRead(69999, 2, buffer.data()));
    EXPECT_EQ(bytes[69999], buffer[0]);

    // A file that grows shows its new length.
    {
        // The inner block closes the stream, which writes the three bytes out before Length is
        // asked. The length must therefore come from the file at each call and not from the time
        // of loading.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write("abc", 3);
    }
    ASSERT_EQ(S_OK, reader->Length(&total, &available));
    EXPECT_EQ(70003, total);
}

TEST_F(AsyncSourceFile, LoadRefusesMissingFilesAndDirectories)
{
    CComPtr<IBaseFilter> source;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_TlAsyncSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.ppv()));
    CComPtr<IFileSourceFilter> file;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter, file.ppv()));
    EXPECT_EQ(kFileNotFound, file->Load(L"/nonexistent/dir/file.opus", nullptr));
    // The root directory exists, so the refusal differs from that of a missing file.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), file->Load(L"/", nullptr));
    EXPECT_EQ(E_POINTER, file->Load(nullptr, nullptr));
    LPOLESTR name = nullptr;
    // A load that failed must not leave a current file name behind.
    EXPECT_EQ(E_FAIL, file->GetCurFile(&name, nullptr));
}

// ---- requests -----------------------------------------------------------------

TEST_F(AsyncSourceTest, RequestsAreAnsweredInOrderWithTheirUserValues)
{
    CComPtr<IMemAllocator> allocator = ReaderAllocator(1000);
    ASSERT_TRUE(allocator);
    CComPtr<IMediaSample> first = SampleFor(allocator, 0, 1000);
    CComPtr<IMediaSample> second = SampleFor(allocator, 5000, 1000);
    // The second argument is a value of the caller's choice that comes back with the sample, so
    // that answers can be matched to requests.
    ASSERT_EQ(S_OK, reader->Request(first, 11));
    ASSERT_EQ(S_OK, reader->Request(second, 22));

    IMediaSample *done = nullptr;
    DWORD_PTR user = 0;
    // A timeout of 0 is enough for a queued request. The pointer returned is the sample that the
    // test already owns, so it is not released here.
    ASSERT_EQ(S_OK, reader->WaitForNext(0, &done, &user));
    EXPECT_EQ(first.Get(), done);
    EXPECT_EQ(11u, user);
    ASSERT_EQ(S_OK, reader->WaitForNext(0, &done, &user));
    EXPECT_EQ(second.Get(), done);
    EXPECT_EQ(22u, user);
    BYTE *data = nullptr;
    ASSERT_EQ(S_OK, second->GetPointer(&data));
    EXPECT_EQ(1000, second->GetActualDataLength());
    EXPECT_TRUE(SameAs(data, 5000, 1000));

    // Both requests have been collected, so the queue is empty: the wait times out and clears the
    // sample pointer left from the call before.
    EXPECT_EQ(VFW_E_TIMEOUT, reader->WaitForNext(0, &done, &user));
    EXPECT_EQ(nullptr, done);
    EXPECT_EQ(E_POINTER, reader->WaitForNext(0, nullptr, &user));
    EXPECT_EQ(E_POINTER, reader->Request(nullptr, 0));
}

TEST_F(AsyncSourceTest, ARequestAcrossTheEndIsCutAndSaysSFalse)
{
    CComPtr<IMemAllocator> allocator = ReaderAllocator(1000);
    CComPtr<IMediaSample> sample = SampleFor(allocator, 9500, 1000);
    ASSERT_EQ(S_OK, reader->Request(sample, 0));
    IMediaSample *done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(S_FALSE, reader->WaitForNext(0, &done, &user));
    // The request covers 9500 to 10500 but the data ends at 10000. Both the data length (500) and
    // the stop time are cut to what was delivered, while the start time stays.
    EXPECT_EQ(500, sample->GetActualDataLength());
    REFERENCE_TIME start = 0, stop = 0;
    ASSERT_EQ(S_OK, sample->GetTime(&start, &stop));
    EXPECT_EQ(9500 * kUnits, start);
    EXPECT_EQ(10000 * kUnits, stop);
}

TEST_F(AsyncSourceTest, RequestsAreCheckedAgainstTheSampleAndTheAlignment)
{
    CComPtr<IMemAllocator> allocator = ReaderAllocator(1024, 2, 512);
    CComPtr<IMediaSample> sample;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, reader->Request(sample, 0));
    // The length, 612 - 100, is 512 and fits the alignment, so it is the position that is refused.
    REFERENCE_TIME start = 100 * kUnits, stop = 612 * kUnits;
    sample->SetTime(&start, &stop);
    EXPECT_EQ(VFW_E_BADALIGN, reader->Request(sample, 0));
    start = 0;
    // Position and length are both multiples of 512 now, but 2048 bytes do not fit the buffer of
    // 1024.
    stop = 2048 * kUnits;
    sample->SetTime(&start, &stop);
    EXPECT_EQ(E_INVALIDARG, reader->Request(sample, 0)) << "more than the buffer holds";
    start = 512 * kUnits;
    stop = 1024 * kUnits;
    sample->SetTime(&start, &stop);
    EXPECT_EQ(S_OK, reader->SyncReadAligned(sample));
    BYTE *data = nullptr;
    ASSERT_EQ(S_OK, sample->GetPointer(&data));
    EXPECT_EQ(512, sample->GetActualDataLength());
    EXPECT_TRUE(SameAs(data, 512, 512));
    EXPECT_EQ(E_POINTER, reader->SyncReadAligned(nullptr));
}

TEST_F(AsyncSourceTest, RequestAllocatorUsesThePreferredAllocator)
{
    CComPtr<IMemAllocator> preferred;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     preferred.ppv()));
    ALLOCATOR_PROPERTIES props = {3, 2048, 0, 0};
    CComPtr<IMemAllocator> actual;
    ASSERT_EQ(S_OK, reader->RequestAllocator(preferred, &props, &actual));
    // The very allocator passed in must come back, not another one with the same properties.
    EXPECT_EQ(preferred.Get(), actual.Get());
    ALLOCATOR_PROPERTIES granted = {};
    ASSERT_EQ(S_OK, actual->GetProperties(&granted));
    EXPECT_EQ(3, granted.cBuffers);
    EXPECT_EQ(2048, granted.cbBuffer);
    EXPECT_EQ(1, granted.cbAlign) << "an alignment of 0 is taken as 1";
    EXPECT_EQ(E_POINTER, reader->RequestAllocator(nullptr, nullptr, &actual));
}

TEST_F(AsyncSourceTest, AFlushAbortsQueuedRequestsAndRefusesNewOnes)
{
    CComPtr<IMemAllocator> allocator = ReaderAllocator(100);
    CComPtr<IMediaSample> sample = SampleFor(allocator, 0, 100);
    ASSERT_EQ(S_OK, reader->Request(sample, 5));
    ASSERT_EQ(S_OK, reader->BeginFlush());
    // Refused requests are not queued: the wait that follows returns the user value 5, never this
    // 6.
    EXPECT_EQ(VFW_E_WRONG_STATE, reader->Request(sample, 6));
    IMediaSample *done = nullptr;
    DWORD_PTR user = 0;
    // A flush does not drop what was queued. Each aborted sample is still handed back with its
    // user value, together with the error, so the caller gets to know it may use the sample again.
    EXPECT_EQ(VFW_E_WRONG_STATE, reader->WaitForNext(kHangGuardMs, &done, &user));
    EXPECT_EQ(sample.Get(), done) << "the aborted sample comes back to its owner";
    EXPECT_EQ(5u, user);
    // The queue is empty by now, and the wait must fail at once instead of using up its timeout.
    EXPECT_EQ(VFW_E_WRONG_STATE, reader->WaitForNext(kHangGuardMs, &done, &user)) << "no waiting during a flush";
    EXPECT_EQ(nullptr, done);
    ASSERT_EQ(S_OK, reader->EndFlush());
    // The sample that was aborted can be queued again once the flush has ended.
    ASSERT_EQ(S_OK, reader->Request(sample, 7));
    ASSERT_EQ(S_OK, reader->WaitForNext(0, &done, &user));
    EXPECT_EQ(7u, user);
    // The pin's own flush calls are the reader's.
    ASSERT_EQ(S_OK, pin->BeginFlush());
    EXPECT_EQ(VFW_E_WRONG_STATE, reader->WaitForNext(0, &done, &user));
    ASSERT_EQ(S_OK, pin->EndFlush());
}

TEST_F(AsyncSourceTest, BeginFlushReleasesAWaitingThread)
{
    HRESULT waited = S_OK;
    std::thread waiter([&] {
        IMediaSample *done = nullptr;
        DWORD_PTR user = 0;
        // The result is written by this thread and read only after join, so it needs no lock.
        waited = reader->WaitForNext(INFINITE, &done, &user);
    });
    // Gives the thread time to enter the wait. Should it be late, it still gets VFW_E_WRONG_STATE,
    // because the flush lasts until EndFlush, which is called only after the join.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(S_OK, reader->BeginFlush());
    waiter.join();
    EXPECT_EQ(VFW_E_WRONG_STATE, waited);
    ASSERT_EQ(S_OK, reader->EndFlush());
}

// ---- faults and the read log ----------------------------------------------------

struct FailCase {
    const char *name;
    // Absolute byte offset in the data. The fault strikes a read when this offset lies from
    // position up to, but not including, position + length.
    LONGLONG failAt;
    HRESULT injected;
    LONGLONG position;
    LONG length;
    // Holds for the synchronous read and for the queued request alike.
    HRESULT expected;
};

class AsyncSourceFailAt : public AsyncSourceTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(AsyncSourceFailAt, AReadHoldingTheOffsetGivesTheInjectedResult)
{
    const FailCase &c = GetParam();
    // The fault stays set until it is changed, so it strikes the synchronous read and then the
    // request over the same range.
    ASSERT_EQ(S_OK, faults->SetFailReadAt(c.failAt, c.injected));
    std::vector<BYTE> buffer(static_cast<size_t>(c.length), 0xEE);
    EXPECT_EQ(c.expected, reader->SyncRead(c.position, c.length, buffer.data()));
    // Left out for the cases whose offset lies outside the read, where the buffer is filled as
    // usual. The S_FALSE case is included: a success code, and still not one byte delivered.
    if (c.expected == c.injected && c.injected != S_OK) {
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xEE; }))
            << "a failing read delivers nothing";
    }

    // The same for requests.
    CComPtr<IMemAllocator> allocator = ReaderAllocator(c.length);
    CComPtr<IMediaSample> sample = SampleFor(allocator, c.position, c.length);
    ASSERT_EQ(S_OK, reader->Request(sample, 0));
    IMediaSample *done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(c.expected, reader->WaitForNext(0, &done, &user));

    // An offset of -1 turns the fault off, whatever the result passed with it. The same read then
    // succeeds, so the failure came from the fault alone.
    ASSERT_EQ(S_OK, faults->SetFailReadAt(-1, E_FAIL));
    EXPECT_EQ(S_OK, reader->SyncRead(c.position, c.length, buffer.data()));
}

// The reads cover bytes 100 to 149. Offsets 100 and 149 are the edges that must fail, and 99 and
// 150 are the nearest ones that must not.
const FailCase kFailCases[] = {
    {"FirstByte", 100, E_FAIL, 100, 50, E_FAIL},
    {"LastByte", 149, E_FAIL, 100, 50, E_FAIL},
    {"JustAfter", 150, E_FAIL, 100, 50, S_OK},
    {"JustBefore", 99, E_FAIL, 100, 50, S_OK},
    {"GivenError", 120, HRESULT_FROM_WIN32(ERROR_READ_FAULT), 100, 50, HRESULT_FROM_WIN32(ERROR_READ_FAULT)},
    {"SuccessCodeThatLies", 120, S_FALSE, 100, 50, S_FALSE},
};

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Offsets, AsyncSourceFailAt, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase> &info) { return info.param.name; });

TEST_F(AsyncSourceTest, ShortReadsDeliverHalfAndSayOnlySFalse)
{
    // An odd length shows the rounding: 101 / 2 gives 50 bytes, and the rest of the buffer stays
    // as it was.
    ASSERT_EQ(S_OK, faults->SetShortReads(TRUE));
    std::vector<BYTE> buffer(101, 0xEE);
    EXPECT_EQ(S_FALSE, reader->SyncRead(200, 101, buffer.data()));
    EXPECT_TRUE(SameAs(buffer.data(), 200, 50));
    EXPECT_TRUE(std::all_of(buffer.begin() + 50, buffer.end(), [](BYTE b) { return b == 0xEE; }));

    CComPtr<IMemAllocator> allocator = ReaderAllocator(100);
    CComPtr<IMediaSample> sample = SampleFor(allocator, 0, 100);
    ASSERT_EQ(S_OK, reader->Request(sample, 0));
    IMediaSample *done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(S_FALSE, reader->WaitForNext(0, &done, &user));
    EXPECT_EQ(50, sample->GetActualDataLength());

    ASSERT_EQ(S_OK, faults->SetShortReads(FALSE));
    EXPECT_EQ(S_OK, reader->SyncRead(200, 101, buffer.data()));
}

TEST_F(AsyncSourceTest, LengthCanLieOrFail)
{
    // The two values are the total and the available length, each set on its own: 1048576 and 5000
    // for data of 10000 bytes.
    ASSERT_EQ(S_OK, faults->SetLengthLie(1 << 20, 5000));
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(S_OK, reader->Length(&total, &available));
    EXPECT_EQ(1 << 20, total);
    EXPECT_EQ(5000, available);
    // Reads still see only the real bytes.
    std::vector<BYTE> buffer(100);
    EXPECT_EQ(S_FALSE, reader->SyncRead(9950, 100, buffer.data()));

    ASSERT_EQ(S_OK, faults->SetLengthFailure(E_UNEXPECTED));
    // The false lengths are still set at this point, so an injected failure wins over them.
    EXPECT_EQ(E_UNEXPECTED, reader->Length(&total, &available));
    // S_OK takes the failure away and -1 takes each false length away. Both must be reset before
    // the real 10000 shows again.
    ASSERT_EQ(S_OK, faults->SetLengthFailure(S_OK));
    ASSERT_EQ(S_OK, faults->SetLengthLie(-1, -1));
    ASSERT_EQ(S_OK, reader->Length(&total, &available));
    EXPECT_EQ(10000, total);
}

TEST_F(AsyncSourceTest, ADelayHoldsEveryReadBack)
{
    ASSERT_EQ(S_OK, faults->SetReadDelay(30));
    std::vector<BYTE> buffer(10);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, reader->SyncRead(0, 10, buffer.data()));
    // Only a lower limit is checked, since a busy machine can make the read take any longer time.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    EXPECT_TRUE(SameAs(buffer.data(), 0, 10));
}

TEST_F(AsyncSourceTest, TheReadLogRecordsEveryReadWhileOn)
{
    ASSERT_EQ(S_OK, faults->SetReadLogging(TRUE));
    std::vector<BYTE> buffer(200);
    ASSERT_EQ(S_OK, reader->SyncRead(0, 200, buffer.data()));
    ASSERT_EQ(S_FALSE, reader->SyncRead(9900, 200, buffer.data()));
    CComPtr<IMemAllocator> allocator = ReaderAllocator(64);
    CComPtr<IMediaSample> sample = SampleFor(allocator, 64, 64);
    ASSERT_EQ(S_OK, reader->SyncReadAligned(sample));
    ASSERT_EQ(S_OK, reader->Request(sample, 0));
    IMediaSample *done;
    DWORD_PTR user;
    ASSERT_EQ(S_OK, reader->WaitForNext(0, &done, &user));
    // Offset 0 lies in the next read, which fails. The log must hold it as well, with 0 bytes
    // delivered.
    ASSERT_EQ(S_OK, faults->SetFailReadAt(0, E_FAIL));
    ASSERT_EQ(E_FAIL, reader->SyncRead(0, 1, buffer.data()));

    EXPECT_EQ(5u, faults->GetReadCount());
    const std::vector<TlReadRecord> log = SourceReadLog(source);
    // Each row gives the position, the length asked for, the length delivered, the kind of call
    // and its result. The second read asks for 200 bytes at 9900 and gets 100.
    const TlReadRecord expected[] = {
        {0, 200, 200, TL_READ_SYNC, S_OK},        {9900, 200, 100, TL_READ_SYNC, S_FALSE},
        {64, 64, 64, TL_READ_SYNC_ALIGNED, S_OK}, {64, 64, 64, TL_READ_REQUEST, S_OK},
        {0, 1, 0, TL_READ_SYNC, E_FAIL},
    };
    ASSERT_EQ(std::size(expected), log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(expected[i].position, log[i].position) << i;
        EXPECT_EQ(expected[i].length, log[i].length) << i;
        EXPECT_EQ(expected[i].delivered, log[i].delivered) << i;
        EXPECT_EQ(expected[i].kind, log[i].kind) << i;
        EXPECT_EQ(expected[i].result, log[i].result) << i;
    }

    TlReadRecord two[2];
    ULONG count = 0;
    ASSERT_EQ(S_OK, faults->GetReadLog(two, 2, &count));
    // Only two records fit the array, but the count is still 5, so a caller can learn the size
    // needed from a call with a small array.
    EXPECT_EQ(5u, count) << "the count is the whole log";
    EXPECT_EQ(9900, two[1].position);
    EXPECT_EQ(E_POINTER, faults->GetReadLog(nullptr, 2, &count));
    EXPECT_EQ(E_POINTER, faults->GetReadLog(two, 2, nullptr));
    // Clearing drops the records and also sets the separate read count back to 0.
    ASSERT_EQ(S_OK, faults->ClearReadLog());
    EXPECT_EQ(0u, faults->GetReadCount());
    EXPECT_TRUE(SourceReadLog(source).empty());
}

// A whole file decoded must not leave a record per read behind: reads are
// counted always, logged only between turning logging on and off.
TEST_F(AsyncSourceTest, ReadsAreLoggedOnlyWhileLoggingIsOn)
{
    std::vector<BYTE> buffer(100);
    ASSERT_EQ(S_OK, reader->SyncRead(0, 100, buffer.data()));
    EXPECT_EQ(1u, faults->GetReadCount());
    EXPECT_TRUE(SourceReadLog(source).empty()) << "off by default";

    ASSERT_EQ(S_OK, faults->SetReadLogging(TRUE));
    ASSERT_EQ(S_OK, reader->SyncRead(100, 100, buffer.data()));
    ASSERT_EQ(S_OK, faults->SetReadLogging(FALSE));
    ASSERT_EQ(S_OK, reader->SyncRead(200, 100, buffer.data()));

    // All three reads are counted, but only the middle one, at 100, was made while logging was on.
    EXPECT_EQ(3u, faults->GetReadCount());
    const std::vector<TlReadRecord> log = SourceReadLog(source);
    ASSERT_EQ(1u, log.size()) << "turning logging off keeps the records made";
    EXPECT_EQ(100, log[0].position);
}

TEST_F(AsyncSourceTest, ConcurrentReadersAndFaultChangesAreSafe)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            std::vector<BYTE> buffer(500);
            for (int i = 0; i < 200; ++i) {
                // The position stays below 9000, so a read of 500 ends before 9500 and never meets
                // the end of the data. A result other than S_OK can then only come from the
                // faults.
                const LONGLONG position = (t * 1000 + i * 37) % 9000;
                // Short and failing reads are expected here and passed over. What must not happen
                // is S_OK with wrong bytes, as when a fault changes in the middle of a read.
                if (reader->SyncRead(position, 500, buffer.data()) == S_OK && !SameAs(buffer.data(), position, 500))
                    ++wrong;
            }
        });
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            // Short reads alternate with whole ones, and every third pass sets a failure at byte
            // 4000, so the readers meet changing combinations of both faults.
            faults->SetShortReads(i % 2);
            faults->SetFailReadAt(i % 3 ? -1 : 4000, E_FAIL);
            faults->GetReadCount();
        }
    });
    for (std::thread &r : readers)
        r.join();
    // Set only after the readers have been joined, so that the faults keep changing for as long as
    // there are reads.
    stop = true;
    changer.join();
    EXPECT_EQ(0, wrong) << "a read that says S_OK delivered the right bytes";
    // Three threads make 200 reads each. Reads that came back short or failed count too, so a
    // lower number means that an update of the counter was lost.
    EXPECT_EQ(600u, faults->GetReadCount());
}

}  // namespace
