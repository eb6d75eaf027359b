// CUnknown: reference counting from 0, interface lookup, aggregation and the
// module's object counter.
#include <gtest/gtest.h>

#include "platform/base/module_counters.h"
#include "platform/base/unknown.h"

namespace {

// {6C0E1F0A-3B2D-4C55-9E21-7A1B0C3D4E5F}
const CLSID kInnerClsid = {0x6c0e1f0a, 0x3b2d, 0x4c55, {0x9e, 0x21, 0x7a, 0x1b, 0x0c, 0x3d, 0x4e, 0x5f}};

class CTestInner : public CUnknown, public IPersist {
public:
    CTestInner(LPUNKNOWN outer, bool *destroyed) : CUnknown(L"CTestInner", outer), m_pDestroyed(destroyed) {}
    ~CTestInner() override { *m_pDestroyed = true; }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IPersist)
            return GetInterface(static_cast<IPersist *>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetClassID(CLSID *classId) override
    {
        *classId = kInnerClsid;
        return S_OK;
    }

private:
    bool *m_pDestroyed;
};

// A hand-written outer object that aggregates one inner object and hands out
// the inner's IPersist as its own.
class COuter : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown *>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IPersist && m_pInner)
            return m_pInner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    ULONG m_cRef = 1;
    IUnknown *m_pInner = nullptr;  // the inner's non-delegating IUnknown
};

TEST(CUnknown, CountStartsAtZeroAndTheLastReleaseDestroys)
{
    bool destroyed = false;
    auto *object = new CTestInner(nullptr, &destroyed);
    EXPECT_EQ(object->NonDelegatingAddRef(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(CUnknown, QueryInterfaceAddsAReferenceAndAnswersIUnknown)
{
    bool destroyed = false;
    auto *object = new CTestInner(nullptr, &destroyed);
    object->NonDelegatingAddRef();

    IUnknown *unknown = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unknown)), S_OK);
    // Not aggregated: the object's own IUnknown, which is its non-delegating one.
    EXPECT_EQ(unknown, object->NonDelegatingUnknown());
    EXPECT_EQ(object->GetOwner(), object->NonDelegatingUnknown());

    IPersist *persist = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IPersist, reinterpret_cast<void **>(&persist)), S_OK);
    EXPECT_EQ(persist, static_cast<IPersist *>(object));
    CLSID clsid = {};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kInnerClsid);

    // Identity: IUnknown asked through any interface is the same pointer.
    IUnknown *again = nullptr;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&again)), S_OK);
    EXPECT_EQ(again, unknown);

    // 1 own + unknown + persist + again.
    EXPECT_EQ(object->AddRef(), 5u);
    object->Release();
    again->Release();
    persist->Release();
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_FALSE(destroyed);
    object->Release();
    EXPECT_TRUE(destroyed);
}

TEST(CUnknown, UnknownInterfaceGivesENoInterfaceAndNull)
{
    bool destroyed = false;
    auto *object = new CTestInner(nullptr, &destroyed);
    object->NonDelegatingAddRef();
    for (REFIID iid : {IID_IClassFactory, IID_IDispatch, IID_IPropertyBag}) {
        void *out = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(object->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // None of the failures took a reference.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(CUnknown, AggregatedObjectDelegatesToTheOuter)
{
    bool destroyed = false;
    COuter outer;
    auto *inner = new CTestInner(&outer, &destroyed);
    EXPECT_EQ(inner->GetOwner(), static_cast<IUnknown *>(&outer));
    outer.m_pInner = inner->NonDelegatingUnknown();
    EXPECT_NE(outer.m_pInner, static_cast<IUnknown *>(&outer));
    // The outer holds the inner's one (non-delegating) reference.
    EXPECT_EQ(outer.m_pInner->AddRef(), 1u);

    // Asked through the outer: the inner's interface, counted on the outer;
    // the inner's own count is left alone.
    IPersist *persist = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IPersist, reinterpret_cast<void **>(&persist)), S_OK);
    EXPECT_EQ(persist, static_cast<IPersist *>(inner));
    EXPECT_EQ(outer.m_cRef, 2u);
    EXPECT_EQ(outer.m_pInner->AddRef(), 2u);
    EXPECT_EQ(outer.m_pInner->Release(), 1u);
    persist->Release();
    EXPECT_EQ(outer.m_cRef, 1u);

    // The inner's delegating IUnknown is the outer's.
    IUnknown *identity = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown *>(&outer));
    EXPECT_EQ(outer.m_cRef, 2u);
    identity->Release();
    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(inner->Release(), 1u);
    EXPECT_FALSE(destroyed);

    // The outer's reference to the inner is the inner's life.
    EXPECT_EQ(outer.m_pInner->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(CUnknown, EveryLiveObjectCountsInTheModuleCounter)
{
    const LONG before = ModuleObjectsActive();
    bool destroyedA = false;
    bool destroyedB = false;
    auto *a = new CTestInner(nullptr, &destroyedA);
    EXPECT_EQ(ModuleObjectsActive(), before + 1);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
    auto *b = new CTestInner(nullptr, &destroyedB);
    EXPECT_EQ(ModuleObjectsActive(), before + 2);
    a->NonDelegatingAddRef();
    a->NonDelegatingRelease();
    EXPECT_EQ(ModuleObjectsActive(), before + 1);
    b->NonDelegatingAddRef();
    b->NonDelegatingRelease();
    EXPECT_EQ(ModuleObjectsActive(), before);
}

}  // namespace
