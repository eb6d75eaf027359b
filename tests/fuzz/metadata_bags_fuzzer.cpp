// Fuzzes the property, resource and chapter bags with a sequence of calls the
// input chooses, through their COM faces, against a plain model of what each
// bag must then hold: properties in insertion order with unique keys (a
// replaced value keeps its place), resources in order, chapters with their
// creation numbers. After every call the bag's store must equal the model,
// and every answer handed out (texts, blocks, counts, the chapter found for a
// time) must agree with it. Handed-out memory is freed as a host frees it,
// so LeakSanitizer sees every leak.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/sdk.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/metadata/test_bags.h"

namespace {

// Upper bound on the calls one input can make. The loop in LLVMFuzzerTestOneInput ends sooner when
// the input's bytes run out.
constexpr int kMaxCalls = 64;
// Counted in input bytes. Text turns a byte into one character or drops it, so a text never has
// more than 12 characters.
constexpr size_t kMaxText = 12;
constexpr size_t kMaxData = 64;

// Texts over a small alphabet, so that keys meet again; now and then a code
// point far from ASCII or an empty text.
std::wstring Text(FuzzedDataProvider &provider)
{
    // The provider may end the string early, and it gives an empty one once the input is used up,
    // so callers must cope with empty keys, names and values.
    const std::string bytes = provider.ConsumeRandomLengthString(kMaxText);
    std::wstring text;
    for (unsigned char byte : bytes) {
        if (byte == 0)
            continue;  // the bags take null-terminated texts
        // Byte 0xf3 becomes code point 0x1f603. Lower bytes fold onto four letters, so 0x41 (65,
        // remainder 1) becomes 'b'.
        if (byte >= 0xf0)
            text.push_back(static_cast<wchar_t>(0x1f600 + (byte & 0xf)));
        else
            text.push_back(static_cast<wchar_t>('a' + byte % 4));
    }
    return text;
}

// A default-constructed entry is what AppendResource must store when every text is null and there
// is no data. ResourceCall relies on this: it adds such an entry and then overwrites only the
// fields the call supplied.
struct ModelResource {
    std::wstring name;
    std::wstring description;
    // Must match the type the bag gives a resource appended without one, because CheckStores
    // compares the two.
    std::wstring mime = L"application/octet-stream";
    std::vector<BYTE> data;
    DWORD_PTR tag = 0;
};

// The expected contents of the three bags. Properties are a vector of pairs and not a map because
// their insertion order is compared as well.
struct Model {
    std::vector<std::pair<std::wstring, std::wstring>> properties;
    std::vector<ModelResource> resources;
    std::vector<ChapterEntry> chapters;
};

// A null BSTR fails even when the expected text is empty. SysStringLen gives 0 for null, so
// without the first test a missing answer would pass for an empty text.
bool SameBstr(BSTR text, const std::wstring &expected)
{
    return text && SysStringLen(text) == expected.size() && std::wstring(text, SysStringLen(text)) == expected;
}

// Reads the stores through the concrete class and not the COM calls being fuzzed, so an error in a
// getter cannot hide one in the store. Sizes are required equal before the loops index both sides.
void CheckStores(CTestBags *bags, const Model &model)
{
    FUZZ_REQUIRE(bags->Properties() == model.properties);
    const std::vector<CDSMResource> &resources = bags->Resources();
    FUZZ_REQUIRE(resources.size() == model.resources.size());
    for (size_t i = 0; i < resources.size(); ++i) {
        const ModelResource &m = model.resources[i];
        FUZZ_REQUIRE(resources[i].name == m.name && resources[i].description == m.description &&
                     resources[i].mime == m.mime && resources[i].data == m.data && resources[i].tag == m.tag);
    }
    const std::vector<ChapterEntry> &chapters = bags->Chapters();
    FUZZ_REQUIRE(chapters.size() == model.chapters.size());
    for (size_t i = 0; i < chapters.size(); ++i) {
        // Comparing creation numbers tells apart chapters with equal time and name, so a wrong
        // order among such twins is noticed too.
        FUZZ_REQUIRE(chapters[i].order == model.chapters[i].order && chapters[i].rt == model.chapters[i].rt &&
                     chapters[i].name == model.chapters[i].name);
    }
}

// The order a sorted chapter bag must have: by start time, then by creation number. With equal
// times, number 2 comes before number 7. As the numbers are distinct, no two chapters tie and only
// one sorted order is possible.
bool ChapterLess(const ChapterEntry &a, const ChapterEntry &b)
{
    return a.rt != b.rt ? a.rt < b.rt : a.order < b.order;
}

// Makes one property call and applies its expected effect to the model. The key is looked up
// before the call, so the iterator describes the state the answer must reflect. Adding or erasing
// a pair can invalidate it, so each branch changes the model last.
void PropertyCall(FuzzedDataProvider &provider, CTestBags *bags, Model &model)
{
    // Both pointers lead to the same object, so a value written through one face must be readable
    // through the other.
    IDSMPropertyBag *bag = bags;
    IPropertyBag *simple = bags;
    const std::wstring key = Text(provider);
    auto found = std::find_if(model.properties.begin(), model.properties.end(),
                              [&key](const auto &pair) { return pair.first == key; });
    switch (provider.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: {
        const std::wstring value = Text(provider);
        FUZZ_REQUIRE(bag->SetPropertyText(key.c_str(), value.c_str()) == S_OK);
        if (found != model.properties.end())
            found->second = value;
        else
            model.properties.emplace_back(key, value);
        break;
    }
    case 1: {
        // Through IPropertyBag: only a text value is taken.
        VARIANT value;
        VariantInit(&value);
        const bool asText = provider.ConsumeBool();
        const std::wstring text = Text(provider);
        if (asText) {
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocString(text.c_str());
            FUZZ_REQUIRE(value.bstrVal != nullptr);
        } else {
            value.vt = VT_I4;
            value.lVal = provider.ConsumeIntegral<int32_t>();
        }
        const HRESULT hr = simple->Write(key.c_str(), &value);
        // A refused number must also leave the store as it was. The model is not touched in that
        // case, and CheckStores then compares the two.
        FUZZ_REQUIRE(asText ? hr == S_OK : hr == E_INVALIDARG);
        if (asText) {
            if (found != model.properties.end())
                found->second = text;
            else
                model.properties.emplace_back(key, text);
        }
        // Frees the string while the bag still holds the property. The bag needs its own copy, or
        // the next CheckStores would read freed memory.
        VariantClear(&value);
        break;
    }
    case 2: {
        BSTR value = nullptr;
        const HRESULT hr = bag->GetPropertyText(key.c_str(), &value);
        if (found == model.properties.end()) {
            FUZZ_REQUIRE(hr == E_FAIL);
        } else {
            // An empty stored value is a success with an empty string here, unlike Read in the
            // next case.
            FUZZ_REQUIRE(hr == S_OK && SameBstr(value, found->second));
        }
        // Also runs after a failed lookup, when the pointer is still null. SysFreeString accepts
        // null.
        SysFreeString(value);
        break;
    }
    case 3: {
        VARIANT value;
        VariantInit(&value);
        const HRESULT hr = simple->Read(key.c_str(), &value, nullptr);
        // This face reads an empty value as none.
        if (found == model.properties.end() || found->second.empty())
            FUZZ_REQUIRE(hr == E_FAIL);
        else
            FUZZ_REQUIRE(hr == S_OK && value.vt == VT_BSTR && SameBstr(value.bstrVal, found->second));
        VariantClear(&value);
        break;
    }
    case 4: {
        const HRESULT hr = bag->RemoveProperty(key.c_str());
        FUZZ_REQUIRE(hr == (found != model.properties.end() ? S_OK : S_FALSE));
        if (found != model.properties.end())
            model.properties.erase(found);
        break;
    }
    case 5:
        FUZZ_REQUIRE(bag->RemoveAllProperties() == S_OK);
        model.properties.clear();
        break;
    case 6: {
        // IPropertyBag2: the names of a range, which may run past the end.
        ULONG count = 0;
        FUZZ_REQUIRE(bag->CountProperties(&count) == S_OK && count == model.properties.size());
        const ULONG first = provider.ConsumeIntegralInRange<ULONG>(0, count + 2);
        const ULONG wanted = provider.ConsumeIntegralInRange<ULONG>(0, 4);
        std::vector<PROPBAG2> infos(wanted + 1);  // never an empty, null array
        ULONG filled = 0;
        FUZZ_REQUIRE(bag->GetPropertyInfo(first, wanted, infos.data(), &filled) == S_OK);
        // With 3 properties, first 2 and wanted 4, one name is filled in. With first 5 none is:
        // the comparison comes before the subtraction because 3 - 5 would wrap to a huge unsigned
        // count.
        FUZZ_REQUIRE(filled == std::min<ULONG>(wanted, count > first ? count - first : 0));
        for (ULONG i = 0; i < filled; ++i) {
            // Each name is the caller's to free, and only the filled entries hold one.
            FUZZ_REQUIRE(infos[i].pstrName && model.properties[first + i].first == infos[i].pstrName);
            CoTaskMemFree(infos[i].pstrName);
        }
        break;
    }
    }
}

void ResourceCall(FuzzedDataProvider &provider, CTestBags *bags, Model &model)
{
    IDSMResourceBag *bag = bags;
    const DWORD size = static_cast<DWORD>(model.resources.size());
    // Reaches two past the last valid index, so the refusal of a bad index is tested even on an
    // empty bag, where 0 and 1 are both out of range.
    const DWORD index = provider.ConsumeIntegralInRange<DWORD>(0, size + 1);
    switch (provider.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
    case 1: {
        const bool append = provider.ConsumeBool();
        // Null texts keep what a resource has (a new one: empty texts and the default MIME type).
        const bool hasName = provider.ConsumeBool();
        const bool hasDesc = provider.ConsumeBool();
        const bool hasMime = provider.ConsumeBool();
        const std::wstring name = Text(provider);
        const std::wstring description = Text(provider);
        const std::wstring mime = Text(provider);
        const size_t dataSize = provider.ConsumeIntegralInRange<size_t>(0, kMaxData);
        // May return fewer bytes than asked for when the input is nearly used up, which is why the
        // length passed on comes from the vector and not from dataSize.
        const std::vector<BYTE> data = provider.ConsumeBytes<BYTE>(dataSize);
        // A null block with a length keeps the old bytes.
        const bool nullData = provider.ConsumeBool();
        const DWORD length = nullData ? provider.ConsumeIntegralInRange<DWORD>(0, 3) : static_cast<DWORD>(data.size());
        const DWORD_PTR tag = provider.ConsumeIntegralInRange<DWORD_PTR>(0, 3);
        const HRESULT hr =
            append
                ? bag->AppendResource(hasName ? name.c_str() : nullptr, hasDesc ? description.c_str() : nullptr,
                                      hasMime ? mime.c_str() : nullptr, nullData ? nullptr : data.data(), length, tag)
                : bag->SetResource(index, hasName ? name.c_str() : nullptr, hasDesc ? description.c_str() : nullptr,
                                   hasMime ? mime.c_str() : nullptr, nullData ? nullptr : data.data(), length, tag);
        // A refused SetResource must change nothing, so the model is left alone and CheckStores
        // verifies the rest.
        if (!append && index >= size) {
            FUZZ_REQUIRE(hr == E_INVALIDARG);
            break;
        }
        FUZZ_REQUIRE(hr == S_OK);
        if (append)
            model.resources.emplace_back();
        // Taken after emplace_back, which may move the entries and would leave an earlier
        // reference dangling.
        ModelResource &resource = append ? model.resources.back() : model.resources[index];
        if (hasName)
            resource.name = name;
        if (hasDesc)
            resource.description = description;
        if (hasMime)
            resource.mime = mime;
        // Three outcomes: a given block replaces the data, null with length 0 empties it, and null
        // with length 1 to 3 leaves it alone.
        if (!nullData)
            resource.data = data;
        else if (length == 0)
            resource.data.clear();
        // Unlike the texts and the data, the tag has no "keep" form and is replaced by each
        // successful call.
        resource.tag = tag;
        break;
    }
    case 2: {
        BSTR name = nullptr;
        BSTR description = nullptr;
        BSTR mime = nullptr;
        BYTE *data = nullptr;
        DWORD length = 0;
        DWORD_PTR tag = 0;
        const HRESULT hr = bag->GetResource(index, &name, &description, &mime, &data, &length, &tag);
        if (index >= size) {
            FUZZ_REQUIRE(hr == E_INVALIDARG && !name && !data);
        } else {
            const ModelResource &m = model.resources[index];
            FUZZ_REQUIRE(hr == S_OK && SameBstr(name, m.name) && SameBstr(description, m.description) &&
                         SameBstr(mime, m.mime) && length == m.data.size() && tag == m.tag);
            // Empty data must come back as a null pointer. Otherwise the length was already found
            // equal above, so memcmp stays within the returned block.
            FUZZ_REQUIRE(m.data.empty() ? data == nullptr : std::memcmp(data, m.data.data(), m.data.size()) == 0);
        }
        SysFreeString(name);
        SysFreeString(description);
        SysFreeString(mime);
        CoTaskMemFree(data);
        FUZZ_REQUIRE(bag->GetResourceCount() == model.resources.size());
        break;
    }
    case 3: {
        const HRESULT hr = bag->RemoveResource(index);
        FUZZ_REQUIRE(hr == (index < size ? S_OK : E_INVALIDARG));
        if (index < size)
            model.resources.erase(model.resources.begin() + index);
        break;
    }
    case 4: {
        const DWORD_PTR tag = provider.ConsumeIntegralInRange<DWORD_PTR>(0, 3);
        // Success is expected even when no resource carries the tag. From tags 2, 0, 2, removing
        // tag 2 leaves the middle one, and removing tag 0 leaves none.
        FUZZ_REQUIRE(bag->RemoveResources(tag) == S_OK);
        // Tag 0 stands for every resource.
        model.resources.erase(std::remove_if(model.resources.begin(), model.resources.end(),
                                             [tag](const ModelResource &r) { return tag == 0 || r.tag == tag; }),
                              model.resources.end());
        break;
    }
    }
}

REFERENCE_TIME Time(FuzzedDataProvider &provider)
{
    // Mostly a few nearby times, so that equal start times meet; now and then any value.
    if (provider.ConsumeBool())
        return provider.ConsumeIntegral<int64_t>();
    // Only eight values, two of them negative, so a few chapters are enough to produce equal start
    // times.
    return provider.ConsumeIntegralInRange<int64_t>(-2, 5);
}

// The sorted flag belongs to the caller and lasts across calls. It mirrors whether the bag must
// regard its chapters as sorted, which decides the answer expected from SortChapters.
void ChapterCall(FuzzedDataProvider &provider, CTestBags *bags, Model &model, bool &sorted)
{
    IDSMChapterBag *bag = bags;
    const DWORD size = static_cast<DWORD>(model.chapters.size());
    const DWORD index = provider.ConsumeIntegralInRange<DWORD>(0, size + 1);
    switch (provider.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: {
        const REFERENCE_TIME rt = Time(provider);
        const std::wstring name = Text(provider);
        const bool hasName = provider.ConsumeBool();
        FUZZ_REQUIRE(bag->AppendChapter(rt, hasName ? name.c_str() : nullptr) == S_OK);
        // The creation number is the bag's own (shared by every bag); it must grow.
        const LONG order = bags->Chapters().back().order;
        for (const ChapterEntry &chapter : model.chapters)
            FUZZ_REQUIRE(chapter.order != order);
        model.chapters.push_back(ChapterEntry{order, rt, hasName ? name : std::wstring()});
        sorted = false;
        break;
    }
    case 1: {
        const REFERENCE_TIME rt = Time(provider);
        const std::wstring name = Text(provider);
        const bool hasName = provider.ConsumeBool();
        const HRESULT hr = bag->SetChapter(index, rt, hasName ? name.c_str() : nullptr);
        FUZZ_REQUIRE(hr == (index < size ? S_OK : E_INVALIDARG));
        if (index < size) {
            // The time is always replaced, while a null name keeps the old one. The creation
            // number stays, and with it the chapter's rank among equal times.
            model.chapters[index].rt = rt;
            if (hasName)
                model.chapters[index].name = name;
            sorted = false;
        }
        break;
    }
    case 2: {
        REFERENCE_TIME rt = -1;
        BSTR name = nullptr;
        const HRESULT hr = bag->GetChapter(index, &rt, &name);
        if (index < size)
            FUZZ_REQUIRE(hr == S_OK && rt == model.chapters[index].rt && SameBstr(name, model.chapters[index].name));
        else
            FUZZ_REQUIRE(hr == E_INVALIDARG && name == nullptr);
        SysFreeString(name);
        FUZZ_REQUIRE(bag->GetChapterCount() == model.chapters.size());
        break;
    }
    case 3: {
        // Removing one chapter cannot disturb the order of the others, so the sorted flag keeps
        // its value.
        const HRESULT hr = bag->RemoveChapter(index);
        FUZZ_REQUIRE(hr == (index < size ? S_OK : E_INVALIDARG));
        if (index < size)
            model.chapters.erase(model.chapters.begin() + index);
        break;
    }
    case 4:
        FUZZ_REQUIRE(bag->RemoveAllChapters() == S_OK);
        model.chapters.clear();
        sorted = false;
        break;
    case 5: {
        const HRESULT hr = bag->SortChapters();
        // A second sort with no append, change or clearing in between must answer S_FALSE. The
        // flag starts out false, so the first sort of an empty bag must still answer S_OK.
        FUZZ_REQUIRE(sorted ? hr == S_FALSE : hr == S_OK);
        std::stable_sort(model.chapters.begin(), model.chapters.end(), ChapterLess);
        sorted = true;
        break;
    }
    case 6: {
        // The chapter containing a time: one that starts at or before it, and
        // none only when no chapter starts that early.
        const REFERENCE_TIME target = Time(provider);
        // Passed in as the time to look for and overwritten with the found chapter's start, so
        // target keeps the original for the checks.
        REFERENCE_TIME rt = target;
        BSTR name = nullptr;
        const LONG found = bag->FindChapter(&rt, &name);
        // FindChapter is expected to leave the bag itself sorted. The model follows, or
        // CheckStores would find the orders different, and a SortChapters right after must answer
        // S_FALSE.
        std::stable_sort(model.chapters.begin(), model.chapters.end(), ChapterLess);
        sorted = true;
        if (found < 0) {
            FUZZ_REQUIRE(rt == target && name == nullptr);
            // The model is sorted by now, so its first chapter is the earliest, and one comparison
            // proves that none starts in time.
            FUZZ_REQUIRE(model.chapters.empty() || model.chapters.front().rt > target);
        } else {
            FUZZ_REQUIRE(static_cast<size_t>(found) < model.chapters.size());
            // For starts 0, 3, 3, 8 and time 5, index 2 passes because the next start, 8, is
            // later. Index 1 passes because its successor has the same start. Index 0 fails: the
            // next start, 3, is neither later than 5 nor equal to 0.
            const ChapterEntry &chapter = model.chapters[static_cast<size_t>(found)];
            FUZZ_REQUIRE(chapter.rt <= target && rt == chapter.rt && SameBstr(name, chapter.name));
            // No later chapter starts at or before the time, except one at the same start.
            if (static_cast<size_t>(found) + 1 < model.chapters.size())
                FUZZ_REQUIRE(model.chapters[static_cast<size_t>(found) + 1].rt > target ||
                             model.chapters[static_cast<size_t>(found) + 1].rt == chapter.rt);
        }
        SysFreeString(name);
        break;
    }
    }
}

}  // namespace

// Each input starts with a new bag and an empty model, so a failure can be reproduced from its
// bytes alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    CComPtr<IDSMPropertyBag> holder;
    auto *bags = new CTestBags();
    // The holder keeps the reference taken here and releases it on return. The raw pointer used
    // for the calls relies on that reference.
    FUZZ_REQUIRE(SUCCEEDED(bags->QueryInterface(IID_IDSMPropertyBag, holder.ppv())));
    Model model;
    bool sorted = false;
    // Once the bytes are gone, the provider would return only minimum values and repeat the same
    // call. A call that runs out midway still completes with such values.
    for (int call = 0; call < kMaxCalls && provider.remaining_bytes() > 0; ++call) {
        switch (provider.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            PropertyCall(provider, bags, model);
            break;
        case 1:
            ResourceCall(provider, bags, model);
            break;
        case 2:
            ChapterCall(provider, bags, model, sorted);
            break;
        }
        // Runs after reads and refused calls too, so a call that should change nothing is caught
        // if it does.
        CheckStores(bags, model);
    }
    return 0;
}
