/*
 * Converts text between 32-bit wide units and UTF-8, one code point at a time. Neither direction
 * reports an error: what cannot be converted becomes U+FFFD and the conversion goes on, while a
 * null pointer gives an empty string. The counted form converts exactly the given number of units,
 * zeros included; the others stop at the terminating zero.
 */
#include "platform/runtime/win32/wide_text.h"

#include <cstring>

namespace tl::runtime {
namespace {

static_assert(sizeof(WCHAR) == 4, "the Linux runtime takes WCHAR as UTF-32");

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Replaces invalid values first, so the branches below see only encodable ones. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string &out, char32_t c)
{
    if (c > kMaxCodePoint || IsSurrogate(c))
        c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string WideToUtf8(const WCHAR *text, size_t length)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i)
        AppendUtf8(out, static_cast<char32_t>(text[i]));
    return out;
}

std::string WideToUtf8(const WCHAR *text) { return text ? WideToUtf8(text, std::wcslen(text)) : std::string(); }

std::wstring Utf8ToWide(const char *text)
{
    std::wstring out;
    if (!text)
        return out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        const unsigned char lead = *p;
        int extra;
        char32_t c;
        // The smallest code point that needs this many bytes. It rejects overlong forms: C0 80
        // decodes to 0, below 0x80.
        char32_t minimum;
        if (lead < 0x80) {
            out.push_back(static_cast<WCHAR>(lead));
            ++p;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        } else {
            out.push_back(static_cast<WCHAR>(kReplacement));
            ++p;
            continue;
        }
        int i = 1;
        for (; i <= extra; ++i) {
            // The terminating zero is no continuation byte, so a sequence cut off by the end of
            // the text stops here and nothing beyond it is read.
            if ((p[i] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (p[i] & 0x3F);
        }
        if (i <= extra || c < minimum || c > kMaxCodePoint || IsSurrogate(c)) {
            // Resynchronise at the next byte.
            out.push_back(static_cast<WCHAR>(kReplacement));
            // Skips the lead byte alone, so a valid character after a broken sequence survives: E2
            // 82 41 gives U+FFFD, U+FFFD, "A".
            ++p;
            continue;
        }
        out.push_back(static_cast<WCHAR>(c));
        p += extra + 1;
    }
    return out;
}

}  // namespace tl::runtime
