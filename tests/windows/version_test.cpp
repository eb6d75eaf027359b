// tl_win_version MODULE_PATH
//
// The module's version resource as Windows reads it for the file's
// properties (GetFileVersionInfoW, VerQueryValueW): the fixed file and
// product versions and the version strings are the project's version, the
// product name is the filter's registered name, and there is a description.
#include "platform/sdk.h"
#include "tessaline_version.h"
#include "tests/windows/wine_check.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace wine_check;

namespace {

// The string table of the resource's first language and code page.
std::wstring StringValue(const std::vector<BYTE> &info, const std::wstring &block, const std::wstring &name)
{
    void *value = nullptr;
    UINT length = 0;
    // For block 040904b0 and name FileVersion the path is \StringFileInfo\040904b0\FileVersion.
    const std::wstring path = L"\\StringFileInfo\\" + block + L"\\" + name;
    // The marker text takes the place of an absent value: it matches no expected string, and it
    // shows up in the failure's detail.
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || !value)
        return L"(missing)";
    // length counts characters, with the terminating null.
    std::wstring text(static_cast<const WCHAR *>(value), length);
    // std::wstring would count the terminating null as a character, and the comparison with the
    // expected text would then fail.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_version");
    if (argc != 2) {
        std::fprintf(stderr, "usage: tl_win_version MODULE_PATH\n");
        return 2;
    }
    const std::wstring module = Widen(argv[1]);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(module.c_str(), &handle);
    // A size of 0 is how the call reports failure. Nothing further can be read without the block,
    // so the program ends here with the failure counted.
    if (!Check(size > 0, "the module has a version resource", "GetFileVersionInfoSizeW gave 0"))
        return Finish();
    // VerQueryValueW returns pointers into this buffer, not copies, so it must stay alive and
    // unresized while fixed and translations are in use.
    std::vector<BYTE> info(size);
    if (!Check(GetFileVersionInfoW(module.c_str(), 0, size, info.data()) != 0, "GetFileVersionInfoW reads it"))
        return Finish();

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedLength = 0;
    // The length is tested before any field is read. A failure here skips only the fixed fields;
    // the string checks below still run.
    if (Check(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedLength) && fixed &&
                  fixedLength >= sizeof(VS_FIXEDFILEINFO),
              "it has the fixed file information")) {
        Check(fixed->dwSignature == VS_FFI_SIGNATURE, "with its signature");
        // Each DWORD packs two 16-bit parts, the earlier one in the high half. Version 1.2.3 would
        // give 0x00010002 and 0x00030000, the low half of the second being the fourth part,
        // expected to be 0.
        const DWORD versionHigh = DWORD(TL_VERSION_MAJOR) << 16 | DWORD(TL_VERSION_MINOR);
        const DWORD versionLow = DWORD(TL_VERSION_PATCH) << 16;
        // Four parts of at most five digits, three dots and the null need 24 characters.
        char seen[64];
        std::snprintf(seen, sizeof seen, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(fixed->dwFileVersionMS >> 16),
                      static_cast<unsigned long>(fixed->dwFileVersionMS & 0xFFFF),
                      static_cast<unsigned long>(fixed->dwFileVersionLS >> 16),
                      static_cast<unsigned long>(fixed->dwFileVersionLS & 0xFFFF));
        Check(fixed->dwFileVersionMS == versionHigh && fixed->dwFileVersionLS == versionLow,
              std::string("the file version is ") + TL_VERSION_STRING + ".0", std::string("it is ") + seen);
        Check(fixed->dwProductVersionMS == versionHigh && fixed->dwProductVersionLS == versionLow,
              std::string("the product version is ") + TL_VERSION_STRING + ".0");
        Check(fixed->dwFileType == VFT_DLL, "the file type is a DLL");
    }

    // Mirrors one entry of the Translation value: two 16-bit words, language first. Swapping the
    // members would build the wrong block name.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT translationLength = 0;
    // The value is an array of such entries. One complete entry is enough, and only the first is
    // used.
    if (!Check(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                              &translationLength) &&
                   translations && translationLength >= sizeof(Translation),
               "it names the language of its strings"))
        return Finish();
    WCHAR block[16];
    // The string block is named by both words as four hex digits each: language 0x0409 with code
    // page 0x04b0 gives 040904b0, eight characters and a null.
    std::swprintf(block, sizeof block / sizeof block[0], L"%04x%04x", translations->language, translations->codePage);

    const std::wstring version = Widen(TL_VERSION_STRING);
    // The version strings are compared with the bare project version, without the fourth part that
    // the fixed fields carry.
    const struct {
        const WCHAR *name;
        std::wstring expected;
    } strings[] = {
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"ProductName", L"Corvane - Tessaline"},
        {L"OriginalFilename", L"tessaline.ax"},
    };
    for (const auto &entry : strings) {
        const std::wstring value = StringValue(info, block, entry.name);
        Check(value == entry.expected, Narrow(entry.name) + " is \"" + Narrow(entry.expected) + "\"",
              "it is \"" + Narrow(value) + "\"");
    }
    const std::wstring description = StringValue(info, block, L"FileDescription");
    // The marker has to be excluded by name, because it is not empty and would otherwise pass as a
    // description.
    Check(!description.empty() && description != L"(missing)", "it has a file description",
          "it is \"" + Narrow(description) + "\"");
    return Finish();
}
