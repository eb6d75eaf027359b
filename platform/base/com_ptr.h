// A small owning COM reference: AddRef on copy, Release on reset and
// destruction. Attach/Detach move a reference in or out without counting.
#pragma once

#include <memory>

#include "platform/sdk.h"

template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(T *p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CComPtr(const CComPtr &other) : CComPtr(other.m_p) {}
    CComPtr(CComPtr &&other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~CComPtr() { Release(); }

    CComPtr &operator=(T *p)
    {
        if (p)
            p->AddRef();
        Release();
        m_p = p;
        return *this;
    }
    CComPtr &operator=(const CComPtr &other) { return *this = other.m_p; }
    CComPtr &operator=(CComPtr &&other) noexcept
    {
        if (this != std::addressof(other)) {  // operator& is the out-parameter form
            Release();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }

    void Release()
    {
        T *p = m_p;
        m_p = nullptr;
        if (p)
            p->Release();
    }
    // Takes over a reference the caller already owns.
    void Attach(T *p)
    {
        Release();
        m_p = p;
    }
    // Hands the reference to the caller.
    T *Detach()
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }
    // For out-parameters: the pointer must be empty.
    T **operator&() { return &m_p; }
    void **ppv() { return reinterpret_cast<void **>(&m_p); }

    T *Get() const { return m_p; }
    operator T *() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    template <class Q>
    HRESULT QueryInterface(REFIID riid, Q **out) const
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return m_p ? m_p->QueryInterface(riid, reinterpret_cast<void **>(out)) : E_POINTER;
    }

private:
    T *m_p = nullptr;
};
