// CClassFactory and the module entry helpers BaseDllGetClassObject and
// BaseDllCanUnloadNow over the test program's class table.
#include <gtest/gtest.h>

#include "platform/base/com_ptr.h"
#include "platform/base/module_counters.h"
#include "tests/platform/base_module_table.h"

namespace {

using namespace base_table;

// {5E1A7C30-9B2F-4D8E-A6C4-3F0B1D2E7A90}
const IID kNoSuchIid = {0x5e1a7c30, 0x9b2f, 0x4d8e, {0xa6, 0xc4, 0x3f, 0x0b, 0x1d, 0x2e, 0x7a, 0x90}};

// A stand-in outer object: only its identity matters to the factory.
class COuterStub : public IUnknown {
public:
    // Refuses each interface and nulls the result, so a pointer obtained in the aggregation test
    // cannot have come from the outer object.
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Both counts are constants: the stub lives on the test's stack and must not delete itself,
    // and a delegated AddRef or Release that lands here leaves the inner object's own count
    // untouched.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// Gives each test its own factory for kObjectClsid, obtained through the module entry helper
// rather than constructed directly, so a broken BaseDllGetClassObject fails these tests in SetUp.
class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The creation mode is set through a free function and outlives a single test, so the test
        // starts from a known one.
        SetCreation(Creation::Succeed);
        // A fatal failure here makes gtest skip the test body, which therefore may use m_factory
        // without checking it.
        ASSERT_EQ(BaseDllGetClassObject(kObjectClsid, IID_IClassFactory, m_factory.ppv()), S_OK);
        ASSERT_TRUE(m_factory);
    }
    // CreationFailurePaths leaves the mode at Throw; without this reset a later test would inherit
    // it. gtest runs TearDown after a fatal failure in the body too.
    void TearDown() override { SetCreation(Creation::Succeed); }

    // The test's one reference. The fixture's destructor drops it after TearDown, so the factory
    // is alive throughout the body and is part of any live-object count read there.
    CComPtr<IClassFactory> m_factory;
};

TEST_F(ClassFactoryTest, NullResultPointerIsEPointer)
{
    // The counters run on across tests, so they are compared with a value read at the start, not
    // with zero.
    const int created = ObjectsCreated();
    // The null result pointer has to be noticed before the object is made; a later check would
    // show up as a higher creation count.
    EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_IPersist, nullptr), E_POINTER);
    EXPECT_EQ(ObjectsCreated(), created);
}

TEST_F(ClassFactoryTest, OuterObjectMayOnlyAskForIUnknown)
{
    COuterStub outer;
    const int created = ObjectsCreated();
    // With an outer object even IID_IPersist, which the object does support, is refused, so the
    // refusal depends on the outer object and not on what the class offers.
    for (REFIID iid : {IID_IPersist, IID_IClassFactory, kNoSuchIid}) {
        // A non-null start value makes the null check below meaningful: the factory itself must
        // have cleared the result.
        void *out = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(m_factory->CreateInstance(&outer, iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    // Refused before anything was created.
    EXPECT_EQ(ObjectsCreated(), created);
}

// Follows an aggregated object from creation to destruction. The pointer returned is the only
// handle on the inner object's own count; interfaces asked of it count on the outer object
// instead.
TEST_F(ClassFactoryTest, OuterObjectGetsTheInnersOwnIUnknown)
{
    COuterStub outer;
    const int destroyed = ObjectsDestroyed();
    IUnknown *inner = nullptr;
    ASSERT_EQ(m_factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&inner)), S_OK);
    ASSERT_NE(inner, nullptr);
    // The outer object reaches the class's creation routine unchanged, while the pointer returned
    // belongs to the new object.
    EXPECT_EQ(LastOuter(), static_cast<IUnknown *>(&outer));
    EXPECT_NE(inner, static_cast<IUnknown *>(&outer));
    // Non-delegating: the inner's own count, which the result alone holds.
    IPersist *persist = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void **>(&persist)), S_OK);
    persist->Release();  // delegating: goes to the stub outer
    // Still one reference after the IPersist round trip, as that was counted on the stub: AddRef
    // gives 2, then the two releases give 1 and 0, and the last destroys the object.
    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(inner->Release(), 1u);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(ObjectsDestroyed(), destroyed + 1);
}

// Runs the factory through the ways a creation routine can fail. In each case the caller gets an
// error and a null pointer, and the object counts end where they began.
TEST_F(ClassFactoryTest, CreationFailurePaths)
{
    struct Case {
        Creation creation;
        HRESULT expected;
        // Either 0 or 1. It is added to both the created and the destroyed count, so an object
        // that is made but not destroyed fails the case.
        int objectsMade;  // and destroyed again by the factory
    };
    // FailWithObject is the case where the routine hands back an object and a failure together, so
    // the factory has to destroy it. A null object without a failure code and a thrown exception
    // both become E_OUTOFMEMORY; no exception may cross the COM call.
    const Case cases[] = {
        {Creation::FailWithObject, kCreationFailure, 1},
        {Creation::FailWithoutObject, kCreationFailure, 0},
        {Creation::NullWithoutFailure, E_OUTOFMEMORY, 0},
        {Creation::Throw, E_OUTOFMEMORY, 0},
    };
    for (const Case &c : cases) {
        // The existing factory is reused for all cases, so the mode takes effect at the
        // CreateInstance call, not when the factory is made.
        SetCreation(c.creation);
        const int created = ObjectsCreated();
        const int destroyed = ObjectsDestroyed();
        // Includes m_factory, which stays alive, so an unchanged value means that the failed call
        // left nothing behind.
        const LONG live = ModuleObjectsActive();
        void *out = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_IPersist, &out), c.expected) << static_cast<int>(c.creation);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(ObjectsCreated(), created + c.objectsMade);
        EXPECT_EQ(ObjectsDestroyed(), destroyed + c.objectsMade);
        EXPECT_EQ(ModuleObjectsActive(), live);
    }
}

TEST_F(ClassFactoryTest, SuccessGivesTheAskedInterfaceWithOneReference)
{
    const int destroyed = ObjectsDestroyed();
    CComPtr<IPersist> persist;
    ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_IPersist, persist.ppv()), S_OK);
    ASSERT_TRUE(persist);
    CLSID clsid = {};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kObjectClsid);
    EXPECT_EQ(LastOuter(), nullptr);
    // The factory's temporary reference is gone: ours is the only one.
    EXPECT_EQ(persist->AddRef(), 2u);
    EXPECT_EQ(persist->Release(), 1u);
    // Released by hand so that the destruction can be counted before the pointer goes out of
    // scope.
    persist.Release();
    EXPECT_EQ(ObjectsDestroyed(), destroyed + 1);
}

TEST_F(ClassFactoryTest, InterfaceTheObjectLacksDestroysIt)
{
    const int created = ObjectsCreated();
    const int destroyed = ObjectsDestroyed();
    void *out = reinterpret_cast<void *>(0x1);
    // The object is made first and asked for the interface afterwards. When that query fails,
    // dropping the factory's temporary reference must destroy it, hence one more created and one
    // more destroyed.
    EXPECT_EQ(m_factory->CreateInstance(nullptr, kNoSuchIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ObjectsCreated(), created + 1);
    EXPECT_EQ(ObjectsDestroyed(), destroyed + 1);
}

TEST_F(ClassFactoryTest, LockServerChangesTheServerLockCount)
{
    // The lock count belongs to the whole module. Each TRUE is paired with a FALSE, as a lock left
    // over would break the unload test, which requires zero.
    const LONG locks = ModuleServerLocks();
    EXPECT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(ModuleServerLocks(), locks + 1);
    EXPECT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(ModuleServerLocks(), locks + 2);
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(ModuleServerLocks(), locks);
}

TEST_F(ClassFactoryTest, FactoryAnswersIUnknownAndIClassFactoryOnly)
{
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(m_factory->QueryInterface(IID_IUnknown, unknown.ppv()), S_OK);
    // Both interfaces share one pointer, so the factory keeps a single COM identity.
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown *>(m_factory.Get()));
    CComPtr<IClassFactory> again;
    ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, again.ppv()), S_OK);
    EXPECT_EQ(again.Get(), m_factory.Get());
    for (REFIID iid : {IID_IPersist, IID_IDispatch, kNoSuchIid}) {
        void *out = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(m_factory->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(m_factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // m_factory + unknown + again.
    EXPECT_EQ(m_factory->AddRef(), 4u);
    // Three smart pointers hold the factory: the extra AddRef makes 4 and this release returns to
    // 3.
    EXPECT_EQ(m_factory->Release(), 3u);
}

TEST_F(ClassFactoryTest, EachFactoryCountsAsALiveObject)
{
    const LONG live = ModuleObjectsActive();
    CComPtr<IClassFactory> second;
    ASSERT_EQ(BaseDllGetClassObject(kObjectClsid, IID_IClassFactory, second.ppv()), S_OK);
    // A second request for the same class makes a new factory; factories are not cached per class.
    EXPECT_NE(second.Get(), m_factory.Get());
    EXPECT_EQ(ModuleObjectsActive(), live + 1);
    // One reference, taken for the caller.
    EXPECT_EQ(second->AddRef(), 2u);
    EXPECT_EQ(second->Release(), 1u);
    second.Release();
    EXPECT_EQ(ModuleObjectsActive(), live);
}

TEST(BaseDllGetClassObject, ResultsByClassAndInterface)
{
    struct Case {
        const CLSID *clsid;
        const IID *iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {&kObjectClsid, &IID_IClassFactory, S_OK},
        {&kObjectClsid, &IID_IUnknown, S_OK},
        {&kFilterClsid, &IID_IClassFactory, S_OK},
        {&kInitClsid, &IID_IUnknown, S_OK},
        {&kUnknownClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
        // The interface is checked first, for any class.
        {&kObjectClsid, &IID_IPersist, E_NOINTERFACE},
        {&kObjectClsid, &kNoSuchIid, E_NOINTERFACE},
        {&kUnknownClsid, &IID_IPersist, E_NOINTERFACE},
    };
    for (const Case &c : cases) {
        void *out = reinterpret_cast<void *>(0x1);
        const HRESULT hr = BaseDllGetClassObject(*c.clsid, *c.iid, &out);
        EXPECT_EQ(hr, c.expected);
        if (FAILED(hr)) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        // The cast also holds for the rows that asked for IUnknown, as the factory answers both
        // interfaces with the same address.
        auto *factory = static_cast<IClassFactory *>(out);
        // Zero shows that the caller held the only reference, and it leaves no factory alive for
        // the later tests.
        EXPECT_EQ(factory->Release(), 0u);
    }
    EXPECT_EQ(BaseDllGetClassObject(kObjectClsid, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(BaseDllGetClassObject, IUnknownGivesAFactoryForThatClass)
{
    // Plain tests have no fixture to set the creation mode, so it is set here.
    SetCreation(Creation::Succeed);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(BaseDllGetClassObject(kFilterClsid, IID_IUnknown, unknown.ppv()), S_OK);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, factory.ppv()), S_OK);
    EXPECT_EQ(static_cast<IUnknown *>(factory.Get()), unknown.Get());
    CComPtr<IPersist> persist;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, persist.ppv()), S_OK);
    EXPECT_TRUE(persist);
}

TEST(BaseDllCanUnloadNow, FalseWhileAnObjectOrAServerLockIsAlive)
{
    SetCreation(Creation::Succeed);
    // Nothing of this module is alive between tests.
    ASSERT_EQ(ModuleObjectsActive(), 0);
    ASSERT_EQ(ModuleServerLocks(), 0);
    EXPECT_EQ(BaseDllCanUnloadNow(), S_OK);

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(BaseDllGetClassObject(kObjectClsid, IID_IClassFactory, factory.ppv()), S_OK);
    EXPECT_EQ(BaseDllCanUnloadNow(), S_FALSE);  // the factory

    CComPtr<IPersist> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, object.ppv()), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // Releasing the factory ends neither the object it made nor the lock it took; each keeps the
    // module loaded by itself.
    factory.Release();
    EXPECT_EQ(BaseDllCanUnloadNow(), S_FALSE);  // the object and the lock
    object.Release();
    EXPECT_EQ(BaseDllCanUnloadNow(), S_FALSE);  // the lock

    // The lock is not tied to the factory that took it, so a new factory can undo it. The new one
    // then keeps the module loaded until its own release.
    ASSERT_EQ(BaseDllGetClassObject(kObjectClsid, IID_IClassFactory, factory.ppv()), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(BaseDllCanUnloadNow(), S_FALSE);  // the factory again
    factory.Release();
    EXPECT_EQ(BaseDllCanUnloadNow(), S_OK);
}

}  // namespace
