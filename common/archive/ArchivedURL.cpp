/*
 * Holds a URL as unparsed text, converts between file paths and file URLs by adding or removing a
 * prefix, and archives absolute URLs only.
 */
#include "common/archive/ArchivedURL.h"

#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace common::archive {

namespace {
constexpr std::string_view kRelativeKey = "NS.relative";
constexpr std::string_view kBaseKey = "NS.base";
constexpr std::string_view kFileScheme = "file://";
}  // namespace

ArchivedURL ArchivedURL::fileURL(std::string_view path) { return ArchivedURL(std::string(kFileScheme) + std::string(path)); }

std::optional<std::string> ArchivedURL::filePath() const {
    if (!text_.starts_with(kFileScheme)) return std::nullopt;
    std::string path = text_.substr(kFileScheme.size());
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

std::string_view ArchivedURL::archiveClassName() const { return kURLClassName; }

void ArchivedURL::encode(Encoder& encoder) const {
    // The typed null pointer writes the base key with a null reference, marking the URL as
    // absolute.
    encoder.encodeObject(kBaseKey, std::shared_ptr<const Archivable>());
    encoder.encodeString(kRelativeKey, text_);
}

Result<void> ArchivedURL::decode(Decoder& decoder) {
    TRY_ASSIGN(auto text, decoder.decodeString(kRelativeKey));
    if (!text) return fail(decoder.corrupt("a URL without text"));
    // A missing base and a null base are both accepted. A real base URL is refused, because text_
    // alone could not represent the combined address.
    if (decoder.containsKey(kBaseKey)) {
        TRY_ASSIGN(ObjectPtr base, decoder.decodeObject(kBaseKey, {std::string(kURLClassName)}));
        if (base) return fail(decoder.corrupt("a relative URL"));
    }
    text_ = std::move(*text);
    return {};
}

}  // namespace common::archive
