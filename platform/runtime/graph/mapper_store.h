// The process-wide store behind every filter mapper object: one record per
// registered (category, instance) pair, in registration order. Records are
// immutable once stored, so snapshots share them with enumerators and
// monikers without copying.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/graph/filter_mapper_view.h"

#pragma GCC visibility push(hidden)
namespace tl::runtime {

using FilterRecordPtr = std::shared_ptr<const TlRegisteredFilter>;

class MapperStore {
public:
    static MapperStore &Instance();

    // Replaces a record with the same category and instance. Throws
    // std::bad_alloc when memory runs out.
    void Register(FilterRecordPtr record);
    // False when nothing is registered under that category and instance.
    bool Unregister(REFCLSID category, const std::wstring &instance);
    void CreateCategory(REFCLSID category, DWORD merit, const std::wstring &description);
    std::vector<FilterRecordPtr> Snapshot() const;
    void Clear();

private:
    struct Category {
        CLSID clsid;
        DWORD merit;
        std::wstring description;
    };

    mutable std::mutex m_lock;
    std::vector<FilterRecordPtr> m_records;
    std::vector<Category> m_categories;
};

// Instance keys compare as registry key names do: without regard to case.
bool SameInstance(const std::wstring &a, const std::wstring &b);

}  // namespace tl::runtime
#pragma GCC visibility pop
