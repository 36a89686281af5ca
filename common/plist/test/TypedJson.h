#pragma once
// Test support: the shared vectors' typed JSON, where every value is an object with one key
// naming its type ({"int": "7"}, {"real": "3.25"}, {"data": base64}, {"date": ISO 8601}, ...),
// and the folder that holds those vectors.

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/core/Time.h"
#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"

namespace common::plist::test {

inline Value fromTypedJson(const Value& json) {
    const Dictionary* d = json.dictionary();
    if (!d || d->size() != 1) throw std::invalid_argument("typed JSON: " + json.description());
    const auto& [type, v] = *d->begin();
    auto text = [&]() -> const std::string& {
        if (!v.string()) throw std::invalid_argument("typed JSON: " + json.description());
        return *v.string();
    };
    if (type == "bool") return *v.asBool();
    if (type == "string") return text();
    if (type == "uid") return Uid{*v.asUInt64()};
    if (type == "int") {
        const std::string& s = text();
        if (s.starts_with('-')) return Value::int64(std::stoll(s));
        std::uint64_t u = std::stoull(s);
        return u > static_cast<std::uint64_t>(INT64_MAX) ? Value::uint64(u) : Value::int64(static_cast<std::int64_t>(u));
    }
    if (type == "real") {
        double x = 0;
        std::from_chars(text().data(), text().data() + text().size(), x);
        return x;
    }
    if (type == "data") return *base64Decode(text());
    if (type == "date") return *parseIso8601(text());
    if (type == "array") {
        Array a;
        for (const Value& e : *v.array()) a.push_back(fromTypedJson(e));
        return a;
    }
    if (type == "dict") {
        Dictionary out;
        for (const auto& [k, e] : *v.dictionary()) out.emplace(k, fromTypedJson(e));
        return out;
    }
    throw std::invalid_argument("typed JSON: unknown type " + type);
}

// The inverse; two values are the same, integers and reals apart, when these are equal.
inline Value toTypedJson(const Value& v) {
    Dictionary d;
    switch (v.type()) {
    case Value::Type::Bool: d.emplace("bool", v); break;
    case Value::Type::String: d.emplace("string", v); break;
    case Value::Type::Uid: d.emplace("uid", Value::uint64(v.asUid()->value)); break;
    case Value::Type::Integer: {
        const Integer& i = *v.integer();
        d.emplace("int", i.isUnsigned ? std::to_string(i.bits) : std::to_string(static_cast<std::int64_t>(i.bits)));
        break;
    }
    case Value::Type::Real: {
        char buf[32];
        auto end = std::to_chars(buf, buf + sizeof buf, v.real()->value).ptr;
        d.emplace("real", std::string(buf, end));
        break;
    }
    case Value::Type::Data: d.emplace("data", base64Encode(*v.data())); break;
    case Value::Type::Date: d.emplace("date", formatIso8601(*v.asDate())); break;
    case Value::Type::Array: {
        Array a;
        for (const Value& e : *v.array()) a.push_back(toTypedJson(e));
        d.emplace("array", std::move(a));
        break;
    }
    case Value::Type::Dictionary: {
        Dictionary out;
        for (const auto& [k, e] : *v.dictionary()) out.emplace(k, toTypedJson(e));
        d.emplace("dict", std::move(out));
        break;
    }
    default: d.emplace("unsupported", std::string(typeName(v.type())));
    }
    return d;
}

inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The shared vectors' folder: $WRIST_SHARED_DIR, else the "shared" folder beside the checkout
// named by $WRIST_SOURCE_DIR.
inline std::filesystem::path sharedDir() {
    if (const char* dir = std::getenv("WRIST_SHARED_DIR")) return dir;
    if (const char* source = std::getenv("WRIST_SOURCE_DIR")) return std::filesystem::path(source) / ".." / "shared";
    return "../shared";
}

// The line a missing folder is reported with, once, by the test that checks for it.
inline std::string missingSharedVectorsMessage() {
    return "the shared vectors folder ../shared is missing: expected " + (sharedDir() / "vectors" / "plist").string() +
           " (check out the shared folder beside the project, or point WRIST_SHARED_DIR at it)";
}

// The plist vectors, or nothing when the shared folder is absent.
inline std::optional<std::filesystem::path> vectorsDirIfPresent() {
    std::filesystem::path dir = sharedDir() / "vectors" / "plist";
    if (!std::filesystem::is_directory(dir)) return std::nullopt;
    return dir;
}

// The plist vectors' folder; throws when it is absent (callers skip first, see below).
inline std::filesystem::path vectorsDir() {
    auto dir = vectorsDirIfPresent();
    if (!dir) throw std::runtime_error(missingSharedVectorsMessage());
    return *dir;
}

// Skips a test that needs the shared vectors when they are absent: the one failure that says
// so comes from PlistVectorsTest.SharedVectorsFolderIsPresent.
#define SKIP_WITHOUT_SHARED_VECTORS()                                              \
    do {                                                                           \
        if (!::common::plist::test::vectorsDirIfPresent()) GTEST_SKIP() << "no shared vectors"; \
    } while (0)

}  // namespace common::plist::test
