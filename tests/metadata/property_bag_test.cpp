// IDSMPropertyBagImpl through its three interfaces: IDSMPropertyBag,
// IPropertyBag2 and IPropertyBag, on an object that inherits it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/metadata/alloc_failure.h"
#include "tests/metadata/com_holders.h"
#include "tests/metadata/test_bags.h"

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Fixture that drives one CTestBags object through three interface pointers and compares the
// outcome with the pairs the object really stores. A typical test writes through m_pBag, acts
// through the face under test and then looks at Store(), so a wrong result code and a wrong side
// effect are reported separately. gtest builds a new fixture for each test, so every test starts
// with an empty bag.
class PropertyBagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_pObject accounts for one reference and each QueryInterface below adds one more, which
        // gives the four that FacesShareTheObjectsReferenceCount expects.
        m_pObject = new CTestBags;
        // A fatal failure in SetUp makes gtest skip the test body, so a missing interface does not
        // end in a call through a null pointer.
        ASSERT_EQ(S_OK, m_pObject->QueryInterface(IID_IDSMPropertyBag, m_pBag.ppv()));
        ASSERT_EQ(S_OK, m_pObject->QueryInterface(IID_IPropertyBag2, m_pBag2.ppv()));
        ASSERT_EQ(S_OK, m_pObject->QueryInterface(IID_IPropertyBag, m_pBag1.ppv()));
    }

    // Bypasses the interfaces, so a check on the store does not depend on a read method that is
    // itself under test. Comparing it with Pairs is sensitive to order.
    const Pairs &Store() const { return m_pObject->Properties(); }

    // The value through GetPropertyText; the result code goes to `hr`.
    std::wstring Text(LPCWSTR key, HRESULT &hr)
    {
        // The holder frees the BSTR on return, after Text() has copied it. A failed call and a
        // stored empty value both come back as L"", so the caller has to look at `hr` to tell them
        // apart.
        CBstrHolder value;
        hr = m_pBag->GetPropertyText(key, &value);
        return value.Text();
    }

    // The concrete pointer gives the tests RefCount() and Properties(). It and the three faces
    // each own a reference of their own.
    CComPtr<CTestBags> m_pObject;
    CComPtr<IDSMPropertyBag> m_pBag;
    CComPtr<IPropertyBag2> m_pBag2;
    CComPtr<IPropertyBag> m_pBag1;
};

// PROPBAG2 entries naming the given keys; the other fields hold markers
// that must survive every call.
std::vector<PROPBAG2> Names(const std::vector<LPCWSTR> &keys)
{
    // The vector value-initialises its entries, so a field not set below, such as clsid, is zero.
    std::vector<PROPBAG2> bags(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        bags[i].dwType = 0x11;
        bags[i].vt = VT_I2;
        bags[i].cfType = 0x22;
        bags[i].dwHint = 0x33;
        // The name is borrowed, not copied; the cast is needed because PROPBAG2 declares pstrName
        // non-const. Entries that name literals must never have pstrName freed.
        bags[i].pstrName = const_cast<LPOLESTR>(keys[i]);
    }
    return bags;
}

// ---------------------------------------------------------------- faces

TEST_F(PropertyBagTest, InterfacesAreFacesOfOneObject)
{
    // IPropertyBag2 and IDSMPropertyBag are the same face; IPropertyBag is its own.
    EXPECT_EQ(static_cast<IPropertyBag2 *>(m_pBag.Get()), m_pBag2.Get());
    // The casts compare raw addresses, since neither interface type converts to the other.
    EXPECT_NE(static_cast<void *>(m_pBag1.Get()), static_cast<void *>(m_pBag2.Get()));

    // COM identity rule: asking any face for IUnknown must give the same pointer. The two faces
    // have different addresses, so the object has to settle on one IUnknown for both.
    CComPtr<IUnknown> fromBag1;
    CComPtr<IUnknown> fromBag2;
    ASSERT_EQ(S_OK, m_pBag1->QueryInterface(IID_IUnknown, fromBag1.ppv()));
    ASSERT_EQ(S_OK, m_pBag2->QueryInterface(IID_IUnknown, fromBag2.ppv()));
    EXPECT_EQ(fromBag1.Get(), fromBag2.Get());

    // Calls through one face change what the others see.
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"x"));
    ULONG count = 0;
    EXPECT_EQ(S_OK, m_pBag2->CountProperties(&count));
    EXPECT_EQ(1u, count);
}

TEST_F(PropertyBagTest, FacesShareTheObjectsReferenceCount)
{
    // SetUp holds the object pointer and three faces.
    EXPECT_EQ(4u, m_pObject->RefCount());
    // AddRef through one face is undone by Release through another; the numbers 5 and 4 only come
    // out if both work on a single counter.
    EXPECT_EQ(5u, m_pBag1->AddRef());
    EXPECT_EQ(4u, m_pBag2->Release());
    // The dot calls give up the smart pointer's own reference, while the arrow calls above go to
    // the interface and leave the smart pointer's hold in place.
    m_pBag.Release();
    m_pBag1.Release();
    m_pBag2.Release();
    EXPECT_EQ(1u, m_pObject->RefCount());
}

// ---------------------------------------------------------------- IDSMPropertyBag

TEST_F(PropertyBagTest, SetPropertyTextRefusesNullArguments)
{
    EXPECT_EQ(E_POINTER, m_pBag->SetPropertyText(nullptr, L"v"));
    EXPECT_EQ(E_POINTER, m_pBag->SetPropertyText(L"k", nullptr));
    // A refused call must leave no pair behind; a null value in particular must not create the key
    // with empty text.
    EXPECT_TRUE(Store().empty());
}

TEST_F(PropertyBagTest, SetPropertyTextAppendsNewKeysInOrder)
{
    EXPECT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"t"));
    EXPECT_EQ(S_OK, m_pBag->SetPropertyText(L"AUTH", L"a"));
    // The empty string is a legal key, unlike null, and takes its place in the order like any
    // other.
    EXPECT_EQ(S_OK, m_pBag->SetPropertyText(L"", L"empty key"));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ((Pairs{{L"TITL", L"t"}, {L"AUTH", L"a"}, {L"", L"empty key"}}), Store());
}

TEST_F(PropertyBagTest, ReplacingAValueKeepsItsPosition)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"a"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"DESC", L"d"));
    // TITL is written last but must stay first. A replacement done as remove and append would give
    // DESC, TITL instead.
    EXPECT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"b"));
    EXPECT_EQ((Pairs{{L"TITL", L"b"}, {L"DESC", L"d"}}), Store());

    // An empty value is a value like any other.
    EXPECT_EQ(S_OK, m_pBag->SetPropertyText(L"DESC", L""));
    // DESC must still be found after its value became empty, so the new text lands in the second
    // pair rather than in a third one.
    EXPECT_EQ(S_OK, m_pBag->SetPropertyText(L"DESC", L"x"));
    EXPECT_EQ((Pairs{{L"TITL", L"b"}, {L"DESC", L"x"}}), Store());
}

TEST_F(PropertyBagTest, KeysAreCaseSensitive)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"Title", L"1"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITLE", L"2"));
    ASSERT_EQ(2u, Store().size());

    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(L"1", Text(L"Title", hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(L"2", Text(L"TITLE", hr));
    EXPECT_EQ(S_OK, hr);
    // Only the result code matters here: the lower-case spelling matches neither stored key, so a
    // lookup that folded case would return S_OK.
    Text(L"title", hr);
    EXPECT_EQ(E_FAIL, hr);
}

TEST_F(PropertyBagTest, GetPropertyTextResults)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"Some title"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"DESC", L""));

    CBstrHolder value;
    EXPECT_EQ(E_POINTER, m_pBag->GetPropertyText(nullptr, &value));
    EXPECT_EQ(E_POINTER, m_pBag->GetPropertyText(L"TITL", nullptr));

    EXPECT_EQ(S_OK, m_pBag->GetPropertyText(L"TITL", &value));
    ASSERT_NE(nullptr, value.Get());
    EXPECT_EQ(L"Some title", value.Text());

    // A stored empty value is handed out as a real, empty BSTR.
    EXPECT_EQ(S_OK, m_pBag->GetPropertyText(L"DESC", &value));
    ASSERT_NE(nullptr, value.Get());
    EXPECT_EQ(0u, SysStringLen(value.Get()));

    // The holder's operator& has already freed the DESC string and set the pointer to null. The
    // check below therefore shows that an absent key hands out no string, not that the method
    // resets a caller's pointer.
    EXPECT_EQ(E_FAIL, m_pBag->GetPropertyText(L"AUTH", &value));
    EXPECT_EQ(nullptr, value.Get());
}

TEST_F(PropertyBagTest, GetPropertyTextHandsOutAnIndependentCopy)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"first"));
    CBstrHolder value;
    ASSERT_EQ(S_OK, m_pBag->GetPropertyText(L"TITL", &value));
    // Storing a longer text and then clearing the bag would disturb a BSTR that shared memory with
    // the store.
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"second, longer"));
    ASSERT_EQ(S_OK, m_pBag->RemoveAllProperties());
    EXPECT_EQ(L"first", value.Text());
}

TEST_F(PropertyBagTest, GetPropertyTextOutOfMemory)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"t"));
    CBstrHolder value;
    {
        // The argument is the number of allocations that still succeed, so 0 refuses the first
        // one. Refused() proves that the call reached an allocation, and the inner scope ends the
        // refusals before the later checks.
        CAllocFailure failure(0);
        EXPECT_EQ(E_OUTOFMEMORY, m_pBag->GetPropertyText(L"TITL", &value));
        EXPECT_EQ(1, failure.Refused());
    }
    EXPECT_EQ(nullptr, value.Get());
    EXPECT_EQ((Pairs{{L"TITL", L"t"}}), Store());
}

TEST_F(PropertyBagTest, SetPropertyVariantStoresOnlyPlainStrings)
{
    CVariantHolder text;
    CVariantHolder::SetText(text.Ref(), L"from variant");
    EXPECT_EQ(E_POINTER, m_pBag->SetPropertyVariant(nullptr, &text));
    EXPECT_EQ(E_POINTER, m_pBag->SetPropertyVariant(L"TITL", nullptr));
    EXPECT_EQ(S_OK, m_pBag->SetPropertyVariant(L"TITL", &text));
    EXPECT_EQ((Pairs{{L"TITL", L"from variant"}}), Store());

    // The by-reference cases need the address of a BSTR. This local borrows the string that `text`
    // owns, so it must not be freed separately.
    BSTR referenced = text.Ref().bstrVal;
    struct Case {
        const char *what;
        VARTYPE vt;
    };
    // The type has to match exactly. VT_BSTR is 8 and VT_BYREF is 0x4000, so a string by reference
    // has vt 0x4008; a test that masked off the flag bits would accept it.
    const Case refused[] = {
        {"VT_EMPTY", VT_EMPTY},
        {"VT_NULL", VT_NULL},
        {"VT_I4", VT_I4},
        {"VT_LPWSTR", VT_LPWSTR},
        {"VT_BSTR by reference", VT_BSTR | VT_BYREF},
        {"VT_BSTR array", VT_BSTR | VT_ARRAY},
        {"VT_VARIANT by reference", VT_VARIANT | VT_BYREF},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        // No case gives v anything to own, so it is not cleared.
        VARIANT v;
        VariantInit(&v);
        v.vt = c.vt;
        if (c.vt & VT_BYREF)
            v.pbstrVal = &referenced;
        else if (c.vt == VT_I4)
            v.lVal = 42;
        // Each value is tried on an absent key and on a present one: the first call must not
        // create a pair, the second must not change the stored text.
        EXPECT_EQ(E_INVALIDARG, m_pBag->SetPropertyVariant(L"OTHER", &v));
        EXPECT_EQ(E_INVALIDARG, m_pBag->SetPropertyVariant(L"TITL", &v));
    }
    EXPECT_EQ((Pairs{{L"TITL", L"from variant"}}), Store());
}

// The type is right, so the refusal comes from the null bstrVal and is E_POINTER, not
// E_INVALIDARG. Automation code commonly treats a null BSTR as an empty string; here it must not
// store one.
TEST_F(PropertyBagTest, SetPropertyVariantWithANullStringIsRefusedAsSetPropertyTextWouldBe)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    EXPECT_EQ(E_POINTER, m_pBag->SetPropertyVariant(L"TITL", &v));
    EXPECT_TRUE(Store().empty());
}

TEST_F(PropertyBagTest, RemoveProperty)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"A", L"1"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"B", L"2"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"C", L"3"));

    // Lower-case b does not match B. Nothing removed is S_FALSE, which SUCCEEDED() accepts, so a
    // caller that cares has to compare the code itself.
    EXPECT_EQ(S_FALSE, m_pBag->RemoveProperty(L"b"));
    // No empty key is stored here, so null finds nothing to remove.
    EXPECT_EQ(S_FALSE, m_pBag->RemoveProperty(nullptr));
    EXPECT_EQ(3u, Store().size());

    EXPECT_EQ(S_OK, m_pBag->RemoveProperty(L"B"));
    EXPECT_EQ((Pairs{{L"A", L"1"}, {L"C", L"3"}}), Store());
    EXPECT_EQ(S_FALSE, m_pBag->RemoveProperty(L"B"));
}

// Null is looked up as the empty key, unlike in SetPropertyText and GetPropertyText, which refuse
// it. A caller that passes null expecting no effect would delete a pair stored under L"".
TEST_F(PropertyBagTest, RemovePropertyWithANullKeyRemovesTheEmptyKey)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"A", L"1"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"", L"nameless"));
    EXPECT_EQ(S_OK, m_pBag->RemoveProperty(nullptr));
    EXPECT_EQ((Pairs{{L"A", L"1"}}), Store());
}

TEST_F(PropertyBagTest, RemoveAllProperties)
{
    // Clearing an empty bag gives S_OK, whereas RemoveProperty answers S_FALSE when there is
    // nothing to remove.
    EXPECT_EQ(S_OK, m_pBag->RemoveAllProperties());
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"A", L"1"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"B", L"2"));
    EXPECT_EQ(S_OK, m_pBag->RemoveAllProperties());
    EXPECT_TRUE(Store().empty());
    HRESULT hr = S_OK;
    Text(L"A", hr);
    EXPECT_EQ(E_FAIL, hr);
    // The bag is usable again afterwards.
    EXPECT_EQ(S_OK, m_pBag->SetPropertyText(L"B", L"3"));
    EXPECT_EQ((Pairs{{L"B", L"3"}}), Store());
}

// ---------------------------------------------------------------- IPropertyBag

TEST_F(PropertyBagTest, PropertyBagReadResults)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"title"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"DESC", L""));

    EXPECT_EQ(E_POINTER, m_pBag1->Read(L"TITL", nullptr, nullptr));

    // Unlike CBstrHolder, this holder does not release its content in operator&, so v carries its
    // state from one Read into the next. The refused second read relies on that.
    CVariantHolder v;
    EXPECT_EQ(S_OK, m_pBag1->Read(L"TITL", &v, nullptr));
    ASSERT_EQ(VT_BSTR, v.Ref().vt);
    EXPECT_EQ(L"title", std::wstring(v.Ref().bstrVal, SysStringLen(v.Ref().bstrVal)));

    // The VARIANT now holds a value: a second read into it is refused and leaves it alone.
    BSTR held = v.Ref().bstrVal;
    EXPECT_EQ(E_INVALIDARG, m_pBag1->Read(L"TITL", &v, nullptr));
    EXPECT_EQ(VT_BSTR, v.Ref().vt);
    // Comparing pointers rather than texts catches a string that was freed and replaced by an
    // equal copy.
    EXPECT_EQ(held, v.Ref().bstrVal);

    // A VARIANT that comes in as VT_I4 is not taken as a request to convert the text: the call is
    // refused and the type stays as it was.
    CVariantHolder number;
    number.Ref().vt = VT_I4;
    number.Ref().lVal = 3;
    EXPECT_EQ(E_INVALIDARG, m_pBag1->Read(L"TITL", &number, nullptr));
    EXPECT_EQ(VT_I4, number.Ref().vt);

    // Absent keys and empty values both fail, leaving the VARIANT empty.
    CVariantHolder empty;
    EXPECT_EQ(E_FAIL, m_pBag1->Read(L"AUTH", &empty, nullptr));
    // One VARIANT can serve all three reads only because each failure leaves it empty; with
    // anything in it the result would be E_INVALIDARG instead of E_FAIL.
    EXPECT_EQ(E_FAIL, m_pBag1->Read(L"DESC", &empty, nullptr));
    EXPECT_EQ(E_FAIL, m_pBag1->Read(nullptr, &empty, nullptr));
    EXPECT_EQ(VT_EMPTY, empty.Ref().vt);
}

TEST_F(PropertyBagTest, PropertyBagReadOutOfMemory)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"title"));
    CVariantHolder v;
    {
        CAllocFailure failure(0);
        EXPECT_EQ(E_OUTOFMEMORY, m_pBag1->Read(L"TITL", &v, nullptr));
    }
    // A VT_BSTR with a null pointer would look like an empty string that was read successfully, so
    // the type must stay VT_EMPTY.
    EXPECT_EQ(VT_EMPTY, v.Ref().vt);
    EXPECT_EQ((Pairs{{L"TITL", L"title"}}), Store());
}

TEST_F(PropertyBagTest, PropertyBagWriteIsSetPropertyVariant)
{
    CVariantHolder text;
    CVariantHolder::SetText(text.Ref(), L"v");
    EXPECT_EQ(E_POINTER, m_pBag1->Write(nullptr, &text));
    EXPECT_EQ(E_POINTER, m_pBag1->Write(L"K", nullptr));
    EXPECT_EQ(S_OK, m_pBag1->Write(L"K", &text));
    // SetText clears the VARIANT first, which frees the string passed to the previous Write. The
    // second Write then replaces the value under the same key.
    CVariantHolder::SetText(text.Ref(), L"w");
    EXPECT_EQ(S_OK, m_pBag1->Write(L"K", &text));

    CVariantHolder number;
    number.Ref().vt = VT_I4;
    EXPECT_EQ(E_INVALIDARG, m_pBag1->Write(L"N", &number));
    EXPECT_EQ((Pairs{{L"K", L"w"}}), Store());
}

// ---------------------------------------------------------------- IPropertyBag2

TEST_F(PropertyBagTest, PropertyBag2ReadRefusesNullArrays)
{
    std::vector<PROPBAG2> names = Names({L"A"});
    CVariantHolder v;
    // E_UNEXPECTED serves as a marker that no call here should produce. If it is still there
    // afterwards, the method returned before writing any result.
    HRESULT result = E_UNEXPECTED;
    EXPECT_EQ(E_POINTER, m_pBag2->Read(1, nullptr, nullptr, &v, &result));
    EXPECT_EQ(E_POINTER, m_pBag2->Read(1, names.data(), nullptr, nullptr, &result));
    EXPECT_EQ(E_POINTER, m_pBag2->Read(1, names.data(), nullptr, &v, nullptr));
    EXPECT_EQ(E_UNEXPECTED, result);
    EXPECT_EQ(VT_EMPTY, v.Ref().vt);
}

TEST_F(PropertyBagTest, PropertyBag2ReadFillsEveryEntryAbsentOnesEmpty)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"TITL", L"title"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"AUTH", L"author"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"DESC", L""));

    // The keys are asked for in another order than they were stored, with an absent one in
    // between, so each value has to follow its entry and not its position in the store.
    std::vector<PROPBAG2> names = Names({L"AUTH", L"missing", L"TITL", L"DESC"});
    VARIANT values[4];
    for (VARIANT &v : values)
        VariantInit(&v);
    // A VARIANT that holds a string is cleared first (LeakSanitizer sees a leak otherwise).
    CVariantHolder::SetText(values[2], L"old contents");
    // IPropertyBag::Read refuses a VARIANT that already holds a number; this Read overwrites it.
    values[3].vt = VT_I4;
    values[3].lVal = 9;
    HRESULT results[4] = {E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED};

    EXPECT_EQ(S_OK, m_pBag2->Read(4, names.data(), nullptr, values, results));

    // An absent key and a stored empty value both arrive as S_OK with an empty BSTR, so a caller
    // cannot tell them apart through this face.
    const std::wstring expected[4] = {L"author", L"", L"title", L""};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(S_OK, results[i]);
        ASSERT_EQ(VT_BSTR, values[i].vt);
        ASSERT_NE(nullptr, values[i].bstrVal);
        EXPECT_EQ(expected[i], std::wstring(values[i].bstrVal, SysStringLen(values[i].bstrVal)));
        VariantClear(&values[i]);
    }
    // Reading adds nothing to the store and leaves the other PROPBAG2 fields alone.
    EXPECT_EQ(3u, Store().size());
    EXPECT_EQ(VT_I2, names[1].vt);
    EXPECT_EQ(0x33u, names[1].dwHint);
}

TEST_F(PropertyBagTest, PropertyBag2ReadOfNothing)
{
    PROPBAG2 names[1] = {};
    VARIANT values[1];
    VariantInit(&values[0]);
    HRESULT results[1] = {E_UNEXPECTED};
    // The arrays are valid and only the count is 0, so success must come without touching the
    // first entry.
    EXPECT_EQ(S_OK, m_pBag2->Read(0, names, nullptr, values, results));
    EXPECT_EQ(E_UNEXPECTED, results[0]);
    EXPECT_EQ(VT_EMPTY, values[0].vt);
}

TEST_F(PropertyBagTest, PropertyBag2ReadOutOfMemoryStopsAtTheFailedEntry)
{
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"A", L"1"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"B", L"2"));
    std::vector<PROPBAG2> names = Names({L"A", L"B", L"A"});
    VARIANT values[3];
    for (VARIANT &v : values)
        VariantInit(&v);
    HRESULT results[3] = {E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED};
    {
        // One allocation is let through: entry 0 gets its string, entry 1 is refused and records
        // E_OUTOFMEMORY, and entry 2 is not reached and keeps its marker.
        CAllocFailure failure(1);
        EXPECT_EQ(E_OUTOFMEMORY, m_pBag2->Read(3, names.data(), nullptr, values, results));
    }
    EXPECT_EQ(S_OK, results[0]);
    ASSERT_EQ(VT_BSTR, values[0].vt);
    EXPECT_EQ(E_OUTOFMEMORY, results[1]);
    EXPECT_EQ(VT_EMPTY, values[1].vt);
    EXPECT_EQ(E_UNEXPECTED, results[2]);
    EXPECT_EQ(VT_EMPTY, values[2].vt);
    // The call as a whole failed, yet entry 0 holds a string that belongs to the caller. Clearing
    // the empty ones does no harm.
    for (VARIANT &v : values)
        VariantClear(&v);
}

TEST_F(PropertyBagTest, PropertyBag2Write)
{
    std::vector<PROPBAG2> names = Names({L"A", L"N", L"B", L"A"});
    VARIANT values[4];
    for (VARIANT &v : values)
        VariantInit(&v);
    CVariantHolder::SetText(values[0], L"1");
    values[1].vt = VT_I4;
    values[1].lVal = 5;
    CVariantHolder::SetText(values[2], L"2");
    CVariantHolder::SetText(values[3], L"3");

    EXPECT_EQ(E_POINTER, m_pBag2->Write(4, nullptr, values));
    EXPECT_EQ(E_POINTER, m_pBag2->Write(4, names.data(), nullptr));
    EXPECT_TRUE(Store().empty());

    // In order, a refused value skipped, a repeated name replacing in place.
    EXPECT_EQ(S_OK, m_pBag2->Write(4, names.data(), values));
    // A=1 is appended, N is skipped because it is VT_I4, B=2 is appended, and A=3 replaces the
    // first pair. The S_OK does not tell the caller that N was dropped.
    EXPECT_EQ((Pairs{{L"A", L"3"}, {L"B", L"2"}}), Store());

    // A null name is refused by SetPropertyVariant; Write still succeeds.
    names[0].pstrName = nullptr;
    EXPECT_EQ(S_OK, m_pBag2->Write(1, names.data(), values));
    // Had the null name been taken as the empty key, as RemoveProperty does, there would be three
    // pairs.
    EXPECT_EQ(2u, Store().size());
    for (VARIANT &v : values)
        VariantClear(&v);
}

TEST_F(PropertyBagTest, CountProperties)
{
    EXPECT_EQ(E_POINTER, m_pBag2->CountProperties(nullptr));
    // Starting from 99 shows that the 0 was written by the call.
    ULONG count = 99;
    EXPECT_EQ(S_OK, m_pBag2->CountProperties(&count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"A", L"1"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"B", L"2"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"A", L"3"));
    EXPECT_EQ(S_OK, m_pBag2->CountProperties(&count));
    // Three writes but two distinct keys: pairs are counted, not calls.
    EXPECT_EQ(2u, count);
}

// Preloads four pairs whose key digit equals their index, so an expected name can be read straight
// off the requested range.
class GetPropertyInfoTest : public PropertyBagTest {
protected:
    void SetUp() override
    {
        // gtest calls only the overriding SetUp, so the base must be run by hand, and first,
        // because it creates m_pBag.
        PropertyBagTest::SetUp();
        for (LPCWSTR key : {L"K0", L"K1", L"K2", L"K3"})
            ASSERT_EQ(S_OK, m_pBag->SetPropertyText(key, L"value"));
    }

    // Entries filled with markers; names that come back are collected and freed.
    struct Result {
        HRESULT hr = E_UNEXPECTED;
        ULONG returned = 12345;
        std::vector<std::wstring> names;  // "" for an entry whose name stayed null
        bool othersUntouched = true;
    };

    // arraySize is separate from count so that spare entries can show a write past the requested
    // range. Keep it at least as large as count, and at least 1, so that data() is a real array.
    Result Info(ULONG first, ULONG count, size_t arraySize)
    {
        // The names start out null, so a name found afterwards came from the call, and no borrowed
        // literal can reach CoTaskMemFree.
        std::vector<PROPBAG2> entries = Names(std::vector<LPCWSTR>(arraySize, nullptr));
        Result r;
        r.hr = m_pBag2->GetPropertyInfo(first, count, entries.data(), &r.returned);
        for (PROPBAG2 &e : entries) {
            r.names.push_back(e.pstrName ? std::wstring(e.pstrName) : std::wstring());
            // Each returned name is a task-memory block owned by the caller. CoTaskMemFree accepts
            // null, so unfilled entries need no test.
            CoTaskMemFree(e.pstrName);
            r.othersUntouched =
                r.othersUntouched && e.dwType == 0x11 && e.vt == VT_I2 && e.cfType == 0x22 && e.dwHint == 0x33;
        }
        return r;
    }
};

TEST_F(GetPropertyInfoTest, RefusesNullPointers)
{
    PROPBAG2 entry = {};
    ULONG returned = 7;
    EXPECT_EQ(E_POINTER, m_pBag2->GetPropertyInfo(0, 1, nullptr, &returned));
    EXPECT_EQ(E_POINTER, m_pBag2->GetPropertyInfo(0, 1, &entry, nullptr));
    // Both refusals come before either output is written.
    EXPECT_EQ(7u, returned);
    EXPECT_EQ(nullptr, entry.pstrName);
}

TEST_F(GetPropertyInfoTest, Ranges)
{
    struct Case {
        ULONG first;
        ULONG count;
        size_t arraySize;
        ULONG returned;
        std::vector<std::wstring> names;
    };
    // The number returned is the smaller of count and what is left: from index 2 of four pairs,
    // asking for 5 gives 2. In the last case first + count wraps to 1 in 32 bits, so a range check
    // built on that sum would go wrong; 0 is expected.
    const Case cases[] = {
        {0, 4, 4, 4, {L"K0", L"K1", L"K2", L"K3"}},
        {1, 2, 3, 2, {L"K1", L"K2", L""}},
        {3, 1, 1, 1, {L"K3"}},
        {0, 0, 1, 0, {L""}},
        // Past the last pair: only existing pairs are filled, the rest of the array is left alone.
        {2, 5, 5, 2, {L"K2", L"K3", L"", L"", L""}},
        {4, 1, 1, 0, {L""}},
        {0xFFFFFFFFu, 2, 2, 0, {L"", L""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " count " << c.count);
        Result r = Info(c.first, c.count, c.arraySize);
        EXPECT_EQ(S_OK, r.hr);
        EXPECT_EQ(c.returned, r.returned);
        EXPECT_EQ(c.names, r.names);
        EXPECT_TRUE(r.othersUntouched);
    }
}

TEST_F(GetPropertyInfoTest, IndicesShiftAfterARemoval)
{
    // Indices are positions, not lasting handles: with K0 gone, index 0 means K1. Code that
    // removes pairs while walking the indices has to allow for the shift.
    ASSERT_EQ(S_OK, m_pBag->RemoveProperty(L"K0"));
    Result r = Info(0, 1, 1);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(std::vector<std::wstring>{L"K1"}, r.names);

    ASSERT_EQ(S_OK, m_pBag->RemoveProperty(L"K2"));
    r = Info(0, 2, 2);
    EXPECT_EQ((std::vector<std::wstring>{L"K1", L"K3"}), r.names);

    // A replaced value does not move its key.
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"K1", L"other"));
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"K4", L"new"));
    r = Info(0, 3, 3);
    EXPECT_EQ((std::vector<std::wstring>{L"K1", L"K3", L"K4"}), r.names);
}

TEST_F(GetPropertyInfoTest, AllocationFailureKeepsTheNamesHandedOut)
{
    Result r;
    {
        // K0 and K1 use up the two allocations that succeed, and the name for K2 is refused. The
        // result is E_FAIL, not the E_OUTOFMEMORY of the read methods, and `returned` tells the
        // caller how many names it still has to free.
        CAllocFailure failure(2);
        r = Info(0, 4, 4);
    }
    EXPECT_EQ(E_FAIL, r.hr);
    EXPECT_EQ(2u, r.returned);
    EXPECT_EQ((std::vector<std::wstring>{L"K0", L"K1", L"", L""}), r.names);
}

TEST_F(PropertyBagTest, LoadObjectIsNotImplemented)
{
    // The answer is E_NOTIMPL whether the name or the object is null or not.
    EXPECT_EQ(E_NOTIMPL, m_pBag2->LoadObject(L"A", 0, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, m_pBag2->LoadObject(nullptr, 0, static_cast<IUnknown *>(m_pBag.Get()), nullptr));
}

// ---------------------------------------------------------------- across the faces

TEST_F(PropertyBagTest, EmptyValueSeenThroughEachFace)
{
    // One stored value, three answers: IPropertyBag reports E_FAIL, GetPropertyText gives S_OK
    // with an empty string, and IPropertyBag2 gives S_OK with an empty VT_BSTR.
    ASSERT_EQ(S_OK, m_pBag->SetPropertyText(L"RTNG", L""));

    CVariantHolder v1;
    EXPECT_EQ(E_FAIL, m_pBag1->Read(L"RTNG", &v1, nullptr));

    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(L"", Text(L"RTNG", hr));
    EXPECT_EQ(S_OK, hr);

    std::vector<PROPBAG2> names = Names({L"RTNG"});
    CVariantHolder v2;
    HRESULT result = E_UNEXPECTED;
    EXPECT_EQ(S_OK, m_pBag2->Read(1, names.data(), nullptr, &v2, &result));
    EXPECT_EQ(S_OK, result);
    ASSERT_EQ(VT_BSTR, v2.Ref().vt);
    EXPECT_EQ(0u, SysStringLen(v2.Ref().bstrVal));
}

}  // namespace
