// The module's object creation as a host's graph meets it: DllGetClassObject
// of the loaded module, the class factory it hands out (CreateInstance,
// LockServer) and DllCanUnloadNow over the live factories, filters and
// server locks.
#include <gtest/gtest.h>

#include "platform/base/com_ptr.h"
#include "platform/sdk.h"
#include "tests/fixtures/ref_count.h"
#include "tests/module/loaded_module.h"

namespace {

using loaded_module::Entry;
using loaded_module::FilterClsid;

// {0B7E4C1A-52D3-4F6E-9A81-7C2D3E4F5A6B}
const GUID kUnknownGuid = {0x0b7e4c1a, 0x52d3, 0x4f6e, {0x9a, 0x81, 0x7c, 0x2d, 0x3e, 0x4f, 0x5a, 0x6b}};

// A value no call may leave in an out-parameter it refuses.
void *const kStale = reinterpret_cast<void *>(0x1);

// An outer object for aggregation: counts its own references and answers
// nothing itself, so every delegated call is visible.
class COuter : public IUnknown {
public:
    // Answers IUnknown alone, with itself. A request for any other interface clears the result and
    // gives E_NOINTERFACE, so a call forwarded here cannot be mistaken for one the filter
    // answered.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown *>(this);
            // A pointer handed out carries a reference, which the receiver pays back with Release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is a plain integer, so this object suits tests that call it from a single thread.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Reaching zero destroys nothing: the tests keep this object on the stack, and its scope ends
    // its life.
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }

    // Starts at 1 for the test's own reference. An untouched outer object therefore reads 1, and
    // one delegated reference makes it 2.
    ULONG m_refs = 1;
};

// Brackets each test with the same check, canUnloadNow giving S_OK before and after. The module's
// counts outlast a single test, so an object leaked by one test would also stop the next at SetUp
// when both run in one process.
class ModuleClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the check below already calls into the module. A fatal failure here
        // keeps the test body from running.
        ASSERT_MODULE_LOADED();
        // Every test starts and must end with nothing of the module alive.
        ASSERT_EQ(Entry().canUnloadNow(), S_OK);
    }
    // Runs after the test body has returned, so the smart pointers local to the test have already
    // dropped their references.
    void TearDown() override { EXPECT_EQ(Entry().canUnloadNow(), S_OK) << "an object of the module leaked"; }

    // Gives a new factory whose single reference belongs to the returned pointer. The check is an
    // EXPECT because ASSERT macros need a function returning void; callers therefore test the
    // pointer themselves before using it.
    static CComPtr<IClassFactory> Factory()
    {
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(Entry().getClassObject(FilterClsid(), IID_IClassFactory, factory.ppv()), S_OK);
        return factory;
    }
};

// ---------------------------------------------------------------------------
// DllGetClassObject

TEST_F(ModuleClassFactoryTest, GetClassObjectGivesAFactoryForIClassFactoryAndIUnknown)
{
    for (REFIID iid : {IID_IClassFactory, IID_IUnknown}) {
        // Starting from kStale tells three outcomes apart: untouched, cleared to null and really
        // filled in.
        void *out = kStale;
        ASSERT_EQ(Entry().getClassObject(FilterClsid(), iid, &out), S_OK);
        ASSERT_NE(out, nullptr);
        ASSERT_NE(out, kStale);
        // The cast from void pointer holds for both interfaces, since IClassFactory derives from
        // IUnknown alone.
        IUnknown *unknown = static_cast<IUnknown *>(out);
        // The one reference is the caller's.
        EXPECT_EQ(RefCount(unknown), 1u);
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, factory.ppv()), S_OK);
        // Same object through both interfaces.
        CComPtr<IUnknown> identity;
        // COM identity: asking any interface of an object for IUnknown must give the same pointer
        // each time.
        ASSERT_EQ(factory->QueryInterface(IID_IUnknown, identity.ppv()), S_OK);
        EXPECT_EQ(static_cast<IUnknown *>(identity.Get()), unknown);
        // The count stands at 3 here: unknown, factory and identity. These two releases bring it
        // to 1, so that the last one can be expected to return 0.
        identity.Release();
        factory.Release();
        EXPECT_EQ(unknown->Release(), 0u);
    }
}

TEST_F(ModuleClassFactoryTest, EachGetClassObjectGivesItsOwnFactory)
{
    CComPtr<IClassFactory> first = Factory();
    CComPtr<IClassFactory> second = Factory();
    ASSERT_TRUE(first && second);
    // Compared while both are alive. Once the first is freed, its address could be reused and the
    // comparison would prove nothing.
    EXPECT_NE(first.Get(), second.Get());
    first.Release();
    // The second lives on after the first is gone.
    EXPECT_EQ(Entry().canUnloadNow(), S_FALSE);
    EXPECT_EQ(RefCount(second), 1u);
}

TEST_F(ModuleClassFactoryTest, GetClassObjectForOtherInterfacesIsENoInterface)
{
    // The class is the right one throughout, so the refusal can come from the interface alone.
    // IID_IBaseFilter is one the filter itself answers, but its factory must not.
    for (REFIID iid : {IID_IBaseFilter, IID_IPersist, IID_IMediaFilter, kUnknownGuid}) {
        void *out = kStale;
        EXPECT_EQ(Entry().getClassObject(FilterClsid(), iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(ModuleClassFactoryTest, GetClassObjectForOtherClassesIsClassNotAvailable)
{
    // Each foreign class is paired with the two interfaces the factory does support, which leaves
    // the class as the sole reason to refuse.
    for (REFCLSID clsid : {kUnknownGuid, CLSID_NULL, CLSID_FilterMapper2, CLSID_LegacyAmFilterCategory}) {
        for (REFIID iid : {IID_IClassFactory, IID_IUnknown}) {
            void *out = kStale;
            EXPECT_EQ(Entry().getClassObject(clsid, iid, &out), CLASS_E_CLASSNOTAVAILABLE);
            EXPECT_EQ(out, nullptr);
        }
    }
}

TEST_F(ModuleClassFactoryTest, GetClassObjectChecksTheInterfaceBeforeTheClass)
{
    void *out = kStale;
    // Both arguments are wrong, so the returned code shows which is looked at first.
    EXPECT_EQ(Entry().getClassObject(kUnknownGuid, IID_IBaseFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ModuleClassFactoryTest, GetClassObjectWithoutResultPointerIsEPointer)
{
    EXPECT_EQ(Entry().getClassObject(FilterClsid(), IID_IClassFactory, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// IClassFactory::CreateInstance

TEST_F(ModuleClassFactoryTest, CreateInstanceGivesTheFilter)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    void *out = kStale;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, &out), S_OK);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out, kStale);
    CComPtr<IBaseFilter> filter;
    // Attach takes over the reference CreateInstance returned without adding one; an extra one
    // would make the count below 2.
    filter.Attach(static_cast<IBaseFilter *>(out));
    // One reference, the caller's.
    EXPECT_EQ(RefCount(filter), 1u);
    // Preset to another value, so that a match must have been written by GetClassID.
    CLSID clsid = kUnknownGuid;
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, FilterClsid());
    // A new filter is stopped and outside any graph.
    FILTER_STATE state = State_Running;
    // A timeout of 0 asks for the state without waiting. The variable starts as State_Running so
    // that State_Stopped has to come from the call.
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    FILTER_INFO info = {};
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    // Reached with a graph only when the expectation above has failed. QueryFilterInfo hands the
    // graph out with a reference, which is given back here.
    if (info.pGraph)
        info.pGraph->Release();
}

TEST_F(ModuleClassFactoryTest, CreateInstanceForIUnknownGivesTheSameFilter)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, unknown.ppv()), S_OK);
    ASSERT_TRUE(unknown);
    // Read before further interfaces are taken, since each of those adds a reference.
    EXPECT_EQ(RefCount(unknown), 1u);
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(unknown->QueryInterface(IID_IBaseFilter, filter.ppv()), S_OK);
    CComPtr<IUnknown> identity;
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, identity.ppv()), S_OK);
    EXPECT_EQ(identity.Get(), unknown.Get());
}

TEST_F(ModuleClassFactoryTest, EachCreateInstanceGivesANewFilter)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    CComPtr<IBaseFilter> first;
    CComPtr<IBaseFilter> second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, first.ppv()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, second.ppv()), S_OK);
    // Both filters are still held, so different addresses mean different objects.
    EXPECT_NE(first.Get(), second.Get());
}

TEST_F(ModuleClassFactoryTest, CreateInstanceWithAnOuterObjectAndAnotherInterfaceIsENoInterface)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    COuter outer;
    // An aggregating caller may ask for IUnknown only, as it needs the inner object's own unknown.
    // IID_IBaseFilter succeeds without an outer object, so the outer object is what causes the
    // refusal here.
    for (REFIID iid : {IID_IBaseFilter, IID_IPersist, IID_IClassFactory}) {
        void *out = kStale;
        EXPECT_EQ(factory->CreateInstance(&outer, iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    // The outer object was not touched.
    EXPECT_EQ(outer.m_refs, 1u);
    // A live factory alone makes canUnloadNow give S_FALSE, so it has to go before the check can
    // speak about filters.
    factory.Release();
    // No filter was left behind (checked again by TearDown with the factory gone).
    EXPECT_EQ(Entry().canUnloadNow(), S_OK);
}

TEST_F(ModuleClassFactoryTest, CreateInstanceAggregatedGivesTheInnerUnknownThatDelegatesToTheOuter)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    COuter outer;
    // Raw pointers are used from here on so that each reference is taken and released in plain
    // sight.
    IUnknown *inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&inner)), S_OK);
    ASSERT_NE(inner, nullptr);
    // The inner unknown is not the outer object and counts its own references.
    EXPECT_NE(inner, static_cast<IUnknown *>(&outer));
    EXPECT_EQ(RefCount(inner), 1u);

    IBaseFilter *filter = nullptr;
    // The inner unknown answers for the filter's interfaces but charges the reference to the outer
    // object, whose count goes from 1 to 2.
    ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&filter)), S_OK);
    ASSERT_NE(filter, nullptr);
    // References taken through the filter's interfaces are the outer object's.
    EXPECT_EQ(outer.m_refs, 2u);
    EXPECT_EQ(RefCount(inner), 1u);
    // Its IUnknown is the outer object's.
    IUnknown *identity = nullptr;
    // The filter forwards this query to COuter, which returns itself and counts 3. The two
    // releases below then bring it back to 1.
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown *>(&outer));
    identity->Release();
    filter->Release();
    EXPECT_EQ(outer.m_refs, 1u);

    // The inner unknown's own count ends the filter's life, while the outer object is still in
    // scope.
    EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(ModuleClassFactoryTest, CreateInstanceForAnInterfaceTheFilterLacksIsENoInterfaceAndKeepsNoObject)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    // IID_IClassFactory is answered by the factory but not by the filter, so it must fail here as
    // well.
    for (REFIID iid : {kUnknownGuid, IID_IClassFactory}) {
        void *out = kStale;
        EXPECT_EQ(factory->CreateInstance(nullptr, iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    factory.Release();
    EXPECT_EQ(Entry().canUnloadNow(), S_OK);
}

TEST_F(ModuleClassFactoryTest, CreateInstanceWithoutResultPointerIsEPointer)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    COuter outer;
    // Tried with and without an outer object; the other arguments are valid in both calls, leaving
    // the null pointer as the reason.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(outer.m_refs, 1u);
}

// ---------------------------------------------------------------------------
// DllCanUnloadNow and IClassFactory::LockServer

TEST_F(ModuleClassFactoryTest, CanUnloadNowIsSFalseWhileAFactoryLives)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(Entry().canUnloadNow(), S_FALSE);
    // The extra pair must leave the answer alone: what counts is that the object lives, not how
    // many references it has.
    factory->AddRef();
    factory->Release();
    EXPECT_EQ(Entry().canUnloadNow(), S_FALSE);
    factory.Release();
    EXPECT_EQ(Entry().canUnloadNow(), S_OK);
}

TEST_F(ModuleClassFactoryTest, CanUnloadNowIsSFalseWhileAFilterLivesWithoutItsFactory)
{
    CComPtr<IBaseFilter> first;
    CComPtr<IBaseFilter> second;
    {
        // The inner scope releases the factory at its end, leaving the two filters as the only
        // objects alive.
        CComPtr<IClassFactory> factory = Factory();
        ASSERT_TRUE(factory);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, first.ppv()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, second.ppv()), S_OK);
    }
    EXPECT_EQ(Entry().canUnloadNow(), S_FALSE);
    first.Release();
    // One filter still counts.
    EXPECT_EQ(Entry().canUnloadNow(), S_FALSE);
    second.Release();
    EXPECT_EQ(Entry().canUnloadNow(), S_OK);
}

TEST_F(ModuleClassFactoryTest, CanUnloadNowIsSFalseWhileTheServerIsLocked)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    // Locked twice to show that locks are counted and not merely switched on: 2, then 1 after the
    // first unlock, then 0.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Release();
    // The locks outlive the factory that took them.
    EXPECT_EQ(Entry().canUnloadNow(), S_FALSE);

    // A different factory undoes the lock, which shows that the count belongs to the module and
    // not to the factory.
    factory = Factory();
    ASSERT_TRUE(factory);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    // Released before the check, since a live factory would give S_FALSE by itself and hide the
    // state of the locks.
    factory.Release();
    // One lock is left.
    EXPECT_EQ(Entry().canUnloadNow(), S_FALSE);

    factory = Factory();
    ASSERT_TRUE(factory);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Release();
    EXPECT_EQ(Entry().canUnloadNow(), S_OK);
}

}  // namespace
