// An in-memory registry behind HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE. Key and value names compare case-insensitively, folding
// ASCII letters to upper case as Windows orders them; subkeys enumerate in
// that order. One mutex guards the whole tree and the open-key table.
#include "platform/runtime/win32/registry_view.h"

#include <time.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tl::runtime {
namespace {

// Values of open-key handles; apart from the predefined roots and from kernel handles.
constexpr uintptr_t kFirstKeyHandle = 0x40000000;
constexpr uintptr_t kKeyHandleStep = 4;
constexpr WCHAR kSeparator = L'\\';
// FILETIME counts 100 ns units from 1601; Unix time starts 11644473600 s later.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

// Only a to z change, so names that differ in the case of an accented letter stay distinct. The
// result is used as a map key; the original spelling is kept in the key or value itself.
std::wstring Fold(const std::wstring &name)
{
    std::wstring folded(name);
    for (WCHAR &c : folded)
        if (c >= L'a' && c <= L'z')
            c = static_cast<WCHAR>(c - L'a' + L'A');
    return folded;
}

// One second after the Unix epoch gives 116444736000000000 + 10000000 = 116444736010000000, which
// is then split into its low and high 32 bits. Nanoseconds are cut to whole units, so 250 ns
// counts as 2.
FILETIME Now()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const uint64_t t = kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * kFileTimeUnitsPerSecond +
                       static_cast<uint64_t>(ts.tv_nsec) / 100u;
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// The data is kept as the raw bytes the caller passed; no terminator is added to strings.
struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A node of the tree. The parent's map owns it, and open handles share that ownership, so a key
// can outlive its removal from the tree. Its deleted flag then makes Resolve refuse it.
struct Key {
    std::wstring name;
    // Not an owner, and null only for the roots. It may dangle once a key is deleted, so it is to
    // be followed only for keys still in the tree.
    Key *parent = nullptr;
    bool deleted = false;
    FILETIME lastWrite{};
    std::map<std::wstring, std::shared_ptr<Key>> subkeys;  // by folded name
    std::map<std::wstring, Value> values;                  // by folded name
};

// Covers the whole subtree, so handles open on any descendant fail too. It walks the subkey maps,
// so it has to run before they are cleared.
void MarkDeleted(Key &key)
{
    key.deleted = true;
    for (auto &entry : key.subkeys)
        MarkDeleted(*entry.second);
}

// Path components, skipping empty ones (leading, trailing or doubled separators).
std::vector<std::wstring> SplitPath(LPCWSTR path)
{
    std::vector<std::wstring> parts;
    if (!path)
        return parts;
    std::wstring current;
    for (const WCHAR *p = path; *p; ++p) {
        if (*p == kSeparator) {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(*p);
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

// Holds the key tree and the table of open handles. The methods do not lock by themselves: a
// caller takes m_lock, turns a handle into a Key with Resolve or Root, and keeps the lock until it
// has finished with that key.
class Registry {
public:
    Registry()
    {
        // Each root is a separate tree; HKEY_CLASSES_ROOT is not a view of the other two. Root
        // handles work without being opened.
        for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            auto key = std::make_shared<Key>();
            key->lastWrite = Now();
            m_roots.emplace(reinterpret_cast<uintptr_t>(root), std::move(key));
        }
    }

    std::mutex m_lock;

    // The rest with m_lock held.

    // The key a handle names; ERROR_INVALID_HANDLE or ERROR_KEY_DELETED otherwise.
    LSTATUS Resolve(HKEY handle, std::shared_ptr<Key> *key)
    {
        const auto value = reinterpret_cast<uintptr_t>(handle);
        auto root = m_roots.find(value);
        if (root != m_roots.end()) {
            *key = root->second;
            return ERROR_SUCCESS;
        }
        auto open = m_open.find(value);
        if (open == m_open.end())
            return ERROR_INVALID_HANDLE;
        // The handle stays in the table after its key is deleted, so a caller can tell a deleted
        // key from a handle that was never valid or is already closed.
        if (open->second->deleted)
            return ERROR_KEY_DELETED;
        *key = open->second;
        return ERROR_SUCCESS;
    }

    bool IsRoot(const Key &key) const { return key.parent == nullptr; }

    // A null or empty path gives the starting key itself. A missing component gives null and
    // nothing is created.
    std::shared_ptr<Key> Find(const std::shared_ptr<Key> &from, LPCWSTR path)
    {
        std::shared_ptr<Key> key = from;
        for (const std::wstring &part : SplitPath(path)) {
            auto it = key->subkeys.find(Fold(part));
            if (it == key->subkeys.end())
                return nullptr;
            key = it->second;
        }
        return key;
    }

    // Walks the path and adds each missing component. *created is true when at least one was
    // added: for A\B with only A present, B is added and the result counts as new. Existing keys
    // keep their first spelling.
    std::shared_ptr<Key> Create(const std::shared_ptr<Key> &from, LPCWSTR path, bool *created)
    {
        *created = false;
        std::shared_ptr<Key> key = from;
        for (const std::wstring &part : SplitPath(path)) {
            std::shared_ptr<Key> &child = key->subkeys[Fold(part)];
            if (!child) {
                child = std::make_shared<Key>();
                child->name = part;
                child->parent = key.get();
                child->lastWrite = Now();
                // The parent's time changes only when it gains a subkey, not when the path merely
                // passes through it.
                key->lastWrite = child->lastWrite;
                *created = true;
            }
            key = child;
        }
        return key;
    }

    // Every call makes a new handle, even for a key that is already open, and each one is closed
    // separately. The first value is 0x40000004.
    HKEY Open(std::shared_ptr<Key> key)
    {
        m_next += kKeyHandleStep;
        m_open.emplace(m_next, std::move(key));
        return reinterpret_cast<HKEY>(m_next);
    }

    // Closing a root does nothing and succeeds. Closing does not look at the deleted flag, so
    // handles to deleted keys can still be released.
    LSTATUS Close(HKEY handle)
    {
        const auto value = reinterpret_cast<uintptr_t>(handle);
        if (m_roots.count(value))
            return ERROR_SUCCESS;
        return m_open.erase(value) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }

    // Removes a key with everything below it from its parent; the caller holds a reference to it.
    void Remove(Key &key)
    {
        // Must not be called for a root, which has no parent.
        Key *parent = key.parent;
        MarkDeleted(key);
        parent->subkeys.erase(Fold(key.name));
        parent->lastWrite = Now();
    }

    // The key itself stays, with its open handles valid; handles to anything below it report
    // ERROR_KEY_DELETED from now on.
    void Empty(Key &key)
    {
        for (auto &entry : key.subkeys)
            MarkDeleted(*entry.second);
        key.subkeys.clear();
        key.values.clear();
        key.lastWrite = Now();
    }

    // The roots survive. Handles to keys below them stay in the table and can only be closed.
    void Clear()
    {
        for (auto &root : m_roots)
            Empty(*root.second);
    }

    // Knows the predefined roots only; a handle from Open gives null here.
    std::shared_ptr<Key> Root(HKEY root)
    {
        auto it = m_roots.find(reinterpret_cast<uintptr_t>(root));
        return it == m_roots.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<uintptr_t, std::shared_ptr<Key>> m_roots;
    std::unordered_map<uintptr_t, std::shared_ptr<Key>> m_open;
    uintptr_t m_next = kFirstKeyHandle;
};

// Never destroyed: modules may still close keys while the process exits.
Registry &TheRegistry()
{
    static Registry *registry = new Registry;
    return *registry;
}

// Null and the empty string name the same value, the key's default one.
std::wstring ValueName(LPCWSTR name) { return name ? Fold(name) : std::wstring(); }

// The result points into the key's map, so it is valid only while the registry stays locked and
// the value is not removed.
const Value *FindValue(const Key &key, LPCWSTR name)
{
    auto it = key.values.find(ValueName(name));
    return it == key.values.end() ? nullptr : &it->second;
}

// Runs work(registry, key) on the key a handle names, with the registry locked.
// A bad handle returns its status without running it; running out of memory
// returns ERROR_NOT_ENOUGH_MEMORY.
template <typename Work>
LSTATUS WithKey(HKEY handle, Work &&work)
{
    try {
        Registry &registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.m_lock);
        // This reference keeps the key alive through the work, even if the work removes it from
        // the tree.
        std::shared_ptr<Key> key;
        // ERROR_SUCCESS is zero, so only a failure takes this branch.
        if (LSTATUS status = registry.Resolve(handle, &key))
            return status;
        return work(registry, key);
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace
}  // namespace tl::runtime

using namespace tl::runtime;

// The unnamed parameters are ignored: class, options, access rights and security have no effect.
// An empty subKey opens another handle to the key itself.
EXTERN_C LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                                        PHKEY result, LPDWORD disposition)
{
    if (!result || !subKey)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return WithKey(key, [&](Registry &registry, const std::shared_ptr<Key> &parent) -> LSTATUS {
        bool created = false;
        std::shared_ptr<Key> target = registry.Create(parent, subKey, &created);
        *result = registry.Open(std::move(target));
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

EXTERN_C LSTATUS WINAPI RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    // As on Windows: no subkey gives back the handle passed in.
    if (!subKey || !*subKey) {
        // The handle is still checked, so a bad one fails. No new table entry is made, so one
        // RegCloseKey ends the use of both copies.
        return WithKey(key, [&](Registry &, const std::shared_ptr<Key> &) -> LSTATUS {
            *result = key;
            return ERROR_SUCCESS;
        });
    }
    return RegCreateKeyExW(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

// A null or empty subKey gives a second handle to the same key. The requested access is ignored.
EXTERN_C LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return WithKey(key, [&](Registry &registry, const std::shared_ptr<Key> &parent) -> LSTATUS {
        std::shared_ptr<Key> target = registry.Find(parent, subKey);
        if (!target)
            return ERROR_FILE_NOT_FOUND;
        *result = registry.Open(std::move(target));
        return ERROR_SUCCESS;
    });
}

EXTERN_C LSTATUS WINAPI RegCloseKey(HKEY key)
{
    // Does not go through WithKey, whose Resolve would refuse a deleted key and leave its handle
    // impossible to close.
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.m_lock);
    return registry.Close(key);
}

// Replaces the whole value, including its type and the spelling of its name. The size is in bytes,
// and null data is accepted only with a size of 0.
EXTERN_C LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    return WithKey(key, [&](Registry &, const std::shared_ptr<Key> &target) -> LSTATUS {
        Value value;
        value.name = valueName ? valueName : L"";
        value.type = type;
        value.data.assign(data, data + size);
        target->values[ValueName(valueName)] = std::move(value);
        target->lastWrite = Now();
        return ERROR_SUCCESS;
    });
}

// Supports asking for the size first: with null data, *size receives the bytes needed and the call
// succeeds.
EXTERN_C LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    return WithKey(key, [&](Registry &, const std::shared_ptr<Key> &target) -> LSTATUS {
        const Value *value = FindValue(*target, valueName);
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        if (type)
            *type = value->type;
        if (!size)
            return ERROR_SUCCESS;
        const auto needed = static_cast<DWORD>(value->data.size());
        if (data) {
            // For a value of 10 bytes and a buffer of 4, *size becomes 10 and nothing is copied,
            // though the type has already been reported.
            if (*size < needed) {
                *size = needed;
                return ERROR_MORE_DATA;
            }
            if (needed)
                std::memcpy(data, value->data.data(), needed);
        }
        *size = needed;
        return ERROR_SUCCESS;
    });
}

EXTERN_C LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    return WithKey(key, [&](Registry &, const std::shared_ptr<Key> &target) -> LSTATUS {
        if (!target->values.erase(ValueName(valueName)))
            return ERROR_FILE_NOT_FOUND;
        target->lastWrite = Now();
        return ERROR_SUCCESS;
    });
}

// Deletes only the last component of the path. An empty subKey names the key itself, which can be
// deleted if it has no subkeys and is not a root; its open handles then report ERROR_KEY_DELETED.
EXTERN_C LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return WithKey(key, [&](Registry &registry, const std::shared_ptr<Key> &parent) -> LSTATUS {
        std::shared_ptr<Key> target = registry.Find(parent, subKey);
        if (!target)
            return ERROR_FILE_NOT_FOUND;
        // Like Windows: a key with subkeys, or a root, cannot be deleted this way.
        if (registry.IsRoot(*target) || !target->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        registry.Remove(*target);
        return ERROR_SUCCESS;
    });
}

EXTERN_C LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    return WithKey(key, [&](Registry &registry, const std::shared_ptr<Key> &parent) -> LSTATUS {
        // No subkey: the key stays and loses its values and subkeys.
        if (!subKey || !*subKey) {
            registry.Empty(*parent);
            return ERROR_SUCCESS;
        }
        std::shared_ptr<Key> target = registry.Find(parent, subKey);
        if (!target)
            return ERROR_FILE_NOT_FOUND;
        // A path made only of separators passes the check above and resolves to the starting key,
        // which may be a root. A root has no parent to be removed from, so it is emptied instead.
        if (registry.IsRoot(*target))
            registry.Empty(*target);
        else
            registry.Remove(*target);
        return ERROR_SUCCESS;
    });
}

// The index counts subkeys in folded-name order at the time of the call. Adding or deleting a
// subkey between calls shifts later indexes, so a loop that deletes as it goes should keep asking
// for index 0.
EXTERN_C LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPWSTR keyClass,
                                      LPDWORD classLength, FILETIME *lastWrite)
{
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    return WithKey(key, [&](Registry &, const std::shared_ptr<Key> &target) -> LSTATUS {
        if (index >= target->subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        auto it = target->subkeys.begin();
        std::advance(it, index);
        const Key &child = *it->second;
        // On input *nameLength includes room for the terminator, on output it does not: a name of
        // 5 characters needs 6 and reports 5. When the buffer is too small, *nameLength is left
        // unchanged.
        if (child.name.size() >= *nameLength)
            return ERROR_MORE_DATA;
        child.name.copy(name, child.name.size());
        name[child.name.size()] = L'\0';
        *nameLength = static_cast<DWORD>(child.name.size());
        // Key classes are not stored, so an empty one is reported.
        if (keyClass && classLength && *classLength > 0)
            keyClass[0] = L'\0';
        if (classLength)
            *classLength = 0;
        if (lastWrite)
            *lastWrite = child.lastWrite;
        return ERROR_SUCCESS;
    });
}

namespace {

// Needs the registry lock held by the caller. A null path gives the root itself, and an unknown
// root gives null.
std::shared_ptr<Key> FindForView(Registry &registry, HKEY root, LPCWSTR path)
{
    std::shared_ptr<Key> top = registry.Root(root);
    return top ? registry.Find(top, path) : nullptr;
}

}  // namespace

bool TlRegistryKeyExists(LPCWSTR path, HKEY root)
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.m_lock);
    return FindForView(registry, root, path) != nullptr;
}

// The data is copied out under the lock, so the caller's copy is not affected by later changes.
// When the key or value is missing, the outputs are left untouched.
bool TlRegistryGetValue(LPCWSTR path, LPCWSTR value, DWORD *type, std::vector<BYTE> *data, HKEY root)
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.m_lock);
    std::shared_ptr<Key> key = FindForView(registry, root, path);
    const Value *found = key ? FindValue(*key, value) : nullptr;
    if (!found)
        return false;
    if (type)
        *type = found->type;
    if (data)
        *data = found->data;
    return true;
}

bool TlRegistryGetString(LPCWSTR path, LPCWSTR value, std::wstring *out, HKEY root)
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // TlRegistryGetValue takes the lock itself, so it must not be held here: the mutex is not
    // recursive.
    if (!TlRegistryGetValue(path, value, &type, &data, root) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // Whole characters only; leftover bytes at the end are dropped.
    std::wstring text(data.size() / sizeof(WCHAR), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    // The text ends at the first null character, and data stored without one is used in full.
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    if (out)
        *out = std::move(text);
    return true;
}

// Names come in folded order with their original spelling. A missing key gives an empty list, just
// like a key without subkeys.
std::vector<std::wstring> TlRegistrySubkeyNames(LPCWSTR path, HKEY root)
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.m_lock);
    std::vector<std::wstring> names;
    if (std::shared_ptr<Key> key = FindForView(registry, root, path))
        for (const auto &entry : key->subkeys)
            names.push_back(entry.second->name);
    return names;
}

// Values set directly on the roots are removed too.
void TlRegistryClear()
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.m_lock);
    registry.Clear();
}
