/*
 * Turns the caller's loosely typed dictionary into an ExtractorOptions, or stops at the first
 * unusable hash option with an InvalidOptions error. The hash options are checked as a group: a
 * type needs its hashes and a chunk size, and hashes need a type. The other options are optional,
 * and absent ones leave a default in place.
 */
#include "platform/zipextract/ExtractorOptions.h"

#include <map>

namespace platform::zipextract {

namespace {

// MD2 and MD4 name digests this system's OpenSSL does not carry: they fail when first used.
const std::map<std::string_view, std::string_view>& digestNames() {
    static const std::map<std::string_view, std::string_view> names{
        {kHashTypeMD2, "MD2"},       {kHashTypeMD4, "MD4"},       {kHashTypeMD5, "MD5"},
        {kHashTypeSHA1, "SHA1"},     {kHashTypeSHA224, "SHA224"}, {kHashTypeSHA256, "SHA256"},
        {kHashTypeSHA384, "SHA384"}, {kHashTypeSHA512, "SHA512"},
    };
    return names;
}

// Two digits make one byte, high half first and in either case: "aF" gives 10 << 4 | 15 = 175. Odd
// lengths and other characters give nullopt; empty text gives an empty digest.
std::optional<common::Bytes> parseHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    common::Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

common::Unexpected invalid(std::string description) {
    return common::fail(extractorError(ExtractorError::InvalidOptions, std::move(description)));
}

}  // namespace

common::Error extractorError(ExtractorError code, std::string description) {
    return common::Error(std::string(kErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

common::Result<ExtractorOptions> ExtractorOptions::fromDictionary(const common::Dictionary& options) {
    const common::Value dictionary(options);
    ExtractorOptions parsed;
    parsed.denyInvalidSymlinks = dictionary.boolAt(kOptionsDenyInvalidSymlinks).value_or(false);
    parsed.denySymlinks = dictionary.boolAt(kOptionsDenySymlinks).value_or(false);
    if (const common::Value* type = dictionary.find(kOptionsHashType)) {
        const std::string* name = type->string();
        // A value that is not a string has no name to look up and takes the same end iterator as
        // an unknown name, so one check refuses both.
        auto known = name ? digestNames().find(*name) : digestNames().end();
        if (known == digestNames().end()) return invalid("Invalid hash type");
        parsed.digestName = std::string(known->second);
        const common::Array* hashes = dictionary.arrayAt(kOptionsHashesArray);
        parsed.hashedChunkSize = dictionary.uint64At(kOptionsHashedChunkSize).value_or(0);
        // The chunk size is 0 here when its key was absent, so this test covers a missing size as
        // well as an explicit zero.
        if (!hashes || hashes->empty() || parsed.hashedChunkSize == 0)
            return invalid("A hash type needs a hashes array and a hashed chunk size");
        for (const common::Value& hash : *hashes) {
            auto bytes = hash.string() ? parseHex(*hash.string()) : std::nullopt;
            if (!bytes) return invalid("A hash is not hexadecimal text: " + hash.description());
            parsed.hashes.push_back(std::move(*bytes));
        }
    } else if (dictionary.contains(kOptionsHashesArray)) {
        // Refused rather than ignored, since the caller would otherwise get an unverified
        // extraction while believing the hashes were checked.
        return invalid("Hashes without a hash type");
    }
    parsed.extractedSizeLimit = dictionary.uint64At(kOptionsExtractedSizeLimit);
    // Without a count the struct's default of 100000 stays, whereas an absent size limit above
    // stays empty.
    if (auto count = dictionary.uint64At(kOptionsEntryCountLimit)) parsed.entryCountLimit = *count;
    parsed.expectedExtractedSize = dictionary.uint64At(kOptionsExpectedExtractedSize).value_or(0);
    return parsed;
}

}  // namespace platform::zipextract
