// tl_win_registration registered MODULE_PATH
// tl_win_registration unregistered
//
// After `regsvr32 tessaline.ax`: the COM server keys under
// HKEY_CLASSES_ROOT\CLSID\{class id}, and the filter mapper's entry (found
// by IFilterMapper2::EnumMatchingFilters for a MEDIATYPE_Stream input with
// merit 0x600001, listed in the DirectShow filters category, with its pin
// records). After `regsvr32 /u`: none of it is left.
#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "tessaline/tessaline.h"
#include "tests/windows/wine_check.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

using namespace wine_check;

namespace {

constexpr const WCHAR *kFilterName = L"Corvane - Tessaline";
// One above MERIT_NORMAL (0x600000), so a search that starts at MERIT_NORMAL still takes the
// filter in.
constexpr DWORD kFilterMerit = 0x600001;

std::wstring ClassKeyPath() { return L"CLSID\\" + Widen(GuidText(CLSID_Tessaline)); }

// A string value of a key under HKEY_CLASSES_ROOT; false when the key or the
// value is missing or not a string.
bool ReadClassesString(const std::wstring &subkey, const WCHAR *valueName, std::wstring &value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    WCHAR buffer[1024] = {};
    DWORD type = 0;
    // Keeps the buffer's last WCHAR out of reach: the registry may hold a string without its
    // terminator, and the zero-filled last element then still ends it. A value of more than 2046
    // bytes fails with ERROR_MORE_DATA and reads as missing.
    DWORD size = sizeof(buffer) - sizeof(WCHAR);
    const LONG result = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return false;
    value = buffer;
    return true;
}

bool ClassesKeyExists(const std::wstring &subkey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

struct MonikerEntry {
    std::wstring name;
    CLSID clsid = GUID_NULL;
    std::vector<BYTE> filterData;
};

// Fails only when the moniker gives no property bag. A property that is missing or of another type
// leaves its default in the entry (empty name, GUID_NULL, no bytes), and the checks made on the
// entry later find the gap.
bool ReadMoniker(IMoniker *moniker, MonikerEntry &entry)
{
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ppv())) || !bag)
        return false;
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR)
        entry.name = value.bstrVal;
    // Frees the string and sets the variant back to VT_EMPTY, so the next Read is not asked for
    // the type of the previous value.
    VariantClear(&value);
    if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR)
        CLSIDFromString(value.bstrVal, &entry.clsid);
    VariantClear(&value);
    if (SUCCEEDED(bag->Read(L"FilterData", &value, nullptr)) && value.vt == (VT_ARRAY | VT_UI1) && value.parray) {
        void *data = nullptr;
        const ULONG size = value.parray->rgsabound[0].cElements;
        if (SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
            entry.filterData.assign(static_cast<BYTE *>(data), static_cast<BYTE *>(data) + size);
            SafeArrayUnaccessData(value.parray);
        }
    }
    VariantClear(&value);
    return true;
}

// Every entry an enumerator yields.
std::vector<MonikerEntry> ReadAll(IEnumMoniker *monikers)
{
    std::vector<MonikerEntry> entries;
    if (!monikers)
        return entries;
    for (;;) {
        CComPtr<IMoniker> moniker;
        // Asking for one moniker at a time is what allows the null fetched count. S_FALSE at the
        // end, like an error, ends the list.
        if (monikers->Next(1, &moniker, nullptr) != S_OK)
            break;
        MonikerEntry entry;
        if (ReadMoniker(moniker, entry))
            entries.push_back(entry);
    }
    return entries;
}

// Matches by class id alone, so that the name can be checked separately. The pointer refers into
// the caller's vector and is valid only until that vector is reassigned or destroyed.
const MonikerEntry *FindOurs(const std::vector<MonikerEntry> &entries)
{
    for (const MonikerEntry &entry : entries) {
        if (IsEqualGUID(entry.clsid, CLSID_Tessaline))
            return &entry;
    }
    return nullptr;
}

// The mapper's filters for one input type (GUID_NULL subtype: any), from the merit up.
std::vector<MonikerEntry> MatchInput(IFilterMapper2 *mapper, REFGUID major, REFGUID minor, DWORD merit, HRESULT &hr)
{
    const GUID types[2] = {major, minor};
    CComPtr<IEnumMoniker> monikers;
    // One media type is a pair of GUIDs, hence a count of 1 for two array elements. The first
    // FALSE permits inexact matches, so wildcards count, and TRUE demands an input pin. hr goes
    // back to the caller because a failed search and one without a match both give an empty list.
    hr = mapper->EnumMatchingFilters(&monikers, 0, FALSE, merit, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0,
                                     nullptr, nullptr, nullptr);
    return ReadAll(monikers);
}

std::vector<MonikerEntry> CategoryEntries(HRESULT &hr)
{
    CComPtr<ICreateDevEnum> devices;
    hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devices.ppv());
    if (FAILED(hr))
        return {};
    CComPtr<IEnumMoniker> monikers;
    // An empty category gives S_FALSE and a null enumerator, which ReadAll turns into an empty
    // list.
    hr = devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0);
    return ReadAll(monikers);
}

// The mapper's stored record of the filter (the FilterData value): a header
// (version, merit, pin count, reserved), then per pin its record ("0pi3",
// "1pi3", ...: flags, instances, type count, medium count, category offset)
// followed by its type records ("0ty3": reserved, offsets of the major and
// minor type GUIDs), the GUIDs themselves placed after them.
class CFilterRecord {
public:
    explicit CFilterRecord(std::vector<BYTE> data) : m_Data(std::move(data)) {}

    bool Dword(size_t offset, DWORD &value) const
    {
        // Comparing the offset with the size first keeps the unsigned subtraction from wrapping.
        // In an 80-byte record, offset 76 leaves 4 bytes and is read, while 77 leaves 3 and is
        // refused.
        if (offset > m_Data.size() || m_Data.size() - offset < sizeof(DWORD))
            return false;
        std::memcpy(&value, m_Data.data() + offset, sizeof(DWORD));
        return true;
    }
    bool Guid(DWORD offset, GUID &value) const
    {
        // Offset 0 is the record's header, where no GUID can lie, so it means that none is given.
        // An any-subtype entry thus reads the same whether it has offset 0 or points to a stored
        // GUID_NULL.
        if (offset == 0) {
            value = GUID_NULL;
            return true;
        }
        if (offset > m_Data.size() || m_Data.size() - offset < sizeof(GUID))
            return false;
        // The offset comes from the record and need not suit a GUID's alignment, so the bytes are
        // copied out instead of read through a cast pointer.
        std::memcpy(&value, m_Data.data() + offset, sizeof(GUID));
        return true;
    }
    bool Signature(size_t offset, char first, const char *rest) const
    {
        return offset + 4 <= m_Data.size() && m_Data[offset] == static_cast<BYTE>(first) &&
               std::memcmp(m_Data.data() + offset + 1, rest, 3) == 0;
    }

private:
    std::vector<BYTE> m_Data;
};

struct PinRecord {
    DWORD flags = 0;
    std::vector<std::pair<GUID, GUID>> types;
};

// Sizes in bytes, signatures included: four DWORDs for the header, six for a pin and four for a
// type.
constexpr size_t kRecordHeaderSize = 16;
constexpr size_t kPinRecordSize = 24;
constexpr size_t kTypeRecordSize = 16;

// Walks the records with one running offset. For an input pin with one type, an output pin with
// none and no mediums, pin 0 lies at 16, its type at 40 and pin 1 at 56, and the walk ends at 80.
// It returns false at the first wrong signature or offset outside the data; pins then holds only
// the pins completed before that.
bool ReadPins(const CFilterRecord &record, DWORD count, std::vector<PinRecord> &pins)
{
    size_t offset = kRecordHeaderSize;
    for (DWORD pin = 0; pin < count; ++pin) {
        PinRecord entry;
        DWORD instances = 0, typeCount = 0, mediumCount = 0;
        if (!record.Signature(offset, static_cast<char>('0' + pin), "pi3") || !record.Dword(offset + 4, entry.flags) ||
            !record.Dword(offset + 8, instances) || !record.Dword(offset + 12, typeCount) ||
            !record.Dword(offset + 16, mediumCount))
            return false;
        offset += kPinRecordSize;
        for (DWORD type = 0; type < typeCount; ++type) {
            DWORD majorOffset = 0, minorOffset = 0;
            GUID major = GUID_NULL, minor = GUID_NULL;
            // The digit in a type's signature starts again at '0' for each pin.
            if (!record.Signature(offset, static_cast<char>('0' + type), "ty3") ||
                !record.Dword(offset + 8, majorOffset) || !record.Dword(offset + 12, minorOffset) ||
                !record.Guid(majorOffset, major) || !record.Guid(minorOffset, minor))
                return false;
            entry.types.emplace_back(major, minor);
            offset += kTypeRecordSize;
        }
        // Mediums are not examined, but their DWORDs must be stepped over, or the next pin's
        // signature would be looked for in the wrong place.
        offset += mediumCount * sizeof(DWORD);
        pins.push_back(entry);
    }
    return true;
}

void CheckFilterData(const std::vector<BYTE> &data)
{
    const CFilterRecord record(data);
    DWORD version = 0, merit = 0, pinCount = 0;
    if (!Check(record.Dword(0, version) && record.Dword(4, merit) && record.Dword(8, pinCount),
               "the filter record has its header"))
        return;
    Check(version == 2, "the record is a version 2 filter record", "version " + std::to_string(version));
    Check(merit == kFilterMerit, "the filter's merit is 0x600001", "merit " + HrText(static_cast<HRESULT>(merit)));
    std::vector<PinRecord> pins;
    // Both conditions guard the indexing below: ReadPins runs only for a count of two, and when it
    // succeeds pins[0] and pins[1] exist.
    if (!Check(pinCount == 2, "the record has two pins", std::to_string(pinCount) + " pins") ||
        !Check(ReadPins(record, pinCount, pins), "the pin records read back"))
        return;
    // With ZERO as 1, RENDERER as 2, MANY as 4 and OUTPUT as 8, the mask in the checks is 15: the
    // input pin must give 0 and the output pin 8. Other bits are ignored.
    constexpr DWORD kRenderedZeroMany = REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY;
    Check((pins[0].flags & (kRenderedZeroMany | REG_PINFLAG_B_OUTPUT)) == 0,
          "the first pin is an input, not rendered, neither zero nor many instances");
    Check(pins[0].types.size() == 1 && IsEqualGUID(pins[0].types[0].first, MEDIATYPE_Stream) &&
              IsEqualGUID(pins[0].types[0].second, GUID_NULL),
          "the input pin takes MEDIATYPE_Stream with any subtype");
    Check((pins[1].flags & (kRenderedZeroMany | REG_PINFLAG_B_OUTPUT)) == REG_PINFLAG_B_OUTPUT,
          "the second pin is an output, not rendered, neither zero nor many instances");
    Check(pins[1].types.empty(), "the output pin registers no media types");
}

void CheckRegistered(const std::wstring &modulePath)
{
    const std::wstring classKey = ClassKeyPath();
    std::wstring value;
    Check(ReadClassesString(classKey, nullptr, value) && value == kFilterName,
          "HKCR\\" + Narrow(classKey) + " is \"Corvane - Tessaline\"", "it is \"" + Narrow(value) + "\"");
    value.clear();
    // Windows paths ignore case, so the comparison does too. Otherwise MODULE_PATH must be spelled
    // as it was registered; a relative path does not match a full one.
    Check(ReadClassesString(classKey + L"\\InprocServer32", nullptr, value) &&
              _wcsicmp(value.c_str(), modulePath.c_str()) == 0,
          "InprocServer32 names the module", "it is \"" + Narrow(value) + "\"");
    value.clear();
    Check(ReadClassesString(classKey + L"\\InprocServer32", L"ThreadingModel", value) && value == L"Both",
          "InprocServer32 ThreadingModel is \"Both\"", "it is \"" + Narrow(value) + "\"");

    CComPtr<IFilterMapper2> mapper;
    if (!CheckSucceeded(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                         mapper.ppv()),
                        "filter mapper created"))
        return;

    HRESULT hr = E_FAIL;
    // Asked from merit 0x600001, Wine's mapper passes over the whole DirectShow
    // filters category (itself of merit 0x600000), so the search starts at
    // MERIT_NORMAL and the filter's own merit is read from its record.
    std::vector<MonikerEntry> entries = MatchInput(mapper, MEDIATYPE_Stream, GUID_NULL, MERIT_NORMAL, hr);
    CheckSucceeded(hr, "EnumMatchingFilters for a MEDIATYPE_Stream input from MERIT_NORMAL");
    const MonikerEntry *ours = FindOurs(entries);
    if (Check(ours != nullptr, "it finds the filter")) {
        Check(ours->name == kFilterName, "its friendly name is \"Corvane - Tessaline\"",
              "it is \"" + Narrow(ours->name) + "\"");
        if (Check(!ours->filterData.empty(), "its moniker carries the filter record"))
            CheckFilterData(ours->filterData);
    }
    // Reassigning entries invalidates what ours points to, so ours must not be read again before
    // the category search sets it anew.
    entries = MatchInput(mapper, MEDIATYPE_Stream, MEDIASUBTYPE_Avi, MERIT_NORMAL, hr);
    Check(SUCCEEDED(hr) && FindOurs(entries), "a MEDIATYPE_Stream input of another subtype finds it (any subtype)");
    // Starts from the lower MERIT_DO_NOT_USE, so that the filter's absence is due to its media
    // type and not to its merit.
    entries = MatchInput(mapper, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, MERIT_DO_NOT_USE, hr);
    Check(SUCCEEDED(hr) && !FindOurs(entries), "a PCM audio input does not find it");

    entries = CategoryEntries(hr);
    ours = FindOurs(entries);
    Check(SUCCEEDED(hr) && ours && ours->name == kFilterName,
          "listed in the DirectShow filters category as \"Corvane - Tessaline\"");
}

void CheckUnregistered()
{
    const std::wstring classKey = ClassKeyPath();
    // A registry subkey cannot outlive its parent, so this one check covers InprocServer32 as
    // well.
    Check(!ClassesKeyExists(classKey), "HKCR\\" + Narrow(classKey) + " is gone");

    CComPtr<IFilterMapper2> mapper;
    if (!CheckSucceeded(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                         mapper.ppv()),
                        "filter mapper created"))
        return;
    HRESULT hr = E_FAIL;
    // The low starting merit also turns up an entry left behind with a merit below MERIT_NORMAL.
    // hr is tested with the result because a failed search finds nothing either.
    std::vector<MonikerEntry> entries = MatchInput(mapper, MEDIATYPE_Stream, GUID_NULL, MERIT_DO_NOT_USE, hr);
    Check(SUCCEEDED(hr) && !FindOurs(entries), "EnumMatchingFilters for MEDIATYPE_Stream no longer finds it");
    entries = CategoryEntries(hr);
    Check(!FindOurs(entries), "no longer listed in the DirectShow filters category");
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_registration");
    // The argument counts are exact: a missing path, or an extra argument after "unregistered",
    // gives the usage text and exit code 2 before any check runs.
    const bool registered = argc == 3 && std::strcmp(argv[1], "registered") == 0;
    const bool unregistered = argc == 2 && std::strcmp(argv[1], "unregistered") == 0;
    if (!registered && !unregistered) {
        std::fprintf(stderr, "usage: tl_win_registration registered MODULE_PATH | unregistered\n");
        return 2;
    }
    // Declared here so that it outlives the interface pointers, which are locals of the check
    // functions.
    CComScope com;
    if (!CheckSucceeded(com.Result(), "COM initialised"))
        return Finish();
    if (registered)
        CheckRegistered(Widen(argv[2]));
    else
        CheckUnregistered();
    return Finish();
}
