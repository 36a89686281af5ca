/*
 * Routes bytes to the reader for the format their first bytes suggest, and a value to the writer
 * for the format the caller names. The file functions load the whole file first and then take the
 * same route, adding the path to parse errors. Only the dictionary variant turns a failure into a
 * result: a missing file becomes an empty dictionary, while other errors are passed on.
 */
#include "common/plist/PropertyList.h"

#include <cerrno>
#include <cstring>

#include "common/core/Errno.h"
#include "common/fs/StateFile.h"
#include "common/plist/PlistErrors.h"

namespace common::plist {

namespace {

bool isJsonSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<Format> detectFormat(std::span<const std::uint8_t> bytes) {
    // The version digits are not looked at, so "bplist99" also counts as binary and is left to
    // readBinary to judge.
    if (bytes.size() >= 6 && std::memcmp(bytes.data(), "bplist", 6) == 0) return Format::Binary;
    // Byte-order marks: UTF-16 is XML's business (JSON is UTF-8 only); a UTF-8 one may precede either.
    if (bytes.size() >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe)))
        return Format::Xml;
    // The mark counts only at the very start, so it is skipped before white space. For the bytes
    // ef bb bf 20 7b, i goes from 3 to 4 and finds '{', which gives Json.
    std::size_t i = bytes.size() >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf ? 3 : 0;
    while (i < bytes.size() && isJsonSpace(bytes[i])) ++i;
    if (i == bytes.size()) return std::nullopt;
    if (bytes[i] == '<') return Format::Xml;
    // A text whose top value is a bare number, string, bool or null matches nothing here, so read
    // refuses it as malformed.
    if (bytes[i] == '{' || bytes[i] == '[') return Format::Json;
    return std::nullopt;
}

Result<Value> read(std::span<const std::uint8_t> bytes) {
    std::optional<Format> format = detectFormat(bytes);
    if (!format)
        return fail(malformed(bytes.empty() ? "property list: empty input"
                                            : "property list: neither binary, XML nor JSON"));
    switch (*format) {
    case Format::Binary: return readBinary(bytes);
    case Format::Xml: return readXml(bytes);
    case Format::Json: return readJson({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    // The declared formats all return above; this covers an enum value outside them.
    return fail(malformed("property list: unknown format"));
}

Result<Value> readFile(const std::filesystem::path& host) {
    TRY_ASSIGN(Bytes bytes, fs::readFile(host));
    return withContext(read(bytes), host.string());
}

Result<Dictionary> readDictionaryFile(const std::filesystem::path& host, std::string_view what) {
    Result<Bytes> bytes = fs::readFile(host);
    if (!bytes) {
        // The code is compared in the numbering deviceErrno gives, not with the host's ENOENT
        // directly.
        if (bytes.error().domain() == kPosixErrorDomain && bytes.error().code() == deviceErrno(ENOENT)) return Dictionary{};
        return fail(bytes.error());
    }
    TRY_ASSIGN(Value value, withContext(read(*bytes), host.string()));
    if (!value.dictionary()) return fail(PlatformError::Malformed, std::string(what) + " is not a dictionary");
    // Moved out of the local value, which is not used again; the line above has made sure there is
    // a dictionary.
    return std::move(*value.dictionary());
}

Result<Bytes> write(const Value& value, Format format) {
    switch (format) {
    case Format::Binary: return writeBinary(value);
    case Format::Xml: return writeXml(value);
    case Format::Json: {
        // Default options apply, so data, dates and UUIDs fail on this path. A caller who wants
        // them as strings has to call writeJson itself.
        TRY_ASSIGN(std::string text, writeJson(value));
        return Bytes(text.begin(), text.end());
    }
    }
    return fail(unrepresentable("unknown property-list format"));
}

}  // namespace common::plist
