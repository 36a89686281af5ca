// Writes "bplist00" property lists. Equal scalars (strings, data, numbers, dates, UIDs, bools)
// become one shared object; containers are written once per occurrence. Integers, counts,
// references and offsets take the fewest bytes that hold them. The document is flattened into
// objects first, then sized, then written into one buffer of the exact size.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <limits>
#include <utility>
#include <vector>

#include "common/plist/PlistErrors.h"
#include "common/plist/PropertyList.h"
#include "common/plist/Unicode.h"

namespace common::plist {

namespace {

// What makes two scalars the same object: their kind and their encoded payload.
struct ScalarKey {
    enum class Kind : std::uint8_t { Null, False, True, NonNegative, Negative, Float, Double, Date, Data, String, Uid };
    ScalarKey(Kind k, std::uint64_t b = 0, std::string_view text = {}) : kind(k), bits(b), bytes(text) {}

    Kind kind;
    std::uint64_t bits;
    std::string_view bytes;

    friend bool operator==(const ScalarKey&, const ScalarKey&) = default;
};

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t load(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
}

// Dictionary keys and most strings are short: a few overlapping loads hash them; longer ones go
// to the library's hash.
std::uint64_t hashBytes(std::string_view bytes) {
    const std::size_t n = bytes.size();
    const char* p = bytes.data();
    if (n > 32) return std::hash<std::string_view>{}(bytes);
    std::uint64_t a, b;
    if (n > 16) {
        a = load(p, 8) ^ mix(load(p + 8, 8));
        b = load(p + n - 16, 8) ^ mix(load(p + n - 8, 8));
    } else if (n >= 8) {
        a = load(p, 8);
        b = load(p + n - 8, 8);
    } else if (n >= 4) {
        a = load(p, 4);
        b = load(p + n - 4, 4);
    } else {
        a = n ? std::uint64_t(std::uint8_t(p[0])) << 16 | std::uint64_t(std::uint8_t(p[n / 2])) << 8 | std::uint8_t(p[n - 1]) : 0;
        b = 0;
    }
    return mix(a ^ mix(b ^ n));
}

std::uint64_t hashOf(const ScalarKey& k) {
    const std::uint64_t kind = static_cast<std::uint64_t>(k.kind) << 56;
    const bool hasBytes = k.kind == ScalarKey::Kind::String || k.kind == ScalarKey::Kind::Data;
    return hasBytes ? hashBytes(k.bytes) ^ kind : mix(k.bits ^ kind);
}

std::uint8_t widthFor(std::uint64_t v) {
    if (v <= 0xff) return 1;
    if (v <= 0xffff) return 2;
    if (v <= 0xffffffffULL) return 4;
    return 8;
}

// A float that came from a 32-bit float is written in 4 bytes, unless that would change it.
bool fitsFloat(const Real& r) {
    return r.isFloat && (static_cast<double>(static_cast<float>(r.value)) == r.value || r.value != r.value);
}

// How many bytes a marker with `count` takes (the count inline below 15, else an integer after).
std::size_t markerSize(std::uint64_t count) { return count < 15 ? 1 : 2 + widthFor(count); }

// Big-endian writes into the one buffer, which was sized beforehand. Widths are 1, 2, 4 or 8.
std::uint8_t* putBigEndian(std::uint8_t* p, std::uint64_t v, std::size_t width) {
    switch (width) {
    case 1: *p = static_cast<std::uint8_t>(v); break;
    case 2: {
        const auto be = __builtin_bswap16(static_cast<std::uint16_t>(v));
        std::memcpy(p, &be, 2);
        break;
    }
    case 4: {
        const auto be = __builtin_bswap32(static_cast<std::uint32_t>(v));
        std::memcpy(p, &be, 4);
        break;
    }
    default: {
        const auto be = __builtin_bswap64(v);
        std::memcpy(p, &be, 8);
        break;
    }
    }
    return p + width;
}

std::uint8_t* putUnsigned(std::uint8_t* p, std::uint64_t v) {
    const std::uint8_t width = widthFor(v);
    *p++ = static_cast<std::uint8_t>(0x10 | std::countr_zero(width));
    return putBigEndian(p, v, width);
}

std::uint8_t* putMarker(std::uint8_t* p, std::uint8_t type, std::uint64_t count) {
    if (count < 15) {
        *p++ = static_cast<std::uint8_t>(type | count);
        return p;
    }
    *p++ = static_cast<std::uint8_t>(type | 0x0f);
    return putUnsigned(p, count);
}

std::uint8_t* putBytes(std::uint8_t* p, std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
}

class BinaryWriter {
public:
    Result<Bytes> write(const Value& top) {
        pending_.reserve(64);
        if (flatten(top, 0) == kFailed) return fail(std::move(*error_));
        return encode();
    }

private:
    enum class Shape : std::uint8_t { Scalar, Array, Dictionary };
    struct Object {
        explicit Object(ScalarKey s, Shape sh = Shape::Scalar) : scalar(s), shape(sh) {}

        ScalarKey scalar;  // for scalars
        Shape shape;
        // A string that is not ASCII: its UTF-16 form in utf16_ (offset and units).
        bool utf16 = false;
        std::uint32_t firstChild = 0;  // containers: into children_, keys then values for a dictionary
        std::uint32_t childCount = 0;  // containers: entries; UTF-16 strings: where in utf16_
        std::uint32_t utf16Units = 0;
    };

    // The hot path reports failure as kFailed with the error kept in error_: a Result per value
    // would cost more than flattening most values does.
    static constexpr std::uint32_t kFailed = ~std::uint32_t(0) - 1;
    // Out of line and cold, so that the hot functions that may refuse need no frame for it.
    [[gnu::cold, gnu::noinline]] std::uint32_t refuse(std::string_view what) {
        error_ = unrepresentable(std::string(what));
        return kFailed;
    }
    [[gnu::cold, gnu::noinline]] std::uint32_t refuse(Value::Type type) {
        return refuse("a binary property list cannot hold a " + std::string(typeName(type)));
    }

    // A value's scalar key; false for a container (or a value the format cannot hold, with
    // error_ set).
    bool keyOf(const Value& v, ScalarKey& key) {
        using Kind = ScalarKey::Kind;
        switch (v.type()) {
        case Value::Type::Null: key = {Kind::Null}; return true;
        case Value::Type::Bool: key = {*v.asBool() ? Kind::True : Kind::False}; return true;
        case Value::Type::Integer: {
            const Integer& i = *v.integer();
            key = {i.isNegative() ? Kind::Negative : Kind::NonNegative, i.bits};
            return true;
        }
        case Value::Type::Real: {
            const Real& r = *v.real();
            key = fitsFloat(r) ? ScalarKey{Kind::Float, std::bit_cast<std::uint32_t>(static_cast<float>(r.value))}
                               : ScalarKey{Kind::Double, std::bit_cast<std::uint64_t>(r.value)};
            return true;
        }
        case Value::Type::Date: key = {Kind::Date, std::bit_cast<std::uint64_t>(v.asDate()->seconds)}; return true;
        case Value::Type::Data:
            key = {Kind::Data, 0, {reinterpret_cast<const char*>(v.data()->data()), v.data()->size()}};
            return true;
        case Value::Type::String: key = {Kind::String, 0, *v.string()}; return true;
        case Value::Type::Uid: key = {Kind::Uid, v.asUid()->value}; return true;
        case Value::Type::Array:
        case Value::Type::Dictionary: return false;
        case Value::Type::Uuid:
        case Value::Type::Opaque: break;
        }
        refuse(v.type());
        return false;
    }

    std::uint32_t flatten(const Value& v, int depth) {
        ScalarKey key{ScalarKey::Kind::Null};
        if (keyOf(v, key)) return scalar(key, hashOf(key));
        if (error_) return kFailed;
        return container(v, depth);
    }

    // The object of an equal scalar written before, or a new one. Open addressing over a table
    // of slots that is never more than half full: most documents have tens of thousands of
    // distinct scalars, and a node-based map spends its time in cache misses.
    std::uint32_t scalar(const ScalarKey& key, std::uint64_t h) {
        if (2 * (uniqueCount_ + 1) > table_.size()) grow();
        const std::size_t mask = table_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(h);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = table_[i];
            if (slot.object == kEmpty) {
                slot = {tag, static_cast<std::uint32_t>(objects_.size())};
                ++uniqueCount_;
                objects_.emplace_back(key);
                return slot.object;
            }
            if (slot.tag == tag && objects_[slot.object].scalar == key) return slot.object;
        }
    }

    // Four times the slots: doubling, a document of tens of thousands of scalars spent a fifth of
    // its lookup time rehashing. A table is then between an eighth and a half full, at eight
    // bytes a slot (an object takes 48).
    void grow() {
        std::vector<Slot> old = std::exchange(table_, std::vector<Slot>(std::max<std::size_t>(64, 4 * table_.size())));
        const std::size_t mask = table_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.object == kEmpty) continue;
            std::size_t i = slot.tag & mask;
            while (table_[i].object != kEmpty) i = (i + 1) & mask;
            table_[i] = slot;
        }
    }

    // A child of the container being flattened: a scalar to look up, or a container.
    struct Pending {
        ScalarKey key{ScalarKey::Kind::Null};
        std::uint64_t hash = 0;
        const Value* container = nullptr;
        std::uint32_t slot = 0;  // into children_
    };

    // Notes a child, and starts fetching the bytes its hash will read: the cache misses of one
    // container's scalars overlap instead of following each other.
    bool note(Pending& child, const Value& v, std::uint32_t slot) {
        child.slot = slot;
        if (keyOf(v, child.key)) {
            child.container = nullptr;
            if (child.key.bytes.size() > 15) __builtin_prefetch(child.key.bytes.data());
            return true;
        }
        child.container = &v;
        return !error_;
    }

    // Hashes the scalars noted, starting to fetch the table slot each lookup will read.
    void hashNoted(std::size_t from, std::size_t end) {
        const bool table = !table_.empty();
        for (std::size_t i = from; i < end; ++i) {
            Pending& child = pending_[i];
            if (child.container) continue;
            child.hash = hashOf(child.key);
            if (table) __builtin_prefetch(&table_[child.hash & (table_.size() - 1)]);
        }
    }

    // Asks for the storage of the first container child from `from` on; where it stopped.
    std::size_t prefetchNextContainer(std::size_t from, std::size_t end) {
        for (; from < end; ++from) {
            const Value* next = pending_[from].container;
            if (!next) continue;
            if (const Dictionary* d = next->dictionary())
                d->prefetch();
            else if (const Array* a = next->array(); a && !a->empty())
                __builtin_prefetch(a->data());
            return from;
        }
        return end;
    }

    void usePending(std::size_t count) {
        if (count > pending_.size()) pending_.resize(std::max(count, 2 * pending_.size()));
        pendingUsed_ = count;
    }

    std::uint32_t container(const Value& v, int depth) {
        if (depth >= kMaxDepth) return refuse("nested deeper than " + std::to_string(kMaxDepth));
        const auto index = static_cast<std::uint32_t>(objects_.size());
        objects_.emplace_back(ScalarKey::Kind::Null, v.isDictionary() ? Shape::Dictionary : Shape::Array);
        // The children's references take their own run of children_, filled as they are
        // flattened (nested containers append their runs behind it). Objects are numbered in
        // the children's order: a dictionary's keys and values alternate.
        const auto first = static_cast<std::uint32_t>(children_.size());
        const std::size_t start = pendingUsed_;
        if (const Array* a = v.array()) {
            children_.resize(first + a->size());
            usePending(start + a->size());
            std::uint32_t i = first;
            Pending* child = &pending_[start];
            for (const Value& e : *a)
                if (!note(*child++, e, i++)) return kFailed;
        } else {
            const Dictionary& d = *v.dictionary();
            const auto count = static_cast<std::uint32_t>(d.size());
            children_.resize(first + 2 * count);
            usePending(start + 2 * std::size_t(count));
            std::uint32_t i = first;
            Pending* child = &pending_[start];
            // Records of one kind repeat their keys: a key equal to the one at the same place in
            // the last dictionary of this size is that object again, without a lookup.
            const KnownKeys* known = count < keysBySize_.size() ? &keysBySize_[count] : nullptr;
            std::size_t at = 0;
            for (const auto& [key, value] : d) {
                if (known && known->size() == count && (*known)[at].first == key) {
                    children_[i] = (*known)[at].second;
                } else {
                    child->key = {ScalarKey::Kind::String, 0, key};
                    child->container = nullptr;
                    child->slot = i;
                    ++child;
                }
                ++at;
                if (!note(*child++, value, count + i++)) return kFailed;
            }
            pendingUsed_ = static_cast<std::size_t>(child - pending_.data());
        }
        const std::size_t end = pendingUsed_;
        hashNoted(start, end);
        std::size_t ahead = start;  // the next container whose storage was asked for
        for (std::size_t i = start; i < end; ++i) {
            // The container after the current one is fetched while this one is flattened.
            if (ahead <= i) ahead = prefetchNextContainer(i + 1, end);
            const Pending child = pending_[i];  // a copy: nested containers grow pending_
            const std::uint32_t ref = child.container ? container(*child.container, depth + 1) : scalar(child.key, child.hash);
            if (ref == kFailed) return kFailed;
            children_[child.slot] = ref;
        }
        pendingUsed_ = start;
        objects_[index].firstChild = first;
        objects_[index].childCount = static_cast<std::uint32_t>(v.size());
        if (const Dictionary* d = v.dictionary(); d && d->size() < keysBySize_.size()) {
            KnownKeys& known = keysBySize_[d->size()];
            known.resize(d->size());
            std::uint32_t i = first;
            for (const auto& entry : *d) {
                known[i - first] = {entry.first, children_[i]};
                ++i;
            }
        }
        return index;
    }

    // The bytes an object takes, given the reference width; converts non-ASCII strings once.
    // 0 (no object is empty) for a string that is not valid UTF-8, with error_ set.
    std::size_t sizeOf(Object& o, std::uint8_t refWidth) {
        using Kind = ScalarKey::Kind;
        if (o.shape != Shape::Scalar) {
            const std::size_t refs = std::size_t(o.childCount) * (o.shape == Shape::Dictionary ? 2 : 1);
            return markerSize(o.childCount) + refs * refWidth;
        }
        const ScalarKey& s = o.scalar;
        switch (s.kind) {
        case Kind::Null:
        case Kind::False:
        case Kind::True: return 1;
        case Kind::NonNegative:
            if (s.bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 17;
            return 1 + widthFor(s.bits);
        case Kind::Negative:
        case Kind::Double:
        case Kind::Date: return 9;
        case Kind::Float: return 5;
        case Kind::Data: return markerSize(s.bytes.size()) + s.bytes.size();
        case Kind::String: {
            if (isAscii(s.bytes)) return markerSize(s.bytes.size()) + s.bytes.size();
            o.utf16 = true;
            o.childCount = static_cast<std::uint32_t>(utf16_.size());
            std::size_t units;
            if (!appendUtf16BE(utf16_, s.bytes, units)) {
                refuse("a string is not valid UTF-8");
                return 0;
            }
            o.utf16Units = static_cast<std::uint32_t>(units);
            return markerSize(units) + 2 * units;
        }
        case Kind::Uid: return 1 + widthFor(s.bits);
        }
        return 0;
    }

    std::uint8_t* putScalar(std::uint8_t* p, const Object& o) const {
        using Kind = ScalarKey::Kind;
        const ScalarKey& s = o.scalar;
        switch (s.kind) {
        case Kind::Null: *p++ = 0x00; break;
        case Kind::False: *p++ = 0x08; break;
        case Kind::True: *p++ = 0x09; break;
        case Kind::NonNegative:
            if (s.bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                // 128-bit form: eight zero bytes, then the value.
                *p++ = 0x14;
                p = putBigEndian(p, 0, 8);
                p = putBigEndian(p, s.bits, 8);
            } else {
                p = putUnsigned(p, s.bits);
            }
            break;
        case Kind::Negative:
            *p++ = 0x13;
            p = putBigEndian(p, s.bits, 8);
            break;
        case Kind::Float:
            *p++ = 0x22;
            p = putBigEndian(p, s.bits, 4);
            break;
        case Kind::Double:
            *p++ = 0x23;
            p = putBigEndian(p, s.bits, 8);
            break;
        case Kind::Date:
            *p++ = 0x33;
            p = putBigEndian(p, s.bits, 8);
            break;
        case Kind::Data:
            p = putMarker(p, 0x40, s.bytes.size());
            p = putBytes(p, s.bytes);
            break;
        case Kind::String:
            if (!o.utf16) {
                p = putMarker(p, 0x50, s.bytes.size());
                p = putBytes(p, s.bytes);
            } else {
                p = putMarker(p, 0x60, o.utf16Units);
                p = putBytes(p, {reinterpret_cast<const char*>(utf16_.data()) + o.childCount, 2 * std::size_t(o.utf16Units)});
            }
            break;
        case Kind::Uid: {
            const std::uint8_t width = widthFor(s.bits);
            *p++ = static_cast<std::uint8_t>(0x80 | (width - 1));
            p = putBigEndian(p, s.bits, width);
            break;
        }
        }
        return p;
    }

    std::uint8_t* putContainer(std::uint8_t* p, const Object& o, std::uint8_t refWidth) const {
        const bool isDictionary = o.shape == Shape::Dictionary;
        p = putMarker(p, isDictionary ? 0xd0 : 0xa0, o.childCount);
        const std::uint32_t* refs = children_.data() + o.firstChild;
        const std::size_t count = std::size_t(o.childCount) * (isDictionary ? 2 : 1);
        // One loop per width: the width is the same for every reference of the document.
        switch (refWidth) {
        case 1:
            for (std::size_t i = 0; i < count; ++i) *p++ = static_cast<std::uint8_t>(refs[i]);
            return p;
        case 2:
            for (std::size_t i = 0; i < count; ++i) p = putBigEndian(p, refs[i], 2);
            return p;
        case 4:
            for (std::size_t i = 0; i < count; ++i) p = putBigEndian(p, refs[i], 4);
            return p;
        default:
            for (std::size_t i = 0; i < count; ++i) p = putBigEndian(p, refs[i], refWidth);
            return p;
        }
    }

    // One pass sizes every object (so the reference and offset widths are known), one more
    // writes them into a buffer allocated once, each object's offset into the table behind them.
    Result<Bytes> encode() {
        const std::uint8_t refWidth = widthFor(objects_.size() - 1);
        std::uint64_t end = 8;
        std::uint64_t last = end;  // where the last object starts
        for (Object& o : objects_) {
            const std::size_t size = sizeOf(o, refWidth);
            if (size == 0) return fail(std::move(*error_));
            last = end;
            end += size;
        }
        const std::uint8_t offsetWidth = widthFor(last);
        Bytes out(end + objects_.size() * offsetWidth + 32);
        std::uint8_t* const start = out.data();
        std::uint8_t* p = putBytes(start, "bplist00");
        std::uint8_t* table = start + end;
        for (const Object& o : objects_) {
            table = putBigEndian(table, static_cast<std::uint64_t>(p - start), offsetWidth);
            p = o.shape != Shape::Scalar ? putContainer(p, o, refWidth) : putScalar(p, o);
        }
        p = table + 6;  // unused, then the sort version
        *p++ = offsetWidth;
        *p++ = refWidth;
        p = putBigEndian(p, objects_.size(), 8);
        p = putBigEndian(p, 0, 8);  // the top object is the first
        putBigEndian(p, end, 8);
        return out;
    }

    std::vector<Object> objects_;
    std::vector<std::uint32_t> children_;
    // The keys of the last dictionary of each small size, with their objects.
    using KnownKeys = std::vector<std::pair<std::string_view, std::uint32_t>>;
    std::array<KnownKeys, 16> keysBySize_;
    // The children of the containers on the current path: the first pendingUsed_. The vector
    // only grows, so a container's children take no construction of their own.
    std::vector<Pending> pending_;
    std::size_t pendingUsed_ = 0;
    // Eight bytes a slot, so the table of a large document still fits in cache. The hash's lower
    // half: its low bits place the slot (so growing the table reads no object again), the rest
    // tells most others apart; a match is checked against the object itself.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t object = kEmpty;
    };
    static constexpr std::uint32_t kEmpty = ~std::uint32_t(0);
    std::vector<Slot> table_;
    std::size_t uniqueCount_ = 0;
    Bytes utf16_;
    std::optional<Error> error_;
};

}  // namespace

Result<Bytes> writeBinary(const Value& value) { return BinaryWriter().write(value); }

}  // namespace common::plist
