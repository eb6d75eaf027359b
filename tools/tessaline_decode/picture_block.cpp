/*
 * Recognises a picture tag, decodes its base64 value, parses the bytes as a picture block and
 * words a one-line summary. The steps are separate functions that the caller chains in that order,
 * each taking the result of the one before. The first three return false on bad input and write
 * their result only on success, so a caller's old value survives a failure. BlockReader does the
 * bounds checking for the parser.
 */
#include "tools/tessaline_decode/picture_block.h"

#include <cstring>

#include "tools/tessaline_decode/opus_tags.h"
#include "tools/tessaline_decode/tool_text.h"

namespace {

// The picture types of FLAC's picture block (those of ID3v2's APIC frame).
const char *const kPictureTypes[] = {
    "Other",
    "32x32 pixels file icon",
    "Other file icon",
    "Cover (front)",
    "Cover (back)",
    "Leaflet page",
    "Media",
    "Lead artist/lead performer/soloist",
    "Artist/performer",
    "Conductor",
    "Band/Orchestra",
    "Composer",
    "Lyricist/text writer",
    "Recording location",
    "During recording",
    "During performance",
    "Movie/video screen capture",
    "A bright coloured fish",
    "Illustration",
    "Band/artist logotype",
    "Publisher/Studio logotype",
};

// The value of a base64 character, or -1.
int Base64Value(char ch)
{
    // Only the 64 alphabet characters have a value, so '=' gives -1 and is refused wherever
    // DecodeBase64 has not stripped it as padding.
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return -1;
}

// Big-endian 32-bit fields, each checked against the bytes left.
class BlockReader {
public:
    BlockReader(const uint8_t *data, size_t size) : m_pData(data), m_nSize(size) {}

    bool U32(uint32_t *value)
    {
        // m_nAt never passes m_nSize, so the subtraction cannot wrap. Comparing with the bytes
        // left, rather than adding a length to m_nAt, keeps a huge length from overflowing the
        // check.
        if (m_nSize - m_nAt < 4)
            return false;
        const uint8_t *p = m_pData + m_nAt;
        *value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        m_nAt += 4;
        return true;
    }
    // A length, then that many bytes.
    bool Bytes(std::string *text)
    {
        uint32_t length = 0;
        if (!U32(&length) || m_nSize - m_nAt < length)
            return false;
        text->assign(reinterpret_cast<const char *>(m_pData + m_nAt), length);
        m_nAt += length;
        return true;
    }
    bool Bytes(std::vector<uint8_t> *bytes)
    {
        uint32_t length = 0;
        if (!U32(&length) || m_nSize - m_nAt < length)
            return false;
        bytes->assign(m_pData + m_nAt, m_pData + m_nAt + length);
        m_nAt += length;
        return true;
    }
    bool AtEnd() const { return m_nAt == m_nSize; }

private:
    // Borrowed, not owned: the caller's buffer must outlive the reader.
    const uint8_t *m_pData;
    size_t m_nSize;
    size_t m_nAt = 0;
};

}  // namespace

bool IsPictureComment(const std::string &comment, std::string *value)
{
    const size_t nameLength = std::strlen(kPictureTagName);
    // The size test comes first so that the index of the '=' is inside the text.
    // "METADATA_BLOCK_PICTURE=" passes, with an empty value.
    if (comment.size() <= nameLength || comment[nameLength] != '=')
        return false;
    for (size_t i = 0; i < nameLength; ++i) {
        char ch = comment[i];
        // Only the comment's letters are folded to upper case, so kPictureTagName itself must stay
        // in upper case.
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
        if (ch != kPictureTagName[i])
            return false;
    }
    *value = comment.substr(nameLength + 1);
    return true;
}

bool DecodeBase64(const std::string &text, std::vector<uint8_t> *bytes)
{
    size_t length = text.size();
    // Up to two '=' close the text, and only there: as many as make its last
    // group of four.
    size_t padding = 0;
    while (padding < 2 && length > 0 && text[length - 1] == '=') {
        --length;
        ++padding;
    }
    // One character over a whole group carries 6 bits, too few for a byte. "TQ==" leaves length 2
    // with padding 2 and passes; "TQ=" leaves 2 with padding 1, where 3 is needed, and is refused.
    if (length % 4 == 1 || (padding > 0 && length % 4 != 4 - padding))
        return false;
    std::vector<uint8_t> out;
    out.reserve(length / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        const int value = Base64Value(text[i]);
        if (value < 0)
            return false;
        bits = (bits << 6) | uint32_t(value);
        if (++count == 4) {
            out.push_back(uint8_t(bits >> 16));
            out.push_back(uint8_t(bits >> 8));
            out.push_back(uint8_t(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits, of which the top 8 are a byte: "TQ" is 19 and 16, so
    // bits is 1232 and 1232 >> 4 is 77, 'M'. Three hold 18 bits and give two bytes. The spare low
    // bits are dropped.
    if (count == 2) {
        out.push_back(uint8_t(bits >> 4));
    } else if (count == 3) {
        out.push_back(uint8_t(bits >> 10));
        out.push_back(uint8_t(bits >> 2));
    }
    *bytes = std::move(out);
    return true;
}

bool ParsePictureBlock(const uint8_t *data, size_t size, PictureBlock *picture)
{
    if (!data)
        return false;
    BlockReader reader(data, size);
    PictureBlock parsed;
    // The calls run left to right and stop at the first failure, so their order is the block's
    // field order and must not change. The shortest block accepted is 32 bytes: eight 32-bit
    // fields, with the three lengths zero.
    if (!reader.U32(&parsed.type) || !reader.Bytes(&parsed.mime) || !reader.Bytes(&parsed.description) ||
        !reader.U32(&parsed.width) || !reader.U32(&parsed.height) || !reader.U32(&parsed.depth) ||
        !reader.U32(&parsed.colours) || !reader.Bytes(&parsed.data) || !reader.AtEnd())
        return false;
    *picture = std::move(parsed);
    return true;
}

std::string PictureTypeName(uint32_t type)
{
    // The list covers types 0 to 20, so 21 gives "type 21".
    if (type < sizeof kPictureTypes / sizeof kPictureTypes[0])
        return kPictureTypes[type];
    return "type " + std::to_string(type);
}

std::string PictureSummary(const PictureBlock &picture, size_t columns)
{
    std::string text = PictureTypeName(picture.type) + ", ";
    // The free text at the end: a link's URL, else the description in quotes.
    std::string tail;
    std::string quote;
    // For a link the data is the URL's text, so it is shown in place of the dimensions, size and
    // description.
    if (picture.mime == kPictureLinkMime) {
        text += "a link to ";
        tail = PrintableTagText(std::string(picture.data.begin(), picture.data.end()));
    } else {
        text += (picture.mime.empty() ? std::string("no MIME type") : PrintableTagText(picture.mime)) + ", " +
                std::to_string(picture.width) + "x" + std::to_string(picture.height) + "x" +
                std::to_string(picture.depth);
        if (picture.colours != 0)
            text += " (" + std::to_string(picture.colours) + " colours)";
        text += ", " + std::to_string(picture.data.size()) + " bytes";
        if (!picture.description.empty()) {
            text += ", ";
            tail = PrintableTagText(picture.description);
            quote = "\"";
        }
    }
    const std::string cut = "...";
    const size_t fixed = Utf8Characters(text) + 2 * quote.size();
    // Only the tail is shortened, and only if at least one of its characters can stay before the
    // dots. With 65 columns, a fixed part of 52 characters and two quotes, a 40-character
    // description keeps 65 - 54 - 3 = 8. When the fixed part leaves no such room the text is
    // returned over length, and InfoLine then cuts it for the report.
    if (fixed + Utf8Characters(tail) > columns && fixed + cut.size() < columns)
        tail = Utf8Prefix(tail, columns - fixed - cut.size()) + cut;
    return text + quote + tail + quote;
}
