// Owners for what the bags hand out, so every test frees it: a BSTR
// (SysFreeString), a task-memory block (CoTaskMemFree) and a VARIANT
// (VariantClear).
#pragma once

#include <string>

#include "platform/sdk.h"

class CBstrHolder {
public:
    CBstrHolder() = default;
    CBstrHolder(const CBstrHolder &) = delete;
    CBstrHolder &operator=(const CBstrHolder &) = delete;
    ~CBstrHolder() { SysFreeString(m_bstr); }

    // For an out-parameter; an earlier string is freed first.
    BSTR *operator&()
    {
        SysFreeString(m_bstr);
        m_bstr = nullptr;
        return &m_bstr;
    }
    BSTR Get() const { return m_bstr; }
    std::wstring Text() const { return m_bstr ? std::wstring(m_bstr, SysStringLen(m_bstr)) : std::wstring(); }

private:
    BSTR m_bstr = nullptr;
};

template <class T>
class CTaskMemHolder {
public:
    CTaskMemHolder() = default;
    CTaskMemHolder(const CTaskMemHolder &) = delete;
    CTaskMemHolder &operator=(const CTaskMemHolder &) = delete;
    ~CTaskMemHolder() { CoTaskMemFree(m_p); }

    T **operator&()
    {
        CoTaskMemFree(m_p);
        m_p = nullptr;
        return &m_p;
    }
    T *Get() const { return m_p; }

private:
    T *m_p = nullptr;
};

class CVariantHolder {
public:
    CVariantHolder() { VariantInit(&m_v); }
    CVariantHolder(const CVariantHolder &) = delete;
    CVariantHolder &operator=(const CVariantHolder &) = delete;
    ~CVariantHolder() { VariantClear(&m_v); }

    // A VT_BSTR holding its own copy of the text.
    static void SetText(VARIANT &v, LPCWSTR text)
    {
        VariantClear(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
    }

    VARIANT *operator&() { return &m_v; }
    VARIANT &Ref() { return m_v; }

private:
    VARIANT m_v;
};
