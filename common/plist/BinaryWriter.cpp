// Writes "bplist00" property lists. Equal scalars (strings, data, numbers, dates, UIDs, bools)
// become one shared object; containers are written once per occurrence. Integers, counts,
// references and offsets take the fewest bytes that hold them.

#include <bit>
#include <cstring>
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

std::uint64_t hashOf(const ScalarKey& k) {
    std::uint64_t h = mix(k.bits ^ (static_cast<std::uint64_t>(k.kind) << 56));
    return k.bytes.empty() ? h : mix(h ^ std::hash<std::string_view>{}(k.bytes));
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

class BinaryWriter {
public:
    Result<Bytes> write(const Value& top) {
        TRY(flatten(top, 0));
        return encode();
    }

private:
    struct Object {
        explicit Object(ScalarKey s, const Value* c = nullptr) : scalar(s), container(c) {}

        ScalarKey scalar;              // for scalars
        const Value* container;        // for arrays and dictionaries
        std::uint32_t firstChild = 0;  // into children_: keys then values for a dictionary
        std::uint32_t childCount = 0;  // entries
    };

    Result<std::uint32_t> flatten(const Value& v, int depth) {
        using Kind = ScalarKey::Kind;
        switch (v.type()) {
        case Value::Type::Null: return scalar({Kind::Null});
        case Value::Type::Bool: return scalar({*v.asBool() ? Kind::True : Kind::False});
        case Value::Type::Integer: {
            const Integer& i = *v.integer();
            return scalar({i.isNegative() ? Kind::Negative : Kind::NonNegative, i.bits});
        }
        case Value::Type::Real: {
            const Real& r = *v.real();
            if (fitsFloat(r)) return scalar({Kind::Float, std::bit_cast<std::uint32_t>(static_cast<float>(r.value))});
            return scalar({Kind::Double, std::bit_cast<std::uint64_t>(r.value)});
        }
        case Value::Type::Date: return scalar({Kind::Date, std::bit_cast<std::uint64_t>(v.asDate()->seconds)});
        case Value::Type::Data:
            return scalar({Kind::Data, 0, {reinterpret_cast<const char*>(v.data()->data()), v.data()->size()}});
        case Value::Type::String: return scalar({Kind::String, 0, *v.string()});
        case Value::Type::Uid: return scalar({Kind::Uid, v.asUid()->value});
        case Value::Type::Array:
        case Value::Type::Dictionary: return container(v, depth);
        case Value::Type::Uuid:
        case Value::Type::Opaque: break;
        }
        return fail(unrepresentable("a binary property list cannot hold a " + std::string(typeName(v.type()))));
    }

    // The object of an equal scalar written before, or a new one. Open addressing over a table
    // of (hash, object) pairs that is never more than half full: most documents have tens of
    // thousands of distinct scalars, and a node-based map spends its time in cache misses.
    std::uint32_t scalar(ScalarKey key) {
        if (2 * (uniqueCount_ + 1) > table_.size()) grow();
        const std::uint64_t h = hashOf(key);
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = table_[i];
            if (slot.object == kEmpty) {
                slot = {h, static_cast<std::uint32_t>(objects_.size())};
                ++uniqueCount_;
                objects_.emplace_back(key);
                return slot.object;
            }
            if (slot.hash == h && objects_[slot.object].scalar == key) return slot.object;
        }
    }

    void grow() {
        std::vector<Slot> old = std::exchange(table_, std::vector<Slot>(std::max<std::size_t>(64, 2 * table_.size())));
        const std::size_t mask = table_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.object == kEmpty) continue;
            std::size_t i = slot.hash & mask;
            while (table_[i].object != kEmpty) i = (i + 1) & mask;
            table_[i] = slot;
        }
    }

    Result<std::uint32_t> container(const Value& v, int depth) {
        if (depth >= kMaxDepth) return fail(unrepresentable("nested deeper than " + std::to_string(kMaxDepth)));
        const auto index = static_cast<std::uint32_t>(objects_.size());
        objects_.emplace_back(ScalarKey::Kind::Null, &v);
        std::vector<std::uint32_t> refs;
        if (const Array* a = v.array()) {
            refs.reserve(a->size());
            for (const Value& e : *a) refs.push_back(TRY(flatten(e, depth + 1)));
        } else {
            const Dictionary& d = *v.dictionary();
            refs.resize(2 * d.size());
            std::size_t i = 0;
            for (const auto& [key, value] : d) {
                refs[i] = scalar({ScalarKey::Kind::String, 0, key});
                refs[d.size() + i] = TRY(flatten(value, depth + 1));
                ++i;
            }
        }
        objects_[index].firstChild = static_cast<std::uint32_t>(children_.size());
        objects_[index].childCount = static_cast<std::uint32_t>(v.size());
        children_.insert(children_.end(), refs.begin(), refs.end());
        return index;
    }

    void putBigEndian(std::uint64_t v, std::size_t width) {
        for (std::size_t i = width; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    void putUnsigned(std::uint64_t v) {
        std::uint8_t width = widthFor(v);
        out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
        putBigEndian(v, width);
    }

    void putMarker(std::uint8_t type, std::uint64_t count) {
        if (count < 15) {
            out_.push_back(static_cast<std::uint8_t>(type | count));
        } else {
            out_.push_back(static_cast<std::uint8_t>(type | 0x0f));
            putUnsigned(count);
        }
    }

    Result<void> putScalar(const ScalarKey& s) {
        using Kind = ScalarKey::Kind;
        switch (s.kind) {
        case Kind::Null: out_.push_back(0x00); break;
        case Kind::False: out_.push_back(0x08); break;
        case Kind::True: out_.push_back(0x09); break;
        case Kind::NonNegative:
            if (s.bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                // 128-bit form: eight zero bytes, then the value.
                out_.push_back(0x14);
                putBigEndian(0, 8);
                putBigEndian(s.bits, 8);
            } else {
                putUnsigned(s.bits);
            }
            break;
        case Kind::Negative:
            out_.push_back(0x13);
            putBigEndian(s.bits, 8);
            break;
        case Kind::Float:
            out_.push_back(0x22);
            putBigEndian(s.bits, 4);
            break;
        case Kind::Double:
            out_.push_back(0x23);
            putBigEndian(s.bits, 8);
            break;
        case Kind::Date:
            out_.push_back(0x33);
            putBigEndian(s.bits, 8);
            break;
        case Kind::Data:
            putMarker(0x40, s.bytes.size());
            out_.insert(out_.end(), s.bytes.begin(), s.bytes.end());
            break;
        case Kind::String:
            if (isAscii(s.bytes)) {
                putMarker(0x50, s.bytes.size());
                out_.insert(out_.end(), s.bytes.begin(), s.bytes.end());
            } else {
                utf16_.clear();
                std::size_t units;
                if (!appendUtf16BE(utf16_, s.bytes, units))
                    return fail(unrepresentable("a string is not valid UTF-8"));
                putMarker(0x60, units);
                out_.insert(out_.end(), utf16_.begin(), utf16_.end());
            }
            break;
        case Kind::Uid: {
            std::uint8_t width = widthFor(s.bits);
            out_.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
            putBigEndian(s.bits, width);
            break;
        }
        }
        return {};
    }

    void putContainer(const Object& o, std::uint8_t refWidth) {
        const bool isDictionary = o.container->isDictionary();
        putMarker(isDictionary ? 0xd0 : 0xa0, o.childCount);
        const std::uint32_t refs = o.childCount * (isDictionary ? 2 : 1);
        for (std::uint32_t i = 0; i < refs; ++i) putBigEndian(children_[o.firstChild + i], refWidth);
    }

    Result<Bytes> encode() {
        const std::uint8_t refWidth = widthFor(objects_.size() - 1);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        out_.reserve(objects_.size() * 4 + children_.size() * refWidth + 64);
        out_.insert(out_.end(), {'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        for (const Object& o : objects_) {
            offsets.push_back(out_.size());
            if (o.container) putContainer(o, refWidth);
            else TRY(putScalar(o.scalar));
        }
        const std::uint64_t tableOffset = out_.size();
        const std::uint8_t offsetWidth = widthFor(offsets.back());
        for (std::uint64_t off : offsets) putBigEndian(off, offsetWidth);
        out_.insert(out_.end(), 6, 0);  // unused, then the sort version
        out_.push_back(offsetWidth);
        out_.push_back(refWidth);
        putBigEndian(objects_.size(), 8);
        putBigEndian(0, 8);  // the top object is the first
        putBigEndian(tableOffset, 8);
        return std::move(out_);
    }

    std::vector<Object> objects_;
    std::vector<std::uint32_t> children_;
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t object = kEmpty;
    };
    static constexpr std::uint32_t kEmpty = ~std::uint32_t(0);
    std::vector<Slot> table_;
    std::size_t uniqueCount_ = 0;
    Bytes out_;
    Bytes utf16_;
};

}  // namespace

Result<Bytes> writeBinary(const Value& value) { return BinaryWriter().write(value); }

}  // namespace common::plist
