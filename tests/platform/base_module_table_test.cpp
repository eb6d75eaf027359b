// The test program's class table (see base_module_table.h) and the contract
// of CFactoryTemplate over it.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "tests/platform/base_module_table.h"

namespace base_table {

// {2B7C9E51-8D04-4F6A-B3C1-0E5D7A9F1C21}
const CLSID kObjectClsid = {0x2b7c9e51, 0x8d04, 0x4f6a, {0xb3, 0xc1, 0x0e, 0x5d, 0x7a, 0x9f, 0x1c, 0x21}};
// {2B7C9E52-8D04-4F6A-B3C1-0E5D7A9F1C21}
const CLSID kFilterClsid = {0x2b7c9e52, 0x8d04, 0x4f6a, {0xb3, 0xc1, 0x0e, 0x5d, 0x7a, 0x9f, 0x1c, 0x21}};
// {2B7C9E53-8D04-4F6A-B3C1-0E5D7A9F1C21}
const CLSID kInitClsid = {0x2b7c9e53, 0x8d04, 0x4f6a, {0xb3, 0xc1, 0x0e, 0x5d, 0x7a, 0x9f, 0x1c, 0x21}};
// {2B7C9E5F-8D04-4F6A-B3C1-0E5D7A9F1C21}
const CLSID kUnknownClsid = {0x2b7c9e5f, 0x8d04, 0x4f6a, {0xb3, 0xc1, 0x0e, 0x5d, 0x7a, 0x9f, 0x1c, 0x21}};

const WCHAR kObjectName[] = L"Tessaline Test Object";
const WCHAR kFilterName[] = L"Tessaline Test Filter";
const WCHAR kInitName[] = L"Tessaline Test Init";

namespace {

// GUID_NULL as the minor type stands for any subtype, so this one entry covers every stream type.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
// Writable arrays, because the name member of AMOVIESETUP_PIN is a pointer to non-const characters
// and a string literal cannot be bound to it.
WCHAR g_inputPinName[] = L"Input";
WCHAR g_outputPinName[] = L"Output";
// The number before the last member must match the array it points to: 1 for kInputTypes, 0 with a
// null pointer for the output pin. The second flag marks the output pin.
const AMOVIESETUP_PIN kPins[] = {
    {g_inputPinName, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {g_outputPinName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 0, nullptr},
};

std::atomic<Creation> g_creation{Creation::Succeed};
std::atomic<int> g_created{0};
std::atomic<int> g_destroyed{0};
// Stored without a reference, so it is only good for comparing; the outer object may be gone when
// a test reads it.
std::atomic<LPUNKNOWN> g_lastOuter{nullptr};
// Not guarded by a lock, unlike the atomics above, so InitRoutine and TakeInitCalls must not run
// at the same time.
std::vector<InitCall> g_initCalls;

class CTableObject : public CUnknown, public IPersist {
public:
    CTableObject(LPUNKNOWN outer, HRESULT *phr) : CUnknown(L"CTableObject", outer, phr) { g_created++; }
    ~CTableObject() override { g_destroyed++; }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IPersist)
            return GetInterface(static_cast<IPersist *>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // Answers kObjectClsid even for objects made through the filter and init entries, since all
    // three entries share CreateTableObject.
    STDMETHODIMP GetClassID(CLSID *classId) override
    {
        if (!classId)
            return E_POINTER;
        *classId = kObjectClsid;
        return S_OK;
    }
};

CUnknown *CALLBACK CreateTableObject(LPUNKNOWN outer, HRESULT *phr)
{
    // Recorded before the switch, so LastOuter is up to date even when the creation fails or
    // throws.
    g_lastOuter = outer;
    switch (g_creation.load()) {
    case Creation::Succeed:
        return new CTableObject(outer, phr);
    // The caller gets both a live object and a failure code, so it is the caller that must dispose
    // of the object.
    case Creation::FailWithObject: {
        auto *object = new CTableObject(outer, phr);
        *phr = kCreationFailure;
        return object;
    }
    case Creation::FailWithoutObject:
        *phr = kCreationFailure;
        return nullptr;
    // Leaves *phr as the caller set it: a caller that passed in S_OK sees success together with a
    // null object.
    case Creation::NullWithoutFailure:
        return nullptr;
    case Creation::Throw:
        throw std::bad_alloc();
    }
    return nullptr;
}

// Keeps the pointer, not a copy of the class id, so a recorded call is usable only while that id
// exists.
void CALLBACK InitRoutine(BOOL bLoading, const CLSID *pClsid) { g_initCalls.push_back({bLoading, pClsid}); }

}  // namespace

const AMOVIESETUP_FILTER kFilterSetup = {&kFilterClsid, kFilterName, kFilterMerit, 2, kPins};

void SetCreation(Creation behaviour) { g_creation = behaviour; }
int ObjectsCreated() { return g_created; }
int ObjectsDestroyed() { return g_destroyed; }
LPUNKNOWN LastOuter() { return g_lastOuter; }

// The swap with an empty vector hands over the calls and clears the record in one step, so no call
// is reported twice.
std::vector<InitCall> TakeInitCalls()
{
    std::vector<InitCall> calls;
    calls.swap(g_initCalls);
    return calls;
}

}  // namespace base_table

// The program's table, as a module defines it.
CFactoryTemplate g_Templates[] = {
    {base_table::kObjectName, &base_table::kObjectClsid, base_table::CreateTableObject, nullptr, nullptr},
    {base_table::kFilterName, &base_table::kFilterClsid, base_table::CreateTableObject, nullptr,
     &base_table::kFilterSetup},
    {base_table::kInitName, &base_table::kInitClsid, base_table::CreateTableObject, base_table::InitRoutine, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

using namespace base_table;

TEST(CFactoryTemplate, TheModuleTableIsSeen) { EXPECT_EQ(ModuleTemplateCount(), 3); }

// The table's class ids differ only in the low byte of their first field (0x51, 0x52, 0x53, and
// 0x5f for the unknown one), so a comparison that missed that field would match wrongly.
TEST(CFactoryTemplate, IsClassIdComparesTheWholeClassId)
{
    const CFactoryTemplate &tmpl = g_Templates[0];
    EXPECT_TRUE(tmpl.IsClassID(kObjectClsid));
    EXPECT_FALSE(tmpl.IsClassID(kFilterClsid));
    EXPECT_FALSE(tmpl.IsClassID(kUnknownClsid));
    EXPECT_FALSE(tmpl.IsClassID(CLSID_NULL));
}

TEST(CFactoryTemplate, CreateInstanceCallsTheCreationFunction)
{
    SetCreation(Creation::Succeed);
    // The counters run over the whole program, so the test compares differences and not absolute
    // values.
    const int created = ObjectsCreated();
    const int destroyed = ObjectsDestroyed();
    HRESULT hr = S_OK;
    CUnknown *object = g_Templates[0].CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(ObjectsCreated(), created + 1);
    EXPECT_EQ(LastOuter(), nullptr);
    // A new object holds no reference yet.
    EXPECT_EQ(object->NonDelegatingAddRef(), 1u);
    // Dropping the only reference deletes the object, which the destruction counter shows; object
    // must not be used after this.
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
    EXPECT_EQ(ObjectsDestroyed(), destroyed + 1);
}

}  // namespace
