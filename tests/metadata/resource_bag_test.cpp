// IDSMResourceBagImpl through IDSMResourceBag, on an object that inherits it.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/metadata/alloc_failure.h"
#include "tests/metadata/com_holders.h"
#include "tests/metadata/test_bags.h"

namespace {

// The type a new CDSMResource starts with, and the one that stays when AppendResource gets a null
// mime.
const std::wstring kDefaultMime = L"application/octet-stream";

// What GetResource hands out for one index, everything asked for.
struct Fetched {
    HRESULT hr = E_UNEXPECTED;
    std::wstring name;
    std::wstring description;
    std::wstring mime;
    std::vector<BYTE> data;
    // Needed besides `data`, because the vector is empty both for a null pointer and for a block
    // of length 0.
    bool dataIsNull = false;
    DWORD_PTR tag = 0;
};

// Fixture that fills the resource list through IDSMResourceBag and checks it in two ways. Fetch()
// reads one entry back through the interface, while Names() walks the object's own list, so checks
// on order and removal do not depend on GetResource.
class ResourceBagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pObject = new CTestBags;
        ASSERT_EQ(S_OK, m_pObject->QueryInterface(IID_IDSMResourceBag, m_pBag.ppv()));
    }

    Fetched Fetch(DWORD index)
    {
        Fetched f;
        CBstrHolder name;
        CBstrHolder description;
        CBstrHolder mime;
        CTaskMemHolder<BYTE> data;
        // A marker: if the call left the length unwritten for a resource without data, the check
        // for 0 below would fail.
        DWORD length = 0xDEAD;
        f.hr = m_pBag->GetResource(index, &name, &description, &mime, &data, &length, &f.tag);
        // After a failure the fields keep their defaults and only `hr` is meaningful. The holders
        // free whatever was handed out in either case, so `f` carries copies.
        if (f.hr == S_OK) {
            f.name = name.Text();
            f.description = description.Text();
            f.mime = mime.Text();
            f.dataIsNull = data.Get() == nullptr;
            if (data.Get())
                f.data.assign(data.Get(), data.Get() + length);
            else
                EXPECT_EQ(0u, length);
        }
        return f;
    }

    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        for (const CDSMResource &r : m_pObject->Resources())
            names.push_back(r.name);
        return names;
    }

    // Appends resources named by the strings with the given tags.
    void AppendTagged(const std::vector<std::pair<LPCWSTR, DWORD_PTR>> &resources)
    {
        // ASSERT_EQ can be used only in a function that returns void. Fetch() returns a value and
        // so has to make do with EXPECT_EQ.
        for (const auto &r : resources)
            ASSERT_EQ(S_OK, m_pBag->AppendResource(r.first, nullptr, nullptr, nullptr, 0, r.second));
    }

    CComPtr<CTestBags> m_pObject;
    CComPtr<IDSMResourceBag> m_pBag;
};

TEST_F(ResourceBagTest, FaceOfTheObject)
{
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, m_pBag->QueryInterface(IID_IUnknown, unknown.ppv()));
    CComPtr<IDSMResourceBag> again;
    ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IDSMResourceBag, again.ppv()));
    EXPECT_EQ(m_pBag.Get(), again.Get());
    // The four references are m_pObject, m_pBag, `unknown` and `again`.
    EXPECT_EQ(4u, m_pObject->RefCount());
}

TEST_F(ResourceBagTest, NewResourceValues)
{
    const CDSMResource fresh;
    EXPECT_EQ(0u, fresh.tag);
    EXPECT_TRUE(fresh.name.empty());
    EXPECT_TRUE(fresh.description.empty());
    EXPECT_EQ(kDefaultMime, fresh.mime);
    EXPECT_TRUE(fresh.data.empty());
    EXPECT_EQ(0u, m_pBag->GetResourceCount());
}

TEST_F(ResourceBagTest, AppendAndGetEveryField)
{
    // The zero bytes at the start and in the middle catch a copy that treats the data as a string
    // and stops at the first zero.
    const BYTE bytes[] = {0x00, 0xFF, 0x01, 0x00, 0x7F};
    BYTE source[sizeof(bytes)];
    std::copy(std::begin(bytes), std::end(bytes), source);
    ASSERT_EQ(S_OK,
              m_pBag->AppendResource(L"cover.jpg", L"Front cover", L"image/jpeg", source, sizeof(source), 0xABCD));
    // The bag keeps its own copy of the bytes.
    std::fill(std::begin(source), std::end(source), BYTE{0x55});
    ASSERT_EQ(1u, m_pBag->GetResourceCount());

    Fetched f = Fetch(0);
    EXPECT_EQ(S_OK, f.hr);
    EXPECT_EQ(L"cover.jpg", f.name);
    EXPECT_EQ(L"Front cover", f.description);
    EXPECT_EQ(L"image/jpeg", f.mime);
    EXPECT_EQ(std::vector<BYTE>(std::begin(bytes), std::end(bytes)), f.data);
    EXPECT_EQ(0xABCDu, f.tag);
}

TEST_F(ResourceBagTest, AppendWithNullsGivesNewResourceValues)
{
    ASSERT_EQ(S_OK, m_pBag->AppendResource(nullptr, nullptr, nullptr, nullptr, 0, 0));
    // A null data pointer with a length keeps the (empty) data of a new resource.
    ASSERT_EQ(S_OK, m_pBag->AppendResource(L"n", nullptr, nullptr, nullptr, 5, 3));

    Fetched f = Fetch(0);
    EXPECT_EQ(S_OK, f.hr);
    EXPECT_EQ(L"", f.name);
    EXPECT_EQ(L"", f.description);
    EXPECT_EQ(kDefaultMime, f.mime);
    // Empty data is handed out as a null pointer, not as a block of length 0, so a caller must
    // check the pointer before using it.
    EXPECT_TRUE(f.dataIsNull);
    EXPECT_EQ(0u, f.tag);

    f = Fetch(1);
    EXPECT_EQ(L"n", f.name);
    EXPECT_EQ(kDefaultMime, f.mime);
    EXPECT_TRUE(f.data.empty());
    EXPECT_EQ(3u, f.tag);
}

TEST_F(ResourceBagTest, GetResourceArgumentChecks)
{
    const BYTE bytes[] = {1, 2, 3};
    ASSERT_EQ(S_OK, m_pBag->AppendResource(L"r", L"d", L"m", bytes, 3, 1));

    // Only a recognisable mark, not a real block. It must never be freed, which is why it is a raw
    // pointer and not a CTaskMemHolder.
    BYTE *data = reinterpret_cast<BYTE *>(0x1);
    CBstrHolder name;
    // Data asked for without a place for its length: refused before the index is looked at.
    EXPECT_EQ(E_POINTER, m_pBag->GetResource(0, &name, nullptr, nullptr, &data, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, m_pBag->GetResource(5, nullptr, nullptr, nullptr, &data, nullptr, nullptr));
    EXPECT_EQ(reinterpret_cast<BYTE *>(0x1), data);
    EXPECT_EQ(nullptr, name.Get());

    // With one resource, index 1 is the first one out of range. 0xFFFFFFFF would become -1 in a
    // signed comparison and slip under the upper limit.
    EXPECT_EQ(E_INVALIDARG, m_pBag->GetResource(1, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, m_pBag->GetResource(0xFFFFFFFFu, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, name.Get());

    // Nothing asked for is a valid question.
    EXPECT_EQ(S_OK, m_pBag->GetResource(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ResourceBagTest, GetResourceHandsOutOnlyWhatIsAskedFor)
{
    const BYTE bytes[] = {9, 8};
    ASSERT_EQ(S_OK, m_pBag->AppendResource(L"r", L"d", L"m", bytes, 2, 77));

    CBstrHolder mime;
    DWORD length = 1234;
    DWORD_PTR tag = 0;
    EXPECT_EQ(S_OK, m_pBag->GetResource(0, nullptr, nullptr, &mime, nullptr, &length, &tag));
    EXPECT_EQ(L"m", mime.Text());
    EXPECT_EQ(77u, tag);
    // The length goes with the data: without a data pointer it is not written.
    EXPECT_EQ(1234u, length);

    CTaskMemHolder<BYTE> data;
    EXPECT_EQ(S_OK, m_pBag->GetResource(0, nullptr, nullptr, nullptr, &data, &length, nullptr));
    // The two assertions guard the element reads below.
    ASSERT_EQ(2u, length);
    ASSERT_NE(nullptr, data.Get());
    EXPECT_EQ(9, data.Get()[0]);
    EXPECT_EQ(8, data.Get()[1]);
}

TEST_F(ResourceBagTest, GetResourceOutOfMemoryHandsOutNothing)
{
    const BYTE bytes[] = {1, 2, 3};
    ASSERT_EQ(S_OK, m_pBag->AppendResource(L"r", L"d", L"m", bytes, 3, 1));
    // Three strings and one block: fail each of them in turn.
    for (int succeeding = 0; succeeding < 4; ++succeeding) {
        SCOPED_TRACE(succeeding);
        // Raw pointers instead of holders, so that the test sees exactly what the failed call left
        // in them. A string handed out in spite of the failure would show up as non-null here.
        BSTR name = nullptr;
        BSTR description = nullptr;
        BSTR mime = nullptr;
        BYTE *data = nullptr;
        DWORD length = 99;
        DWORD_PTR tag = 42;
        HRESULT hr;
        {
            // With 0 the first allocation is refused; with 3 the other three have been made and
            // must be undone. One refusal per round also shows that the call gives up at once
            // instead of trying the rest.
            CAllocFailure failure(succeeding);
            hr = m_pBag->GetResource(0, &name, &description, &mime, &data, &length, &tag);
            EXPECT_EQ(1, failure.Refused());
        }
        // LeakSanitizer checks that the strings made before the failure were freed.
        EXPECT_EQ(E_OUTOFMEMORY, hr);
        EXPECT_EQ(nullptr, name);
        EXPECT_EQ(nullptr, description);
        EXPECT_EQ(nullptr, mime);
        EXPECT_EQ(nullptr, data);
        // The length and the tag need no allocation, yet they too must stay unwritten: a failed
        // call changes none of its outputs.
        EXPECT_EQ(99u, length);
        EXPECT_EQ(42u, tag);
    }
    // The failures must not have harmed the stored resource either.
    Fetched f = Fetch(0);
    EXPECT_EQ(S_OK, f.hr);
    EXPECT_EQ(L"r", f.name);
}

TEST_F(ResourceBagTest, SetResourceFieldRules)
{
    const BYTE first[] = {1, 2, 3};
    const BYTE second[] = {4, 5};
    ASSERT_EQ(S_OK, m_pBag->AppendResource(L"name", L"desc", L"text/plain", first, 3, 10));

    // A null string keeps the old text, while L"" replaces it. For the data, a null pointer with a
    // non-zero length keeps the bytes; length 0 empties them with or without a pointer. So a
    // caller that wants to change only the tag has to pass null and some length such as 5, not
    // null and 0.
    struct Case {
        const char *what;
        LPCWSTR name;
        LPCWSTR description;
        LPCWSTR mime;
        const BYTE *data;
        DWORD length;
        DWORD_PTR tag;
        // Expected afterwards.
        std::wstring expectName;
        std::wstring expectDescription;
        std::wstring expectMime;
        std::vector<BYTE> expectData;
    };
    // Applied in sequence: each case starts from where the previous one left the resource.
    const Case cases[] = {
        {"nulls keep strings; null pointer with a length keeps the data",
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         5,
         11,
         L"name",
         L"desc",
         L"text/plain",
         {1, 2, 3}},
        {"strings replaced, new data", L"n2", L"", L"audio/ogg", second, 2, 12, L"n2", L"", L"audio/ogg", {4, 5}},
        {"a data pointer with length 0 empties the data",
         nullptr,
         nullptr,
         nullptr,
         second,
         0,
         13,
         L"n2",
         L"",
         L"audio/ogg",
         {}},
        {"data again", nullptr, L"d3", nullptr, first, 3, 14, L"n2", L"d3", L"audio/ogg", {1, 2, 3}},
        {"null pointer and length 0 empties the data",
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         0,
         0,
         L"n2",
         L"d3",
         L"audio/ogg",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(S_OK, m_pBag->SetResource(0, c.name, c.description, c.mime, c.data, c.length, c.tag));
        Fetched f = Fetch(0);
        EXPECT_EQ(c.expectName, f.name);
        EXPECT_EQ(c.expectDescription, f.description);
        EXPECT_EQ(c.expectMime, f.mime);
        EXPECT_EQ(c.expectData, f.data);
        // The tag is replaced every time.
        EXPECT_EQ(c.tag, f.tag);
    }
}

TEST_F(ResourceBagTest, SetResourceOutOfRangeChangesNothing)
{
    // SetResource never extends the list: index 0 of an empty bag is refused, and so is index 1
    // below when one resource exists.
    EXPECT_EQ(E_INVALIDARG, m_pBag->SetResource(0, L"x", nullptr, nullptr, nullptr, 0, 1));
    ASSERT_EQ(S_OK, m_pBag->AppendResource(L"a", nullptr, nullptr, nullptr, 0, 1));
    EXPECT_EQ(E_INVALIDARG, m_pBag->SetResource(1, L"x", nullptr, nullptr, nullptr, 0, 2));
    EXPECT_EQ(1u, m_pBag->GetResourceCount());
    Fetched f = Fetch(0);
    EXPECT_EQ(L"a", f.name);
    EXPECT_EQ(1u, f.tag);
}

TEST_F(ResourceBagTest, RemoveResourceClosesTheGap)
{
    AppendTagged({{L"a", 1}, {L"b", 2}, {L"c", 3}});
    EXPECT_EQ(E_INVALIDARG, m_pBag->RemoveResource(3));
    EXPECT_EQ(3u, m_pBag->GetResourceCount());

    // Removing b moves c from index 2 to index 1, and its tag moves with it. An index remembered
    // from before the removal now means another resource or none.
    EXPECT_EQ(S_OK, m_pBag->RemoveResource(1));
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"c"}), Names());
    Fetched f = Fetch(1);
    EXPECT_EQ(L"c", f.name);
    EXPECT_EQ(3u, f.tag);

    EXPECT_EQ(S_OK, m_pBag->RemoveResource(0));
    // The same index works twice because c has moved down to 0 after a was removed.
    EXPECT_EQ(S_OK, m_pBag->RemoveResource(0));
    EXPECT_EQ(0u, m_pBag->GetResourceCount());
    EXPECT_EQ(E_INVALIDARG, m_pBag->RemoveResource(0));
}

TEST_F(ResourceBagTest, RemoveResourcesByTag)
{
    struct Case {
        DWORD_PTR tag;
        std::vector<std::wstring> left;
    };
    // For tag 7, a, c, d and f must go. A loop that erases c at its index and then steps on would
    // pass over d, which has just moved into that place. No resource here has tag 99, so nothing
    // goes and the result is still S_OK.
    const Case cases[] = {
        {7, {L"b", L"e"}},
        {2, {L"a", L"b", L"c", L"d", L"f"}},
        {99, {L"a", L"b", L"c", L"d", L"e", L"f"}},
        {0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        // Tag 0 removes everything, whatever the tags are, and so empties the bag between cases.
        // The last case pins this down: none of the six resources has tag 0, yet none is left.
        ASSERT_EQ(S_OK, m_pBag->RemoveResources(0));
        // Adjacent matches, a match first and last: removal must not skip any.
        AppendTagged({{L"a", 7}, {L"b", 1}, {L"c", 7}, {L"d", 7}, {L"e", 2}, {L"f", 7}});
        EXPECT_EQ(S_OK, m_pBag->RemoveResources(c.tag));
        EXPECT_EQ(c.left, Names());
    }
    // On an empty bag.
    EXPECT_EQ(S_OK, m_pBag->RemoveResources(0));
    EXPECT_EQ(S_OK, m_pBag->RemoveResources(7));
    EXPECT_EQ(0u, m_pBag->GetResourceCount());
}

TEST_F(ResourceBagTest, LargeBlockRoundTrip)
{
    std::vector<BYTE> block(1 << 20);
    // The product alone would repeat every 256 bytes; the shifted index makes neighbouring
    // stretches differ. Byte 1 is 131, while byte 257 is 131 ^ 1 = 130, so a copy displaced by 256
    // bytes does not compare equal.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<BYTE>((i * 131) ^ (i >> 8));
    ASSERT_EQ(S_OK,
              m_pBag->AppendResource(L"big", nullptr, nullptr, block.data(), static_cast<DWORD>(block.size()), 5));
    Fetched f = Fetch(0);
    EXPECT_EQ(S_OK, f.hr);
    EXPECT_EQ(block, f.data);
}

}  // namespace
