/*
 * Presents filter registrations as COM objects. An enumerator walks a list of records and makes a
 * moniker for each one it returns; the moniker creates the filter or opens a read-only property
 * bag with its name, class id and merit. All three hold the records through shared pointers, so an
 * object handed out keeps its record alive after the enumerator is gone. The display name, built
 * from category and instance, is a moniker's identity: comparing, hashing and naming all start
 * from it.
 */
#include "platform/runtime/graph/filter_moniker.h"

#include <new>
#include <string>

#include "platform/base/unknown.h"

namespace tl::runtime {
namespace {

constexpr int kGuidTextSize = CHARS_IN_GUID;
constexpr WCHAR kDisplayPrefix[] = L"@device:sw:";
constexpr WCHAR kFriendlyName[] = L"FriendlyName";
constexpr WCHAR kClsid[] = L"CLSID";
constexpr WCHAR kMerit[] = L"Merit";

std::wstring GuidText(REFGUID guid)
{
    WCHAR text[kGuidTextSize] = {};
    StringFromGUID2(guid, text, kGuidTextSize);
    return text;
}

// A filter registered without an instance gets the prefix, the category in braces, a backslash and
// its class id in braces. Friendly name, merit and pins are left out, so records that differ in
// those alone have the same name.
std::wstring DisplayName(const TlRegisteredFilter &record)
{
    return kDisplayPrefix + GuidText(record.category) + L"\\" + record.instance;
}

// The comparison is case-sensitive. It builds a temporary string and can throw, so Read calls it
// inside its try block.
bool Named(LPCOLESTR name, const WCHAR *expected) { return std::wstring(name) == expected; }

// Fills a BSTR value; the variant the caller passed is overwritten.
HRESULT ReadText(const std::wstring &text, VARIANT *value)
{
    // The incoming type is the caller's request: VT_EMPTY takes whatever type the property has,
    // and another type than the property's own is refused, not converted.
    if (value->vt != VT_EMPTY && value->vt != VT_BSTR)
        return DISP_E_TYPEMISMATCH;
    BSTR bstr = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    if (!bstr)
        return E_OUTOFMEMORY;
    // The type is set after the allocation has succeeded, so a failed read leaves the variant as
    // it was. On success the caller owns the string and frees it, for example with VariantClear.
    value->vt = VT_BSTR;
    value->bstrVal = bstr;
    return S_OK;
}

// The read-only property bag of one registration.
class CFilterPropertyBag final : public CUnknown, public IPropertyBag {
public:
    explicit CFilterPropertyBag(FilterRecordPtr record)
        : CUnknown(L"CFilterPropertyBag", nullptr), m_pRecord(std::move(record))
    {
    }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IPropertyBag)
            return GetInterface(static_cast<IPropertyBag *>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP Read(LPCOLESTR propertyName, VARIANT *value, IErrorLog *) override
    {
        if (!propertyName || !value)
            return E_POINTER;
        try {
            if (Named(propertyName, kFriendlyName))
                return ReadText(m_pRecord->name, value);
            if (Named(propertyName, kClsid))
                return ReadText(GuidText(m_pRecord->clsid), value);
            if (Named(propertyName, kMerit)) {
                if (value->vt != VT_EMPTY && value->vt != VT_I4)
                    return DISP_E_TYPEMISMATCH;
                value->vt = VT_I4;
                // VT_I4 is signed, so a merit of 0x80000000 or more reads as a negative number;
                // converting it back to DWORD restores the registered value.
                value->lVal = static_cast<LONG>(m_pRecord->merit);
                return S_OK;
            }
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        // Reached for a property name that is none of the three above.
        return E_INVALIDARG;
    }

    // The record is shared with the moniker and other holders, so the bag offers no way to change
    // it.
    STDMETHODIMP Write(LPCOLESTR, VARIANT *) override { return E_ACCESSDENIED; }

private:
    FilterRecordPtr m_pRecord;
};

class CFilterMoniker final : public CUnknown, public IMoniker {
public:
    explicit CFilterMoniker(FilterRecordPtr record) : CUnknown(L"CFilterMoniker", nullptr), m_pRecord(std::move(record))
    {
    }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IMoniker)
            return GetInterface(static_cast<IMoniker *>(this), ppv);
        // IMoniker derives from IPersist through IPersistStream. A query for IPersistStream itself
        // is not answered here but left to the base class.
        if (riid == IID_IPersist)
            return GetInterface(static_cast<IPersist *>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // IPersist / IPersistStream: the moniker is not persisted.
    STDMETHODIMP GetClassID(CLSID *classId) override
    {
        if (classId)
            *classId = GUID_NULL;
        return E_NOTIMPL;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream *) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream *, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER *) override { return E_NOTIMPL; }

    STDMETHODIMP BindToObject(IBindCtx *, IMoniker *, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Each call asks for a new object and does not look for a running one. The bind context
        // and the moniker to the left are ignored, and the caller gets CoCreateInstance's own
        // result.
        return CoCreateInstance(m_pRecord->clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
    }

    STDMETHODIMP BindToStorage(IBindCtx *, IMoniker *, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // The interface must be asked for by its own id; a request for IUnknown is refused too.
        if (riid != IID_IPropertyBag)
            return E_NOINTERFACE;
        auto *bag = new (std::nothrow) CFilterPropertyBag(m_pRecord);
        if (!bag)
            return E_OUTOFMEMORY;
        // This reference holds the bag during the query. On success the query adds the caller's
        // reference and the release below leaves that one; on failure the release drops the last
        // one and destroys the bag.
        bag->NonDelegatingAddRef();
        const HRESULT hr = bag->NonDelegatingQueryInterface(riid, ppv);
        bag->NonDelegatingRelease();
        return hr;
    }

    STDMETHODIMP Reduce(IBindCtx *, DWORD, IMoniker **, IMoniker **reduced) override
    {
        if (reduced)
            *reduced = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP ComposeWith(IMoniker *, BOOL, IMoniker **composite) override
    {
        if (composite)
            *composite = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Enum(BOOL, IEnumMoniker **enumMoniker) override
    {
        if (enumMoniker)
            *enumMoniker = nullptr;
        return E_NOTIMPL;
    }

    // Going through the other moniker's display name lets this work for monikers of a different
    // class. One that cannot give a name counts as unequal, not as an error.
    STDMETHODIMP IsEqual(IMoniker *other) override
    {
        if (!other)
            return E_INVALIDARG;
        LPOLESTR name = nullptr;
        if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name)
            return S_FALSE;
        bool same = false;
        try {
            same = DisplayName(*m_pRecord) == name;
        } catch (const std::bad_alloc &) {
            // The other moniker allocated the name and this method owns it, so it is freed here as
            // well as on the normal path.
            CoTaskMemFree(name);
            return E_OUTOFMEMORY;
        }
        CoTaskMemFree(name);
        return same ? S_OK : S_FALSE;
    }

    STDMETHODIMP Hash(DWORD *hash) override
    {
        if (!hash)
            return E_POINTER;
        try {
            // FNV-1a over the display name's characters.
            DWORD h = 2166136261u;
            // The hash must use the same text as IsEqual, so that equal monikers get equal hashes.
            for (WCHAR c : DisplayName(*m_pRecord)) {
                // A whole character goes in at each step, not its single bytes. The first one, '@'
                // (0x40), turns 0x811C9DC5 into 0x811C9D85; the multiplication then wraps modulo
                // 2^32.
                h ^= static_cast<DWORD>(c);
                h *= 16777619u;
            }
            *hash = h;
            return S_OK;
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
    }

    STDMETHODIMP IsRunning(IBindCtx *, IMoniker *, IMoniker *) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx *, IMoniker *, FILETIME *) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker **inverse) override
    {
        if (inverse)
            *inverse = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP CommonPrefixWith(IMoniker *, IMoniker **prefix) override
    {
        if (prefix)
            *prefix = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RelativePathTo(IMoniker *, IMoniker **relative) override
    {
        if (relative)
            *relative = nullptr;
        return E_NOTIMPL;
    }

    STDMETHODIMP GetDisplayName(IBindCtx *, IMoniker *, LPOLESTR *displayName) override
    {
        if (!displayName)
            return E_POINTER;
        *displayName = nullptr;
        try {
            const std::wstring name = DisplayName(*m_pRecord);
            // One character more than the name, for the terminator: with a default instance the
            // name has 11 + 38 + 1 + 38 = 88 characters and room for 89 is allocated. The caller
            // frees it with CoTaskMemFree.
            auto *text = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
            if (!text)
                return E_OUTOFMEMORY;
            name.copy(text, name.size());
            // wstring::copy does not write a terminator, so it is added by hand.
            text[name.size()] = 0;
            *displayName = text;
            return S_OK;
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
    }

    STDMETHODIMP ParseDisplayName(IBindCtx *, IMoniker *, LPOLESTR, ULONG *eaten, IMoniker **out) override
    {
        if (eaten)
            *eaten = 0;
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

    STDMETHODIMP IsSystemMoniker(DWORD *system) override
    {
        if (!system)
            return E_POINTER;
        *system = 0;  // MKSYS_NONE
        // S_FALSE is the answer "not a system moniker", not a failure.
        return S_FALSE;
    }

private:
    FilterRecordPtr m_pRecord;
};

class CEnumFilterMonikers final : public CUnknown, public IEnumMoniker {
public:
    explicit CEnumFilterMonikers(std::vector<FilterRecordPtr> records, size_t position = 0)
        : CUnknown(L"CEnumFilterMonikers", nullptr), m_Records(std::move(records)), m_nPosition(position)
    {
    }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IEnumMoniker)
            return GetInterface(static_cast<IEnumMoniker *>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP Next(ULONG count, IMoniker **monikers, ULONG *fetched) override
    {
        // By COM's rule for enumerators the count may be left out when a single element is asked
        // for, since the return value then tells whether it came.
        if (!monikers || (!fetched && count != 1))
            return E_POINTER;
        if (fetched)
            *fetched = 0;
        ULONG n = 0;
        // With three records, Next(2) returns two monikers and S_OK; a second Next(2) returns one
        // and S_FALSE.
        while (n < count && m_nPosition < m_Records.size()) {
            const HRESULT hr = CreateFilterMoniker(m_Records[m_nPosition], &monikers[n]);
            if (FAILED(hr)) {
                // The monikers already made are released and their slots cleared. As *fetched is
                // still 0, the caller has nothing to release after an error.
                while (n > 0) {
                    --n;
                    monikers[n]->Release();
                    monikers[n] = nullptr;
                }
                return hr;
            }
            ++n;
            ++m_nPosition;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }

    STDMETHODIMP Skip(ULONG count) override
    {
        // Comparing with what is left avoids a sum that could overflow. At position 3 of 5,
        // Skip(2) moves to 5 and returns S_OK, while Skip(4) also stops at 5 but returns S_FALSE.
        const size_t left = m_Records.size() - m_nPosition;
        if (count > left) {
            m_nPosition = m_Records.size();
            return S_FALSE;
        }
        m_nPosition += count;
        return S_OK;
    }

    STDMETHODIMP Reset() override
    {
        m_nPosition = 0;
        return S_OK;
    }

    STDMETHODIMP Clone(IEnumMoniker **clone) override
    {
        if (!clone)
            return E_POINTER;
        *clone = nullptr;
        try {
            // The list of pointers is copied and the records are shared. The clone starts at the
            // current position and the two then advance independently; copying the list is what
            // can throw here.
            return CreateFilterMonikerEnumAt(m_Records, m_nPosition, clone);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
    }

    // Shared by Clone and CreateFilterMonikerEnum. It writes the output on success alone, so both
    // callers clear it first.
    static HRESULT CreateFilterMonikerEnumAt(std::vector<FilterRecordPtr> records, size_t position, IEnumMoniker **out)
    {
        auto *e = new (std::nothrow) CEnumFilterMonikers(std::move(records), position);
        if (!e)
            return E_OUTOFMEMORY;
        e->NonDelegatingAddRef();
        *out = e;
        return S_OK;
    }

private:
    std::vector<FilterRecordPtr> m_Records;
    // Index of the next record to return. It stays between 0 and the size of the list, which
    // Skip's subtraction relies on.
    size_t m_nPosition;
};

}  // namespace

// The record must not be null, because the moniker's methods dereference it unchecked. The new
// moniker carries one reference, which belongs to the caller.
HRESULT CreateFilterMoniker(FilterRecordPtr record, IMoniker **moniker)
{
    if (!moniker)
        return E_POINTER;
    *moniker = nullptr;
    auto *m = new (std::nothrow) CFilterMoniker(std::move(record));
    if (!m)
        return E_OUTOFMEMORY;
    m->NonDelegatingAddRef();
    *moniker = m;
    return S_OK;
}

HRESULT CreateFilterMonikerEnum(std::vector<FilterRecordPtr> records, IEnumMoniker **enumMonikers)
{
    if (!enumMonikers)
        return E_POINTER;
    *enumMonikers = nullptr;
    return CEnumFilterMonikers::CreateFilterMonikerEnumAt(std::move(records), 0, enumMonikers);
}

}  // namespace tl::runtime
