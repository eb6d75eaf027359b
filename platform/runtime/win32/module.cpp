// Modules: an HMODULE is the lowest mapped address of a loaded object, as an
// HMODULE is the image base on Windows. Every lookup walks the loader's list
// (dl_iterate_phdr), so a stale or made-up HMODULE fails instead of being
// dereferenced. References are taken and dropped through dlopen/dlclose.
//
// Every function here calls the loader under one lock of ours, the loader
// lock of this platform: like the Windows one, it is held while a module's
// initialisers and finalisers run, which may call back in on the same thread.
// glibc orders its list changes against walks of the list itself, but through
// locks ThreadSanitizer cannot see; under ours each walk visibly follows the
// loads and unloads made here, and each call sees the loader unchanged by our
// other calls from its lookup to its dlopen or dlclose. Modules built on this
// platform are therefore loaded and unloaded through LoadLibraryW and
// FreeLibrary: a plain dlopen of one, whose initialisers call in here, takes
// glibc's lock before ours, the reverse order, and can deadlock against a
// LoadLibraryW on another thread.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessaline/platform/win32.h"
#include "platform/runtime/win32/wide_text.h"

namespace tl::runtime {
namespace {

// The main program has an empty loader name, so its path is read from this link instead.
constexpr char kSelfExe[] = "/proc/self/exe";
// Ordinals are passed as small integers in place of a procedure name.
constexpr uintptr_t kOrdinalLimit = 0x10000;

using LoaderGuard = std::lock_guard<std::recursive_mutex>;

// Never destroyed: modules may be unloaded while the process exits.
std::recursive_mutex &LoaderLock()
{
    static std::recursive_mutex *lock = new std::recursive_mutex;
    return *lock;
}

// One mapped range of a module; begin is inside it, end is the first address after it.
struct Segment {
    uintptr_t begin;
    uintptr_t end;
};

// A copy of what the loader reported, valid after the walk has ended. The Find functions return
// pointers into the vector of these, so that vector must outlive their results.
struct ModuleInfo {
    uintptr_t base = 0;
    bool isMain = false;
    std::string loaderName;  // the name the loader knows it by; empty for the main program
    std::vector<Segment> segments;

    HMODULE Handle() const { return reinterpret_cast<HMODULE>(base); }
};

// Called by dl_iterate_phdr once per loaded object; returning 0 keeps the walk going.
int CollectModule(dl_phdr_info *info, size_t, void *data)
{
    auto &modules = *static_cast<std::vector<ModuleInfo> *>(data);
    ModuleInfo module;
    module.isMain = modules.empty();  // the loader lists the main program first
    module.loaderName = info->dlpi_name ? info->dlpi_name : "";
    // Starts at the highest value so that the first PT_LOAD segment replaces it. Segments at
    // offsets 0x2000 and 0x1000 from dlpi_addr give a base of dlpi_addr + 0x1000.
    module.base = UINTPTR_MAX;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        module.segments.push_back({begin, begin + ph.p_memsz});
        if (begin < module.base)
            module.base = begin;
    }
    // An object with no loadable segment has no base address to serve as its HMODULE, so it is
    // left out.
    if (!module.segments.empty())
        modules.push_back(std::move(module));
    return 0;
}

// A new snapshot on each call; loads and unloads that happen later do not show in it.
std::vector<ModuleInfo> ListModules()
{
    std::vector<ModuleInfo> modules;
    dl_iterate_phdr(CollectModule, &modules);
    return modules;
}

// Only the exact base matches. An address elsewhere inside a module is not a handle to it.
const ModuleInfo *FindByHandle(const std::vector<ModuleInfo> &modules, HMODULE handle)
{
    for (const ModuleInfo &m : modules)
        if (m.Handle() == handle)
            return &m;
    return nullptr;
}

// Tests each segment rather than the span from lowest to highest, so an address in a gap between
// segments belongs to no module.
const ModuleInfo *FindContaining(const std::vector<ModuleInfo> &modules, const void *address)
{
    const auto a = reinterpret_cast<uintptr_t>(address);
    for (const ModuleInfo &m : modules)
        for (const Segment &s : m.segments)
            if (a >= s.begin && a < s.end)
                return &m;
    return nullptr;
}

const ModuleInfo *FindMain(const std::vector<ModuleInfo> &modules)
{
    return modules.empty() || !modules.front().isMain ? nullptr : &modules.front();
}

// Gives an absolute path with symbolic links resolved, or an empty string when the path cannot be
// resolved, for example because the file is missing.
std::string ResolvePath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string MainProgramPath()
{
    char path[PATH_MAX];
    // readlink does not terminate its result, so the string is built from the returned length.
    const ssize_t n = readlink(kSelfExe, path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The full path of the module's file; the loader may know a module by a relative name.
std::string FullPathOf(const ModuleInfo &module)
{
    if (module.isMain)
        return MainProgramPath();
    // Relative names are resolved against the current working directory. One that does not
    // resolve, such as linux-vdso.so.1, which has no file, is returned as the loader gave it.
    if (!module.loaderName.empty() && module.loaderName.front() != '/') {
        std::string resolved = ResolvePath(module.loaderName);
        if (!resolved.empty())
            return resolved;
    }
    return module.loaderName;
}

std::string BaseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name with a slash is compared by resolved path, so two links to one file match. A bare name
// must equal the last path component exactly, including case, and the first match in loader order
// wins.
const ModuleInfo *FindByName(const std::vector<ModuleInfo> &modules, const std::string &name)
{
    if (name.find('/') != std::string::npos) {
        const std::string wanted = ResolvePath(name);
        if (wanted.empty())
            return nullptr;
        for (const ModuleInfo &m : modules)
            if (ResolvePath(FullPathOf(m)) == wanted)
                return &m;
        return nullptr;
    }
    for (const ModuleInfo &m : modules)
        if (BaseName(FullPathOf(m)) == name)
            return &m;
    return nullptr;
}

// A loader reference on the module: null when the loader no longer has it.
void *OpenLoaded(const ModuleInfo &module, int extraFlags)
{
    if (module.isMain)
        return dlopen(nullptr, RTLD_LAZY | extraFlags);
    // RTLD_NOLOAD takes a reference only if the object is already loaded, so a lookup cannot bring
    // an unloaded library back. Each success must be matched by a dlclose.
    return dlopen(module.loaderName.c_str(), RTLD_LAZY | RTLD_NOLOAD | extraFlags);
}

}  // namespace
}  // namespace tl::runtime

using namespace tl::runtime;

EXTERN_C BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE *module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    const bool pin = (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0;
    const bool unchanged = (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0;
    if (pin && unchanged) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        const LoaderGuard guard(LoaderLock());
        const std::vector<ModuleInfo> modules = ListModules();
        const ModuleInfo *found;
        if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
            found = FindContaining(modules, moduleName);
        else if (!moduleName)
            found = FindMain(modules);
        else
            found = FindByName(modules, WideToUtf8(moduleName));
        if (!found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (!unchanged && !found->isMain) {
            // The reference stays with the caller, who drops it with FreeLibrary; a pinned module never unloads.
            if (!OpenLoaded(*found, pin ? RTLD_NODELETE : 0)) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return FALSE;
            }
        }
        *module = found->Handle();
        return TRUE;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

// Takes no reference, so the result must not be given to FreeLibrary: that would drop a reference
// somebody else took.
EXTERN_C HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName)
{
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, moduleName, &module) ? module : nullptr;
}

EXTERN_C DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    try {
        const LoaderGuard guard(LoaderLock());
        const std::vector<ModuleInfo> modules = ListModules();
        const ModuleInfo *found = module ? FindByHandle(modules, module) : FindMain(modules);
        if (!found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        const std::wstring path = Utf8ToWide(FullPathOf(*found).c_str());
        if (path.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        if (size == 0 || !fileName) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        if (path.size() < size) {
            path.copy(fileName, path.size());
            fileName[path.size()] = L'\0';
            return static_cast<DWORD>(path.size());
        }
        // Truncated to size - 1 characters and terminated; the result is the buffer size.
        path.copy(fileName, size - 1);
        fileName[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

EXTERN_C HMODULE WINAPI LoadLibraryW(LPCWSTR fileName)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        std::string path = WideToUtf8(fileName);
        if (path.find('/') != std::string::npos) {
            // An absolute name keeps the module's path right after the working directory changes.
            path = ResolvePath(path);
            if (path.empty()) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return nullptr;
            }
        }
        const LoaderGuard guard(LoaderLock());
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // Found again by its file, not through the loader's own records, which
        // other threads' loads may be changing.
        if (path.find('/') == std::string::npos) {
            char origin[PATH_MAX];
            if (dlinfo(handle, RTLD_DI_ORIGIN, origin) == 0)
                path = std::string(origin) + "/" + path;
        }
        const std::vector<ModuleInfo> modules = ListModules();
        const ModuleInfo *found = FindByName(modules, path);
        if (!found) {
            dlclose(handle);
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return found->Handle();  // the dlopen reference is the caller's
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

EXTERN_C BOOL WINAPI FreeLibrary(HMODULE module)
{
    try {
        const LoaderGuard guard(LoaderLock());
        const std::vector<ModuleInfo> modules = ListModules();
        const ModuleInfo *found = FindByHandle(modules, module);
        if (!found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (found->isMain)
            return TRUE;
        void *handle = OpenLoaded(*found, 0);
        if (!handle) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        dlclose(handle);  // the lookup's own reference
        if (dlclose(handle) != 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);  // more FreeLibrary calls than references
            return FALSE;
        }
        return TRUE;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (reinterpret_cast<uintptr_t>(procName) < kOrdinalLimit) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    try {
        const LoaderGuard guard(LoaderLock());
        const std::vector<ModuleInfo> modules = ListModules();
        const ModuleInfo *found = FindByHandle(modules, module);
        if (!found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        void *handle = OpenLoaded(*found, 0);
        if (!handle) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        void *symbol = dlsym(handle, procName);
        dlclose(handle);
        // dlsym also searches the module's dependencies; only the module's own exports count.
        if (!symbol || FindContaining(modules, symbol) != found) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<FARPROC>(symbol);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Reports success for any argument and changes nothing.
EXTERN_C BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }

// Reports fixed version numbers whatever the host is. The caller must set dwOSVersionInfoSize
// first; a larger structure is accepted, but only the basic fields are filled.
EXTERN_C BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info)
{
    constexpr DWORD kMajor = 6;
    constexpr DWORD kMinor = 2;
    constexpr DWORD kBuild = 9200;
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = kMajor;
    info->dwMinorVersion = kMinor;
    info->dwBuildNumber = kBuild;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = L'\0';
    return TRUE;
}
