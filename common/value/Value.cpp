/*
 * Copies, moves, destroys, reads, compares, hashes and prints a value whose type tag says what its
 * storage holds. Bytes, strings, arrays, dictionaries and opaque references need real constructors
 * and destructors, so copyHeld, moveHeld and destroyHeld switch on the tag to run them; other
 * types are copied as bits. Typed readers check the tag and answer empty on a mismatch, while set
 * and append turn null into a container and throw on a value of the wrong type. Equality, hashing
 * and description descend through nested containers.
 */
#include "common/value/Value.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <variant>

#include "common/core/Time.h"

namespace common {

// Kept small: every dictionary entry and array element is one.
static_assert(sizeof(Value) <= 40);
// copyBits serves every type that has no case of its own in copyHeld and moveHeld. A plain type
// that grew past 16 bytes would lose its tail there, so a new one belongs in this check.
static_assert(sizeof(Integer) <= 16 && sizeof(Real) <= 16 && sizeof(Date) <= 16 && sizeof(Uuid) <= 16 &&
              sizeof(Uid) <= 16 && std::is_trivially_copyable_v<Integer> && std::is_trivially_copyable_v<Real> &&
              std::is_trivially_copyable_v<Date> && std::is_trivially_copyable_v<Uuid> && std::is_trivially_copyable_v<Uid>,
              "plain values are copied as their first 16 bytes");

namespace {

// The seed goes in whole and shifted both ways, so the result depends on the order of the calls:
// the elements of [1, 2] and [2, 1] are mixed differently. Unsigned overflow simply wraps.
std::size_t mix(std::size_t seed, std::size_t v) {
    return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Compares two numbers by value, whatever kinds they were made from.
bool numbersEqual(const Value& a, const Value& b) {
    // Both arguments must be numbers, as operator== has checked: the optionals at the end are read
    // without a test.
    const Integer* ia = a.integer();
    const Integer* ib = b.integer();
    if (ia && ib) {
        // Signed -1 and unsigned 18446744073709551615 have the same 64 bits, so the signs must be
        // compared before the bits.
        if (ia->isNegative() != ib->isNegative()) return false;
        return ia->bits == ib->bits;
    }
    // With a real on either side both are compared as doubles, so 1 equals 1.0, and a NaN equals
    // nothing, itself included.
    return *a.asDouble() == *b.asDouble();
}

void appendEscaped(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void describe(const Value& v, std::string& out) {
    switch (v.type()) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += *v.asBool() ? "true" : "false"; return;
    case Value::Type::Integer: {
        const Integer* i = v.integer();
        // The same bits read differently by sign: all ones is 18446744073709551615 when unsigned
        // and -1 otherwise.
        out += i->isUnsigned ? std::to_string(i->bits) : std::to_string(static_cast<std::int64_t>(i->bits));
        return;
    }
    case Value::Type::Real: {
        char buf[40];
        // Seventeen significant digits are enough to read the same double back, at the price of
        // 0.1 showing as 0.10000000000000001. A whole real shows no point: 1.0 prints as 1.
        std::snprintf(buf, sizeof buf, "%.17g", v.real()->value);
        out += buf;
        return;
    }
    case Value::Type::Date: out += formatIso8601(*v.asDate()); return;
    case Value::Type::Data: {
        static const char* hex = "0123456789abcdef";
        out += '<';
        for (std::uint8_t b : *v.data()) {
            // High half first, so byte 0xAF is written as af.
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        out += '>';
        return;
    }
    case Value::Type::String: appendEscaped(out, *v.string()); return;
    case Value::Type::Uuid: out += v.asUuid()->string(); return;
    case Value::Type::Uid: out += "UID(" + std::to_string(v.asUid()->value) + ")"; return;
    case Value::Type::Array: {
        out += '[';
        bool first = true;
        for (const Value& e : *v.array()) {
            if (!first) out += ", ";
            first = false;
            describe(e, out);
        }
        out += ']';
        return;
    }
    case Value::Type::Dictionary: {
        out += '{';
        bool first = true;
        // Entries come in key order, so the text does not depend on the order they were inserted
        // in.
        for (const auto& [k, e] : *v.dictionary()) {
            if (!first) out += ", ";
            first = false;
            appendEscaped(out, k);
            out += ": ";
            describe(e, out);
        }
        out += '}';
        return;
    }
    case Value::Type::Opaque: out += v.opaque()->describe(); return;
    }
}

}  // namespace

Uuid Uuid::random() {
    // One generator per thread, seeded at its first use there, so calls need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::array<std::uint8_t, 16> b;
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t r = rng();
        std::memcpy(b.data() + i, &r, 8);
    }
    // Both lines keep the random low bits and overwrite only the marker bits above them: 0xAB
    // becomes 0x4B here, and 0xFF becomes 0xBF in the next.
    b[6] = (b[6] & 0x0f) | 0x40;  // version 4
    b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    // Must start as zeros, because the digits are merged in with OR.
    std::array<std::uint8_t, 16> b{};
    int n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        // n counts hex digits, two to a byte, the even one being the high half: "4F" gives 0x40,
        // then 0x4F. The 36 characters less 4 dashes leave 32 digits, so n / 2 stays within the 16
        // bytes.
        b[n / 2] = static_cast<std::uint8_t>(b[n / 2] | (n % 2 ? d : d << 4));
        ++n;
    }
    return Uuid(b);
}

std::string Uuid::string() const {
    // Stores name folders after UUIDs, so this runs once per file they touch: no printf.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The dashes are there from the start, and the loop only steps over them: after 4 bytes `at`
    // is 8, and moving it to 9 leaves the dash at 8 standing.
    std::string text(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        text[at++] = kDigits[bytes_[i] >> 4];
        text[at++] = kDigits[bytes_[i] & 0x0F];
    }
    return text;
}

bool Uuid::isNull() const {
    for (auto b : bytes_)
        if (b) return false;
    return true;
}

void Value::copyHeld(const Value& other) {
    switch (other.type_) {
    case Type::Data: construct<Bytes>(other.as<Bytes>()); return;
    case Type::String: construct<std::string>(other.as<std::string>()); return;
    case Type::Array: construct<Array>(other.as<Array>()); return;
    case Type::Dictionary: construct<Dictionary>(other.as<Dictionary>()); return;
    case Type::Opaque: construct<OpaqueRef>(other.as<OpaqueRef>()); return;
    default: copyBits(other); return;
    }
}

namespace {
// Apart, so that moving or dropping the other types saves no registers: each is one call at most.
[[gnu::noinline]] void moveString(void* to, std::string& from) noexcept { ::new (to) std::string(std::move(from)); }
[[gnu::noinline]] void destroyArray(Array& array) noexcept { array.~Array(); }
}  // namespace

// The source keeps its type, emptied, as a moved-from container does.
void Value::moveHeld(Value& other) noexcept {
    // Constructs straight into the storage without destroying what was there, so the caller must
    // have nothing alive in it. The tag is set first because the switch reads it.
    type_ = other.type_;
    switch (type_) {
    case Type::Data: ::new (&storage_) Bytes(std::move(other.as<Bytes>())); return;
    case Type::String: moveString(&storage_, other.as<std::string>()); return;
    case Type::Array: ::new (&storage_) Array(std::move(other.as<Array>())); return;
    case Type::Dictionary: ::new (&storage_) Dictionary(std::move(other.as<Dictionary>())); return;
    case Type::Opaque: ::new (&storage_) OpaqueRef(std::move(other.as<OpaqueRef>())); return;
    default: copyBits(other); return;
    }
}

void Value::destroyHeld() noexcept {
    // Leaves type_ as it was, now naming an object that is gone. The storage must be filled again,
    // as moveAssignHeld does, before anything reads or destroys this value.
    switch (type_) {
    case Type::Data: as<Bytes>().~Bytes(); return;
    case Type::String: as<std::string>().~basic_string(); return;
    case Type::Array: destroyArray(as<Array>()); return;
    case Type::Dictionary: as<Dictionary>().~Dictionary(); return;
    case Type::Opaque: as<OpaqueRef>().~OpaqueRef(); return;
    default: return;
    }
}

// `other` may live inside this value (an entry taken up a level), so it is taken out before
// this value is dropped (as a dictionary's own move does).
void Value::moveAssignHeld(Value& other) noexcept {
    // After destroyHeld `other` may no longer exist, so only `taken` is read from there on. Moving
    // a value into itself also keeps its contents: they wait in `taken` and come back.
    Value taken(std::move(other));
    destroyHeld();
    moveHeld(taken);
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // Copying before anything is dropped lets `other` be an entry inside this value, and
        // leaves this value as it was if the copy throws.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value Value::bytes(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    return Bytes(p, p + size);
}

std::optional<bool> Value::asBool() const {
    if (const bool* b = held<bool>()) return *b;
    return std::nullopt;
}

std::optional<bool> Value::asFlag() const {
    if (const bool* b = held<bool>()) return *b;
    // Looser than asBool, which refuses numbers: 2 reads as true and 0 as false. A string still
    // answers nothing.
    if (const Integer* i = integer()) return i->bits != 0;
    if (const Real* r = real()) return r->value != 0;  // NaN too: it is not zero
    return std::nullopt;
}

std::optional<std::int64_t> Value::asInt64() const {
    const Integer* i = integer();
    if (!i) return std::nullopt;
    // Unsigned 9223372036854775808 is one past the largest int64 and is refused, as the cast would
    // turn it negative. A real is refused too, even 3.0.
    if (i->isUnsigned && i->bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(i->bits);
}

std::optional<std::uint64_t> Value::asUInt64() const {
    const Integer* i = integer();
    // The bits of -1 would otherwise read as 18446744073709551615.
    if (!i || i->isNegative()) return std::nullopt;
    return i->bits;
}

std::optional<double> Value::asDouble() const {
    if (const Real* r = real()) return r->value;
    // A double holds whole numbers exactly only up to 2^53, so larger integers may be rounded:
    // 9007199254740993 becomes 9007199254740992.
    if (const Integer* i = integer())
        return i->isUnsigned ? static_cast<double>(i->bits) : static_cast<double>(static_cast<std::int64_t>(i->bits));
    return std::nullopt;
}

std::optional<Date> Value::asDate() const {
    if (const Date* d = held<Date>()) return *d;
    return std::nullopt;
}

std::optional<Uuid> Value::asUuid() const {
    if (const Uuid* u = held<Uuid>()) return *u;
    return std::nullopt;
}

std::optional<Uid> Value::asUid() const {
    if (const Uid* u = held<Uid>()) return *u;
    return std::nullopt;
}

const Opaque* Value::opaque() const {
    if (const OpaqueRef* o = held<OpaqueRef>()) return o->get();
    return nullptr;
}

// Shares ownership, so the object can outlive this value; the bare pointer from opaque() does not
// keep it alive.
std::shared_ptr<const Opaque> Value::opaqueRef() const {
    if (const OpaqueRef* o = held<OpaqueRef>()) return *o;
    return nullptr;
}

std::string_view Value::stringOr(std::string_view fallback) const {
    // The view points into this value's own string, or at whatever the caller's fallback points
    // at, so it must not outlive either.
    if (const std::string* s = string()) return *s;
    return fallback;
}

const Value* Value::find(std::string_view key) const {
    const Dictionary* d = dictionary();
    if (!d) return nullptr;
    auto it = d->find(key);
    // Null stands both for a missing key and for a value that is no dictionary. The pointer goes
    // to the entry itself, which stays put while other keys come and go but ends with its own
    // erasure.
    return it == d->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
    Dictionary* d = dictionary();
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

Value& Value::set(std::string key, Value value) {
    // Only null turns into a dictionary. `value` was passed by value, so v.set("old", v) stores
    // what v held before this line.
    if (isNull()) construct<Dictionary>();
    Dictionary* d = dictionary();
    if (!d) throw std::bad_variant_access();  // misuse: a broken invariant
    return d->insert_or_assign(std::move(key), std::move(value)).first->second;
}

bool Value::erase(std::string_view key) {
    Dictionary* d = dictionary();
    // Unlike set, a value that is no dictionary is no error here: there is just nothing to erase.
    if (!d) return false;
    auto it = d->find(key);
    if (it == d->end()) return false;
    d->erase(it);
    return true;
}

// This and the lookups below answer empty alike for a missing key, a value of another type and a
// holder that is no dictionary. Callers that must tell these apart need find.
std::optional<bool> Value::boolAt(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->asBool() : std::nullopt;
}
std::optional<bool> Value::flagAt(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->asFlag() : std::nullopt;
}
std::optional<std::int64_t> Value::int64At(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->asInt64() : std::nullopt;
}
std::optional<std::uint64_t> Value::uint64At(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->asUInt64() : std::nullopt;
}
std::optional<double> Value::doubleAt(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->asDouble() : std::nullopt;
}
// Points into the entry instead of copying it, as do the three lookups that follow, so the result
// is good only while the entry stays and keeps its type.
const std::string* Value::stringAt(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->string() : nullptr;
}
const Bytes* Value::dataAt(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->data() : nullptr;
}
const Array* Value::arrayAt(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->array() : nullptr;
}
const Dictionary* Value::dictionaryAt(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->dictionary() : nullptr;
}

Value& Value::append(Value value) {
    // A null becomes an empty array first, so appending a null to a null gives an array of one
    // null, not a null.
    if (isNull()) construct<Array>();
    Array* a = array();
    if (!a) throw std::bad_variant_access();  // misuse: a broken invariant
    a->push_back(std::move(value));
    return a->back();
}

std::size_t Value::size() const {
    switch (type()) {
    case Type::Array: return array()->size();
    case Type::Dictionary: return dictionary()->size();
    case Type::Data: return data()->size();
    // Counts bytes, not characters: an é in UTF-8 counts as 2.
    case Type::String: return string()->size();
    default: return 0;
    }
}

bool operator==(const Value& a, const Value& b) {
    // Must come before the type check, which would call integer 1 and real 1.0 different. Past
    // that check both sides have one type, so the as<> reads below match what is stored.
    if (a.isNumber() && b.isNumber()) return numbersEqual(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Value::Type::Opaque: {
        const Opaque* oa = a.opaque();
        const Opaque* ob = b.opaque();
        // Two empty references are equal, and an empty one equals no other. Comparing type names
        // first means equals() is only asked about an object of the same type name.
        if (!oa || !ob) return oa == ob;
        return oa->typeName() == ob->typeName() && oa->equals(*ob);
    }
    case Value::Type::Null: return true;
    case Value::Type::Bool: return a.as<bool>() == b.as<bool>();
    case Value::Type::Date: return a.as<Date>() == b.as<Date>();
    case Value::Type::Data: return a.as<Bytes>() == b.as<Bytes>();
    case Value::Type::String: return a.as<std::string>() == b.as<std::string>();
    case Value::Type::Uuid: return a.as<Uuid>() == b.as<Uuid>();
    case Value::Type::Uid: return a.as<Uid>() == b.as<Uid>();
    case Value::Type::Array: return a.as<Array>() == b.as<Array>();
    case Value::Type::Dictionary: return a.as<Dictionary>() == b.as<Dictionary>();
    case Value::Type::Integer:
    case Value::Type::Real: break;  // numbers, compared above
    }
    return false;
}

std::size_t Value::hash() const {
    // Reals start from the integer tag, so that 3 and 3.0, which compare equal, can end with the
    // same hash.
    std::size_t h = static_cast<std::size_t>(type() == Type::Real ? Type::Integer : type());
    switch (type()) {
    case Type::Null: return h;
    case Type::Bool: return mix(h, *asBool());
    case Type::Integer:
    case Type::Real: {
        // Equal numbers of different kinds must hash alike.
        double d = *asDouble();
        // A non-negative integer hashes as unsigned however it was stored, so signed 5 and
        // unsigned 5 agree. Negative ones take the signed hash on the next line.
        if (const Integer* i = integer(); i && !i->isNegative()) return mix(h, std::hash<std::uint64_t>{}(i->bits));
        if (const Integer* i = integer()) return mix(h, std::hash<std::int64_t>{}(static_cast<std::int64_t>(i->bits)));
        // A whole real hashes as the integer it equals. The range is tested before the cast, which
        // is undefined for a number that does not fit; 2^64 itself does not, hence the strict
        // bound. Negative zero passes as 0.
        if (std::trunc(d) == d && d >= 0 && d < 18446744073709551616.0)
            return mix(h, std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(d)));
        // Here the bound is included, because -2^63 is itself a valid int64.
        if (std::trunc(d) == d && d < 0 && d >= -9223372036854775808.0)
            return mix(h, std::hash<std::int64_t>{}(static_cast<std::int64_t>(d)));
        // Left for fractions, NaN, the infinities and whole numbers beyond both integer ranges.
        return mix(h, std::hash<double>{}(d));
    }
    case Type::Date: return mix(h, std::hash<double>{}(asDate()->seconds));
    case Type::Data: return mix(h, std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data()->data()), data()->size())));
    case Type::String: return mix(h, std::hash<std::string>{}(*string()));
    case Type::Uuid: {
        auto& b = asUuid()->bytes();
        return mix(h, std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
    }
    case Type::Uid: return mix(h, asUid()->value);
    case Type::Array:
        for (const Value& e : *array()) h = mix(h, e.hash());
        return h;
    case Type::Dictionary:
        // Walks in key order, so dictionaries filled in different orders hash alike. The key is
        // mixed before its value, tying each to the other.
        for (const auto& [k, e] : *dictionary()) h = mix(mix(h, std::hash<std::string>{}(k)), e.hash());
        return h;
    case Type::Opaque: return opaque() ? mix(h, opaque()->hash()) : h;
    }
    return h;
}

std::string Value::description() const {
    std::string out;
    describe(*this, out);
    return out;
}

// GoogleTest finds this by its name and argument type, and prints the description when an
// expectation on a Value fails.
void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }

std::string_view typeName(Value::Type type) {
    static constexpr std::string_view names[] = {"null", "bool", "integer", "real", "date", "data",
                                                 "string", "uuid", "uid", "array", "dictionary", "opaque"};
    // The tag is used directly as an index, so the names must stand in the order of Value::Type,
    // and a new type needs its name at the same position.
    return names[static_cast<int>(type)];
}

}  // namespace common
