// The library validation hash: MD5, in lower-case hexadecimal, of a text that sums up which
// faces a store holds, in which order, how each is configured and which is selected.

#include <cstdio>

#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "platform/clockface/Logging.h"
#include "platform/security/Digest.h"

namespace tiklotimekitd {

namespace {

using platform::clockface::logFor;
using platform::clockface::LogDomain;

// The byte offset in UTF-8 `text` of UTF-16 code unit `units` (the text's end when past it).
std::size_t byteOffsetOfUnit(const std::string& text, std::size_t units) {
    // The first byte of a character gives its length, and four-byte characters count as two units.
    // In "aé😀b", unit 2 is at byte 3; unit 3 falls inside the emoji and moves on to byte 7.
    std::size_t i = 0, counted = 0;
    while (i < text.size() && counted < units) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        counted += length == 4 ? 2 : 1;
        i += length;
    }
    // A character cut off at the end can carry i past the text, and substr would throw on such an
    // offset.
    return std::min(i, text.size());
}

std::size_t utf16Length(const std::string& text) {
    std::size_t units = 0;
    // Continuation bytes are skipped, so "aé😀b" counts 1 + 1 + 2 + 1 = 5.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    return units;
}

}  // namespace

std::string YTKDCollectionStore::queueComputeValidationHash() {
    checker_.assertCurrent();
    std::string text;
    for (const common::Uuid& uuid : manifest_.orderedUUIDs()) {
        const platform::clockface::Face* face = queueCachedFace(uuid);
        if (!face) {
            // A face that cannot be loaded keeps its place, so it still affects the hash.
            text += "(null) [(null)], ";
            continue;
        }
        // A copy, so the adjustments below do not reach the cached face.
        platform::clockface::FaceConfiguration configuration = face->configuration();
        // Fixed to one value so that having resources or not makes no difference to the hash.
        configuration.setResourceDirectoryExists(false);
        face->enumerateComplicationSlots([&](const std::string& slot) {
            const platform::clockface::Complication* complication = configuration.complicationForSlot(slot);
            // A tombstone is replaced by the complication it holds, so both hash alike.
            if (complication && complication->isTombstone()) configuration.setComplication(complication->complication(), slot);
        });
        text += face->className() + " [" + configuration.validationString() + "], ";
    }
    text += selectedUUID_ ? selectedUUID_->string() : "(null)";

    const common::Log& log = logFor(LogDomain::CollectionStore);
    log.log("collection store string: %{public}s", text);
    const std::size_t length = utf16Length(text);
    static const char* const kParts[] = {"collection store string, part 2: %{public}s", "collection store string, part 3: %{public}s",
                                         "collection store string, part 4: %{public}s", "collection store string, part 5: %{public}s",
                                         "collection store string, part 6: %{public}s"};
    for (std::size_t part = 0; part < 5; ++part) {
        // Each part runs from its offset to the end, so the parts overlap. A text of 2500 units
        // logs parts 2 and 3, from 1023 and 2046.
        std::size_t offset = 1023 * (part + 1);
        if (length > offset) log.log(kParts[part], text.substr(byteOffsetOfUnit(text, offset)));
    }

    // Only the text before the first NUL is hashed; without one, find gives npos and all of it is.
    std::string hashed = text.substr(0, text.find('\0'));
    common::Bytes digest = platform::security::digest(
        platform::security::DigestAlgorithm::Md5,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(hashed.data()), hashed.size()));
    std::string hex;
    for (std::uint8_t b : digest) {
        // Two digits and the terminator. Padding turns 10 into "0a", so 16 bytes give 32
        // characters.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    log.log("generated library collection store hash: %{public}s", hex);
    return hex;
}

}  // namespace tiklotimekitd
