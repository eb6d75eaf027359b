/*
 * Keeps filter registrations in a mutex-guarded vector and answers lookups from copies of it.
 * Registration goes through MapperStore, which replaces a matching entry in place; the TlMapper
 * functions at the end take a snapshot and search it without holding the lock. Because the records
 * are shared and const, a snapshot stays usable after another thread replaces, removes or clears
 * entries.
 */
#include "platform/runtime/graph/mapper_store.h"

#include <algorithm>
#include <cwctype>

namespace tl::runtime {

bool SameInstance(const std::wstring &a, const std::wstring &b)
{
    // The size test must come first, since this form of std::equal reads as many characters from b
    // as a has. "{AB}" and "{ab}" match; "{AB}" and "{ab}x" already differ in size.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

// Never destroyed: modules may unregister while the process exits.
MapperStore &MapperStore::Instance()
{
    static MapperStore *store = new MapperStore;
    return *store;
}

void MapperStore::Register(FilterRecordPtr record)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Replacing in place keeps the entry's position, and position decides which record
    // TlMapperFind returns.
    for (FilterRecordPtr &existing : m_records) {
        if (existing->category == record->category && SameInstance(existing->instance, record->instance)) {
            existing = std::move(record);
            return;
        }
    }
    m_records.push_back(std::move(record));
}

bool MapperStore::Unregister(REFCLSID category, const std::wstring &instance)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](const FilterRecordPtr &r) {
        return r->category == category && SameInstance(r->instance, instance);
    });
    if (it == m_records.end())
        return false;
    m_records.erase(it);
    return true;
}

void MapperStore::CreateCategory(REFCLSID category, DWORD merit, const std::wstring &description)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (Category &c : m_categories) {
        if (c.clsid == category) {
            c.merit = merit;
            c.description = description;
            return;
        }
    }
    m_categories.push_back(Category{category, merit, description});
}

std::vector<FilterRecordPtr> MapperStore::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
}

void MapperStore::Clear()
{
    // Declared before the lock, so it is destroyed after it: the store's references are dropped
    // once the mutex is free again.
    std::vector<FilterRecordPtr> records;
    std::lock_guard<std::mutex> lock(m_lock);
    records.swap(m_records);
    m_categories.clear();
}

}  // namespace tl::runtime

using namespace tl::runtime;

bool TlMapperFind(REFCLSID filter, TlRegisteredFilter *out)
{
    // A filter can be registered under several categories or instances; the earliest entry wins.
    for (const FilterRecordPtr &r : MapperStore::Instance().Snapshot()) {
        if (r->clsid == filter) {
            if (out)
                *out = *r;
            return true;
        }
    }
    return false;
}

bool TlMapperFindIn(REFCLSID category, REFCLSID filter, TlRegisteredFilter *out)
{
    for (const FilterRecordPtr &r : MapperStore::Instance().Snapshot()) {
        if (r->category == category && r->clsid == filter) {
            if (out)
                *out = *r;
            return true;
        }
    }
    return false;
}

std::vector<TlRegisteredFilter> TlMapperList()
{
    std::vector<TlRegisteredFilter> list;
    for (const FilterRecordPtr &r : MapperStore::Instance().Snapshot())
        list.push_back(*r);
    return list;
}

void TlMapperClear() { MapperStore::Instance().Clear(); }
