/*
 * Walks a pin's preferred types by asking GetMediaType for one position after another, keeping
 * only a position and a type version. Next, Skip and Clone first compare that version with the
 * pin's present one. Reset adopts the present version and returns to position 0. The pin stays
 * referenced from constructor to destructor.
 */
#include "platform/base/enum_media_types.h"

#include <climits>
#include <new>

#include "platform/base/base_pin.h"
#include "platform/base/media_type.h"

// A copy takes over the source's version, not the pin's present one, so a change of types since
// then still shows up in the copy.
CEnumMediaTypes::CEnumMediaTypes(CBasePin *pin, const CEnumMediaTypes *toCopy)
    : CUnknown(L"CEnumMediaTypes", nullptr), m_pPin(pin), m_Position(toCopy ? toCopy->m_Position : 0),
      m_Version(toCopy ? toCopy->m_Version : pin->GetMediaTypeVersion())
{
    static_cast<IPin *>(m_pPin)->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { static_cast<IPin *>(m_pPin)->Release(); }

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IEnumMediaTypes)
        return GetInterface(static_cast<IEnumMediaTypes *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumMediaTypes::OutOfSync() const { return m_Version != m_pPin->GetMediaTypeVersion(); }

// The type is fetched just to learn whether it exists, and the local copy is dropped on return.
bool CEnumMediaTypes::HasType(int position) const
{
    CMediaType type;
    return m_pPin->GetMediaType(position, &type) == S_OK;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched)
{
    if (!types)
        return E_POINTER;
    // Only a single-item request may leave out the count.
    if (!fetched && count != 1)
        return E_POINTER;
    if (fetched)
        *fetched = 0;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG got = 0;
    // The INT_MAX bound keeps the increment of m_Position from overflowing.
    while (got < count && m_Position < INT_MAX) {
        CMediaType type;
        // Anything but S_OK ends the list, a failure as well as VFW_S_NO_MORE_ITEMS.
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            break;
        AM_MEDIA_TYPE *copy = CreateMediaType(&type);
        if (!copy) {
            // Hand out all or nothing: take back what this call produced.
            for (ULONG i = 0; i < got; ++i) {
                DeleteMediaType(types[i]);
                types[i] = nullptr;
            }
            // Starting at position 2, a failure on the third copy finds the position at 4 and puts
            // it back to 2. The fetched count is still 0 from above.
            m_Position -= static_cast<int>(got);
            return E_OUTOFMEMORY;
        }
        types[got++] = copy;
        ++m_Position;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count)
{
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    for (ULONG i = 0; i < count; ++i) {
        // Positions already passed stay passed: with three types and position 1, Skip(5) stops at
        // 3 and returns S_FALSE.
        if (m_Position == INT_MAX || !HasType(m_Position))
            return S_FALSE;
        ++m_Position;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    m_Version = m_pPin->GetMediaTypeVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes **clone)
{
    if (!clone)
        return E_POINTER;
    *clone = nullptr;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    auto *copy = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    if (!copy)
        return E_OUTOFMEMORY;
    return copy->QueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void **>(clone));
}
