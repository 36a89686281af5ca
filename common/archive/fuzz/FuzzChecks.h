#pragma once
// What the keyed-archive fuzzer checks on every input, shared with the test that replays the
// corpus. The first input byte picks how the rest becomes a value: read as a property list
// (any format), or grown into an archive-shaped value that reaches deep into the decoder.
// Decoding must either fail with a keyed-archive error or give objects whose plain-value
// form archives and decodes back unchanged. Returns the first broken property, or "".

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "common/archive/KeyedArchive.h"
#include "common/archive/ArchiveError.h"
#include "common/plist/PropertyList.h"

namespace common::archive::fuzz {

class ByteSource {
public:
    explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t next() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }
    std::uint64_t wide() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | next();
        return v;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, bytes_.size() - position_);
        auto out = bytes_.subspan(position_, n);
        position_ += n;
        return out;
    }
    std::span<const std::uint8_t> rest() { return take(bytes_.size() - position_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Grows "$objects" entries from bytes, with the class names and keys the decoder knows.
class ArchiveGrower {
public:
    explicit ArchiveGrower(ByteSource& source) : source_(source) {}

    Value archive() {
        count_ = 1 + source_.next() % 48;
        Array objects{Value("$null")};
        for (std::size_t i = 1; i < count_; ++i) objects.push_back(grow(0));
        Dictionary top{{"root", uid()}};
        std::uint8_t flaws = source_.next();
        Dictionary archive{{"$archiver", "NSKeyedArchiver"}, {"$version", 100000}};
        if (!(flaws & 1)) archive.emplace("$top", std::move(top));
        if (!(flaws & 2)) archive.emplace("$objects", std::move(objects));
        if (flaws & 4) archive.insert_or_assign("$version", grow(4));
        return archive;
    }

private:
    static constexpr std::array<const char*, 15> kClassNames = {
        "NSArray", "NSMutableArray", "NSDictionary", "NSMutableDictionary", "NSString", "NSMutableString", "NSData",
        "NSMutableData", "NSDate", "NSUUID", "NSNull", "NSNumber", "NSError", "NSObject", "Mystery"};
    static constexpr std::array<const char*, 12> kKeys = {"NS.objects", "NS.keys", "NS.string", "NS.data",
                                                          "NS.time", "NS.uuidbytes", "NSCode", "NSDomain",
                                                          "NSUserInfo", "$classname", "$classes", "$$key"};

    Value uid() { return Uid{source_.next() % (count_ + 1)}; }
    std::string text() {
        auto bytes = source_.take(source_.next() % 8);
        return std::string(bytes.begin(), bytes.end());
    }
    std::string className() { return kClassNames[source_.next() % kClassNames.size()]; }

    Value scalar() {
        switch (source_.next() % 9) {
        case 0: return uid();
        case 1: return text();
        case 2: return Value::int64(static_cast<std::int64_t>(source_.wide()));
        case 3: return Value::uint64(source_.wide());
        case 4: return static_cast<double>(static_cast<std::int64_t>(source_.wide())) / 7.0;
        case 5: return source_.next() % 2 == 0;
        case 6: {
            auto bytes = source_.take(source_.next() % 20);
            return Bytes(bytes.begin(), bytes.end());
        }
        case 7: return Date{static_cast<double>(source_.next())};
        default: return Value();
        }
    }

    Value grow(int depth) {
        std::uint8_t op = depth >= 5 ? 0 : source_.next() % 9;
        switch (op) {
        case 4: {
            Array list;
            for (int n = source_.next() % 6; n > 0; --n) list.push_back(uid());
            return list;
        }
        case 5: {
            std::string name = className();
            return Dictionary{{"$classname", name}, {"$classes", Array{name, className(), "NSObject"}}};
        }
        case 6: {
            Dictionary object{{"$class", uid()}};
            for (int n = source_.next() % 4; n > 0; --n)
                object.insert_or_assign(kKeys[source_.next() % kKeys.size()], grow(depth + 1));
            return object;
        }
        case 7: {
            Array list;
            for (int n = source_.next() % 4; n > 0; --n) list.push_back(grow(depth + 1));
            return list;
        }
        case 8: return Dictionary{{"CF$UID", scalar()}};
        default: return scalar();
        }
    }

    ByteSource& source_;
    std::size_t count_ = 1;
};

inline bool isArchiveFailure(const Error& e) {
    return e.domain() == kKeyedArchiveErrorDomain && !e.localizedDescription().empty();
}

// Value equality, except that NaN equals NaN.
inline bool sameValue(const Value& a, const Value& b) {
    if (a.isReal() && b.isReal() && std::isnan(a.real()->value) && std::isnan(b.real()->value)) return true;
    if (a.isDate() && b.isDate() && std::isnan(a.asDate()->seconds) && std::isnan(b.asDate()->seconds)) return true;
    if (a.isArray() && b.isArray()) {
        return std::equal(a.array()->begin(), a.array()->end(), b.array()->begin(), b.array()->end(), sameValue);
    }
    if (a.isDictionary() && b.isDictionary()) {
        return std::equal(a.dictionary()->begin(), a.dictionary()->end(), b.dictionary()->begin(), b.dictionary()->end(),
                          [](const auto& x, const auto& y) { return x.first == y.first && sameValue(x.second, y.second); });
    }
    return a == b;
}

inline std::string checkArchive(const Value& archive) {
    Result<ObjectPtr> objects = unarchiveObject(archive, {"NSObject"});
    if (!objects && !isArchiveFailure(objects.error()))
        return "object decoding failed outside the archive domain: " + objects.error().description();

    Result<Value> value = unarchiveValue(archive);
    if (!value) {
        if (!isArchiveFailure(value.error()))
            return "value decoding failed outside the archive domain: " + value.error().description();
        return {};
    }
    Result<Value> again = archiveValue(*value);
    if (!again) return "a decoded value does not archive: " + again.error().description();
    Result<Value> back = unarchiveValue(*again);
    if (!back) return "a re-archived value does not decode: " + back.error().description();
    if (!sameValue(*back, *value)) return "a value changed on a round trip";
    return {};
}

inline std::string checkInput(std::span<const std::uint8_t> bytes) {
    ByteSource source(bytes);
    if (source.next() % 2 == 0) {
        Result<Value> read = plist::read(source.rest());
        return read ? checkArchive(*read) : std::string();
    }
    return checkArchive(ArchiveGrower(source).archive());
}

}  // namespace common::archive::fuzz
