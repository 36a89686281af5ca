/*
 * Turns font bytes into one descriptor per face. The file variant only loads the bytes and hands
 * them to fontDescriptorsFromData, which opens the data once to count the faces and then once per
 * face to read its names. Full names are picked from the raw name table and converted to UTF-8
 * here, while FreeType itself supplies the PostScript names. An empty result stands for every kind
 * of failure.
 */
#include "platform/fonts/FontFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include <freetype/ttnameid.h>

#include <memory>

#include "common/fs/StateFile.h"

namespace platform::fonts {

namespace {

// 64 MiB, and a limit for files only: bytes passed in directly are not measured against it.
constexpr std::size_t kMaxFontFileSize = std::size_t(64) << 20;

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

// Encodes one code point in one to four bytes, the lead byte telling how many. U+00E9 takes the
// second branch and becomes C3 A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A UTF-16BE name record (Unicode and Windows platforms); a broken surrogate becomes U+FFFD.
std::string fromUtf16BE(const FT_Byte* bytes, FT_UInt length) {
    std::string out;
    // Steps by whole 16-bit units, so an odd last byte is ignored.
    for (FT_UInt i = 0; i + 1 < length; i += 2) {
        char32_t unit = char32_t(bytes[i] << 8 | bytes[i + 1]);
        // A high surrogate needs two more bytes after its own; at the end of the record it falls
        // through to the replacement below.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
            const char32_t low = char32_t(bytes[i + 2] << 8 | bytes[i + 3]);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

// The face's name record `nameID`: an English Windows record first, then any Unicode one,
// then an ASCII-only Macintosh one.
std::optional<std::string> nameRecord(FT_Face face, FT_UShort nameID) {
    std::optional<std::string> unicode, mac;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != nameID || name.string_len == 0) continue;
        if (name.platform_id == TT_PLATFORM_MICROSOFT && (name.encoding_id == TT_MS_ID_UNICODE_CS || name.encoding_id == TT_MS_ID_UCS_4)) {
            // The preferred record ends the search at once; other matches are only remembered, the
            // first of each kind winning, until all records have been seen.
            if (name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES) return fromUtf16BE(name.string, name.string_len);
            if (!unicode) unicode = fromUtf16BE(name.string, name.string_len);
        } else if (name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
            if (!unicode) unicode = fromUtf16BE(name.string, name.string_len);
        } else if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN && !mac) {
            // The record's string has no terminating NUL, so its length must be passed.
            std::string text(reinterpret_cast<const char*>(name.string), name.string_len);
            bool ascii = true;
            for (unsigned char c : text) ascii = ascii && c < 0x80;
            // Mac Roman and UTF-8 agree only below 0x80, so only such text can be taken over
            // unconverted.
            if (ascii) mac = std::move(text);
        }
    }
    if (unicode) return unicode;
    return mac;
}

}  // namespace

std::vector<FontDescriptor> fontDescriptorsFromData(std::span<const std::uint8_t> bytes) {
    std::vector<FontDescriptor> out;
    if (bytes.empty()) return out;
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) != 0) return out;
    // Declared before any Face, so it is destroyed after them. FT_Done_FreeType also frees the
    // library's remaining faces, and releasing a face after that would free it twice.
    const Library library(raw);
    FT_Face first = nullptr;
    // A negative index only checks the format and fills in num_faces. FreeType does not copy the
    // bytes, so they must outlive every face opened on them.
    if (FT_New_Memory_Face(library.get(), bytes.data(), FT_Long(bytes.size()), -1, &first) != 0) return out;
    const FT_Long faces = first->num_faces;
    FT_Done_Face(first);
    for (FT_Long index = 0; index < faces; ++index) {
        FT_Face rawFace = nullptr;
        // One unreadable face rejects the whole font, dropping the descriptors gathered so far.
        if (FT_New_Memory_Face(library.get(), bytes.data(), FT_Long(bytes.size()), index, &rawFace) != 0) return {};
        const Face face(rawFace);
        FontDescriptor descriptor;
        descriptor.fullName = nameRecord(face.get(), TT_NAME_ID_FULL_NAME);
        // Null when the face has no such name, which leaves the field unset. The text belongs to
        // the face, so it is copied before the face closes.
        if (const char* ps = FT_Get_Postscript_Name(face.get())) descriptor.postScriptName = ps;
        out.push_back(std::move(descriptor));
    }
    return out;
}

std::vector<FontDescriptor> fontDescriptorsFromFile(const std::filesystem::path& host) {
    auto bytes = common::fs::readFile(host, kMaxFontFileSize);
    if (!bytes) return {};
    return fontDescriptorsFromData(*bytes);
}

}  // namespace platform::fonts
