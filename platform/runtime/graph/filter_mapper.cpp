/*
 * Turns filter registrations into records in a shared store and finds the ones that suit a query.
 * Registering brings both REGFILTER2 layouts into one pin form, so matching does not look at the
 * version. A query walks a snapshot of the store, drops records with too little merit or without a
 * fitting pin on a requested side, sorts the rest and hands them out through a moniker enumerator.
 * The mapper object has no data members of its own, so what it finds depends on the store and not
 * on earlier calls to the same object.
 */
#include "platform/runtime/graph/filter_mapper.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/runtime/graph/filter_moniker.h"
#include "platform/runtime/graph/mapper_store.h"

using namespace tl::runtime;

namespace {

constexpr int kGuidTextSize = CHARS_IN_GUID;
const HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The braced form has 38 characters, and CHARS_IN_GUID adds the terminator. The text doubles as
// the default instance key, so RegisterFilter and UnregisterFilter must both build it here to meet
// the same record.
std::wstring GuidText(REFGUID guid)
{
    WCHAR text[kGuidTextSize] = {};
    StringFromGUID2(guid, text, kGuidTextSize);
    return text;
}

// In a registered type a null pointer becomes GUID_NULL, which GuidMatches treats as a wildcard
// unless the match is exact.
const GUID &OrNull(const GUID *guid) { return guid ? *guid : GUID_NULL; }

HRESULT CopyTypes(UINT count, const REGPINTYPES *types, TlRegisteredPin *pin)
{
    if (count && !types)
        return E_POINTER;
    for (UINT i = 0; i < count; ++i)
        pin->types.push_back(TlRegisteredPinType{OrNull(types[i].clsMajorType), OrNull(types[i].clsMinorType)});
    return S_OK;
}

// An error can leave the record with the pins copied so far. RegisterFilter then returns before
// the record reaches the store, so half a registration is not published.
HRESULT CopyPins(const REGFILTER2 &rf, TlRegisteredFilter *record)
{
    if (rf.dwVersion == 1) {
        if (rf.cPins && !rf.rgPins)
            return E_POINTER;
        for (ULONG i = 0; i < rf.cPins; ++i) {
            const REGFILTERPINS &src = rf.rgPins[i];
            TlRegisteredPin pin;
            if (src.strName)
                pin.name = src.strName;
            // Version 1 describes a pin with separate BOOLs; they are folded into the flag bits
            // version 2 uses. A pin with bRendered and bMany set gets REG_PINFLAG_B_RENDERER |
            // REG_PINFLAG_B_MANY.
            pin.flags = (src.bRendered ? REG_PINFLAG_B_RENDERER : 0) | (src.bOutput ? REG_PINFLAG_B_OUTPUT : 0) |
                        (src.bZero ? REG_PINFLAG_B_ZERO : 0) | (src.bMany ? REG_PINFLAG_B_MANY : 0);
            pin.connectsToFilter = OrNull(src.clsConnectsToFilter);
            if (src.strConnectsToPin)
                pin.connectsToPin = src.strConnectsToPin;
            const HRESULT hr = CopyTypes(src.nMediaTypes, src.lpMediaType, &pin);
            if (FAILED(hr))
                return hr;
            record->pins.push_back(std::move(pin));
        }
        return S_OK;
    }
    if (rf.dwVersion == 2) {
        if (rf.cPins2 && !rf.rgPins2)
            return E_POINTER;
        for (ULONG i = 0; i < rf.cPins2; ++i) {
            const REGFILTERPINS2 &src = rf.rgPins2[i];
            TlRegisteredPin pin;
            pin.flags = src.dwFlags;
            pin.instances = src.cInstances;
            HRESULT hr = CopyTypes(src.nMediaTypes, src.lpMediaType, &pin);
            if (FAILED(hr))
                return hr;
            if (src.nMediums && !src.lpMedium)
                return E_POINTER;
            for (UINT m = 0; m < src.nMediums; ++m)
                pin.mediums.push_back(
                    TlRegisteredMedium{src.lpMedium[m].clsMedium, src.lpMedium[m].dw1, src.lpMedium[m].dw2});
            // The flag keeps a pin without a category apart from one whose category is GUID_NULL;
            // PinMatches tests it before comparing.
            if (src.clsPinCategory) {
                pin.hasCategory = true;
                pin.category = *src.clsPinCategory;
            }
            record->pins.push_back(std::move(pin));
        }
        return S_OK;
    }
    // The version selects which member of the REGFILTER2 union is valid, so with another version
    // the pin data cannot be read.
    return E_INVALIDARG;
}

// What one side (input or output) of a filter must offer.
struct SideRequest {
    bool output;
    // Asks for a pin on this side even when no other criterion is given.
    bool needed;
    DWORD typeCount;
    const GUID *types;  // major/minor pairs
    const REGPINMEDIUM *medium;
    const CLSID *category;
    bool render;

    bool AnyCriterion() const { return typeCount || medium || category || render; }
};

// A GUID_NULL request accepts everything. A request for MEDIATYPE_Video meets a registered
// GUID_NULL when exact is false, but not when it is true.
bool GuidMatches(REFGUID requested, REFGUID registered, bool exact)
{
    return requested == GUID_NULL || registered == requested || (!exact && registered == GUID_NULL);
}

// All the criteria must hold for this one pin; two pins that each meet half of them do not add up
// to a match.
bool PinMatches(const TlRegisteredPin &pin, const SideRequest &req, bool exact)
{
    if (req.render && !(pin.flags & REG_PINFLAG_B_RENDERER))
        return false;
    if (req.category && (!pin.hasCategory || pin.category != *req.category))
        return false;
    if (req.medium) {
        const bool found = std::any_of(pin.mediums.begin(), pin.mediums.end(), [&](const TlRegisteredMedium &m) {
            return m.medium == req.medium->clsMedium && m.dw1 == req.medium->dw1 && m.dw2 == req.medium->dw2;
        });
        if (!found)
            return false;
    }
    if (req.typeCount) {
        bool found = false;
        // Types come as major/minor pairs, so i = 1 reads entries 2 and 3. One requested pair
        // meeting one registered type is enough. A pin registered without types fails every type
        // request, even a pair of two GUID_NULLs, because any_of over an empty list is false.
        for (DWORD i = 0; i < req.typeCount && !found; ++i) {
            const GUID &major = req.types[2 * i];
            const GUID &minor = req.types[2 * i + 1];
            found = std::any_of(pin.types.begin(), pin.types.end(), [&](const TlRegisteredPinType &t) {
                return GuidMatches(major, t.major, exact) && GuidMatches(minor, t.minor, exact);
            });
        }
        if (!found)
            return false;
    }
    return true;
}

bool SideMatches(const TlRegisteredFilter &filter, const SideRequest &req, bool exact)
{
    // Without this exit a filter with no pin on this side, such as a source without inputs, would
    // drop out of queries that ask nothing of that side.
    if (!req.needed && !req.AnyCriterion())
        return true;
    return std::any_of(filter.pins.begin(), filter.pins.end(), [&](const TlRegisteredPin &pin) {
        // The masked flag is a bit value rather than 0 or 1, so it is reduced to a bool before it
        // is compared with the requested direction.
        return ((pin.flags & REG_PINFLAG_B_OUTPUT) != 0) == req.output && PinMatches(pin, req, exact);
    });
}

}  // namespace

// The result code is written on failure alone; on success the caller's value stays as it was.
CUnknown *CFilterMapper::CreateInstance(LPUNKNOWN outer, HRESULT *phr)
{
    auto *mapper = new (std::nothrow) CFilterMapper(outer);
    if (!mapper && phr)
        *phr = E_OUTOFMEMORY;
    return mapper;
}

CFilterMapper::CFilterMapper(LPUNKNOWN outer) : CUnknown(L"CFilterMapper", outer) {}

STDMETHODIMP CFilterMapper::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IFilterMapper2)
        return GetInterface(static_cast<IFilterMapper2 *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFilterMapper::CreateCategory(REFCLSID category, DWORD categoryMerit, LPCWSTR description)
{
    try {
        MapperStore::Instance().CreateCategory(category, categoryMerit, description ? description : L"");
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CFilterMapper::UnregisterFilter(const CLSID *category, LPCOLESTR instance, REFCLSID filter)
{
    try {
        const std::wstring key = instance ? std::wstring(instance) : GuidText(filter);
        if (!MapperStore::Instance().Unregister(category ? *category : CLSID_LegacyAmFilterCategory, key))
            return kNotRegistered;
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CFilterMapper::RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker **moniker, const CLSID *category,
                                           LPCOLESTR instance, const REGFILTER2 *registration)
{
    // Cleared before the first check, so the caller finds null here on the error returns that
    // follow.
    if (moniker)
        *moniker = nullptr;
    if (!registration)
        return E_POINTER;
    try {
        auto record = std::make_shared<TlRegisteredFilter>();
        record->clsid = filter;
        if (name)
            record->name = name;
        record->merit = registration->dwMerit;
        record->category = category ? *category : CLSID_LegacyAmFilterCategory;
        record->instance = instance ? std::wstring(instance) : GuidText(filter);
        record->version = registration->dwVersion;
        const HRESULT hr = CopyPins(*registration, record.get());
        if (FAILED(hr))
            return hr;
        // The store and the moniker get the same record, so the moniker's name, merit and class id
        // are those registered.
        FilterRecordPtr stored = record;
        MapperStore::Instance().Register(stored);
        if (moniker)
            return CreateFilterMoniker(stored, moniker);
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CFilterMapper::EnumMatchingFilters(IEnumMoniker **enumMonikers, DWORD, BOOL exactMatch, DWORD merit,
                                                BOOL inputNeeded, DWORD inputTypeCount, const GUID *inputTypes,
                                                const REGPINMEDIUM *inputMedium, const CLSID *inputPinCategory,
                                                BOOL render, BOOL outputNeeded, DWORD outputTypeCount,
                                                const GUID *outputTypes, const REGPINMEDIUM *outputMedium,
                                                const CLSID *outputPinCategory)
{
    if (!enumMonikers)
        return E_POINTER;
    *enumMonikers = nullptr;
    if ((inputTypeCount && !inputTypes) || (outputTypeCount && !outputTypes))
        return E_POINTER;
    // The fields are set by position and must follow the order in SideRequest. Rendering is asked
    // of the input side; the output request below passes false.
    const SideRequest input{false,       inputNeeded != FALSE, inputTypeCount, inputTypes,
                            inputMedium, inputPinCategory,     render != FALSE};
    const SideRequest output{true, outputNeeded != FALSE, outputTypeCount, outputTypes, outputMedium, outputPinCategory,
                             false};
    const bool exact = exactMatch != FALSE;
    try {
        std::vector<FilterRecordPtr> matches;
        for (FilterRecordPtr &record : MapperStore::Instance().Snapshot()) {
            // The merit is an inclusive lower bound: 0x600000 passes a limit of 0x200001 and
            // 0x200000 does not. Both sides must match, though each may be met by a different pin.
            if (record->merit >= merit && SideMatches(*record, input, exact) && SideMatches(*record, output, exact))
                matches.push_back(std::move(record));
        }
        // Stability keeps records of equal merit in snapshot order. Merits 0x400000, 0x600000,
        // 0x600000 come out as the second, the third, then the first.
        std::stable_sort(matches.begin(), matches.end(),
                         [](const FilterRecordPtr &a, const FilterRecordPtr &b) { return a->merit > b->merit; });
        // No match is not an error: the caller gets an enumerator over an empty list, whose Next
        // returns S_FALSE when asked for a moniker.
        return CreateFilterMonikerEnum(std::move(matches), enumMonikers);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}
