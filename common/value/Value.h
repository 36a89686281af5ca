#pragma once
// The system's one value type: what property lists, message dictionaries, preferences and
// archives carry. Numbers remember how they were made (signed or unsigned, width, float or
// double) because some peers' encodings depend on it; getters and comparisons treat them as
// numbers. A bool is never a number.

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace common {

class Value;
using Array = std::vector<Value>;
using Bytes = std::vector<std::uint8_t>;

}  // namespace common

#include "common/value/Dictionary.h"

namespace common {

struct Null {
    friend bool operator==(Null, Null) { return true; }
};

// A point in time as seconds since 2001-01-01 00:00:00 UTC (see common/core/Time.h).
struct Date {
    double seconds = 0;
    friend auto operator<=>(const Date&, const Date&) = default;
};

// A keyed-archive object reference; only binary property lists can hold one.
struct Uid {
    std::uint64_t value = 0;
    friend auto operator<=>(const Uid&, const Uid&) = default;
};

class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
    static Uuid random();
    // Accepts the canonical 8-4-4-4-12 hexadecimal form, either case.
    static std::optional<Uuid> parse(std::string_view text);
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    // Upper-case canonical form.
    std::string string() const;
    bool isNull() const;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

struct Integer {
    enum class Width : std::uint8_t { Bits8 = 1, Bits16 = 2, Bits32 = 4, Bits64 = 8 };
    // The value's bits; `isUnsigned` says how to read them.
    std::uint64_t bits = 0;
    bool isUnsigned = false;
    Width width = Width::Bits64;
    // Made from a C `long` rather than a `long long`: same bits and width here, but some peers'
    // encodings name the two kinds apart.
    bool isLong = false;

    bool isNegative() const { return !isUnsigned && static_cast<std::int64_t>(bits) < 0; }
};

struct Real {
    double value = 0;
    bool isFloat = false;  // made from a 32-bit float
};

// Values that only the platform layer knows (descriptors, shared memory, endpoints) ride in
// message dictionaries as opaque objects; property-list writers refuse them.
class Opaque {
public:
    virtual ~Opaque() = default;
    virtual std::string_view typeName() const = 0;
    virtual bool equals(const Opaque& other) const = 0;
    virtual std::size_t hash() const = 0;
    virtual std::string describe() const = 0;
};

class Value {
public:
    enum class Type : std::uint8_t {
        Null, Bool, Integer, Real, Date, Data, String, Uuid, Uid, Array, Dictionary, Opaque
    };

    Value() = default;
    // Out of line so that a file copying or dropping a value does not instantiate the variant's
    // and the containers' copy and destroy code again.
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(makeSigned(i, Integer::Width::Bits32)) {}
    Value(long i) : v_(makeSigned(i, Integer::Width::Bits64)) {}
    Value(long long i) : v_(makeSigned(i, Integer::Width::Bits64)) {}
    Value(unsigned i) : v_(makeUnsigned(i, Integer::Width::Bits32)) {}
    Value(unsigned long i) : v_(makeUnsigned(i, Integer::Width::Bits64)) {}
    Value(unsigned long long i) : v_(makeUnsigned(i, Integer::Width::Bits64)) {}
    Value(double d) : v_(Real{d, false}) {}
    Value(float f) : v_(Real{f, true}) {}
    Value(Integer i) : v_(i) {}
    Value(Real r) : v_(r) {}
    Value(Date d) : v_(d) {}
    Value(Bytes data) : v_(std::move(data)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
    Value(const char* s) : v_(std::in_place_type<std::string>, s) {}
    Value(Uuid u) : v_(u) {}
    Value(Uid u) : v_(u) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    Value(std::shared_ptr<const Opaque> o) : v_(std::move(o)) {}

    // Exact constructors for when the width matters to a peer.
    static Value int8(std::int8_t i) { return Integer{static_cast<std::uint64_t>(static_cast<std::int64_t>(i)), false, Integer::Width::Bits8}; }
    static Value int16(std::int16_t i) { return Integer{static_cast<std::uint64_t>(static_cast<std::int64_t>(i)), false, Integer::Width::Bits16}; }
    static Value int32(std::int32_t i) { return makeSigned(i, Integer::Width::Bits32); }
    static Value int64(std::int64_t i) { return makeSigned(i, Integer::Width::Bits64); }
    static Value uint8(std::uint8_t i) { return makeUnsigned(i, Integer::Width::Bits8); }
    static Value uint16(std::uint16_t i) { return makeUnsigned(i, Integer::Width::Bits16); }
    static Value uint32(std::uint32_t i) { return makeUnsigned(i, Integer::Width::Bits32); }
    static Value uint64(std::uint64_t i) { return makeUnsigned(i, Integer::Width::Bits64); }
    static Value longInteger(std::int64_t i) { return Integer{static_cast<std::uint64_t>(i), false, Integer::Width::Bits64, true}; }
    static Value bytes(const void* bytes, std::size_t size);

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isString() const { return type() == Type::String; }
    bool isUuid() const { return type() == Type::Uuid; }
    bool isUid() const { return type() == Type::Uid; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isOpaque() const { return type() == Type::Opaque; }

    // Typed getters: none (or null) when the value is of another type or out of range.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInt64() const;    // integers that fit
    std::optional<std::uint64_t> asUInt64() const;  // non-negative integers
    std::optional<double> asDouble() const;         // any number
    std::optional<Date> asDate() const;
    std::optional<Uuid> asUuid() const;
    std::optional<Uid> asUid() const;
    const Integer* integer() const { return std::get_if<Integer>(&v_); }
    const Real* real() const { return std::get_if<Real>(&v_); }
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const Bytes* data() const { return std::get_if<Bytes>(&v_); }
    const Array* array() const { return std::get_if<Array>(&v_); }
    Array* array() { return std::get_if<Array>(&v_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }
    const Opaque* opaque() const;
    std::shared_ptr<const Opaque> opaqueRef() const;
    template <class T> const T* opaqueAs() const { return dynamic_cast<const T*>(opaque()); }
    // Replaces the value with a T built in place, without a temporary Value: decoders set
    // millions of them.
    template <class T, class... Args>
    T& emplace(Args&&... args) {
        return v_.template emplace<T>(std::forward<Args>(args)...);
    }
    std::string_view stringOr(std::string_view fallback) const;

    // Dictionary access. `find` answers null when this is not a dictionary or lacks the key.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Sets a key, turning a null value into an empty dictionary first.
    Value& set(std::string key, Value value);
    bool erase(std::string_view key);
    // Typed reads of a key, none on absence or type mismatch.
    std::optional<bool> boolAt(std::string_view key) const;
    std::optional<std::int64_t> int64At(std::string_view key) const;
    std::optional<std::uint64_t> uint64At(std::string_view key) const;
    std::optional<double> doubleAt(std::string_view key) const;
    const std::string* stringAt(std::string_view key) const;
    const Bytes* dataAt(std::string_view key) const;
    const Array* arrayAt(std::string_view key) const;
    const Dictionary* dictionaryAt(std::string_view key) const;

    // Array access; `append` turns a null value into an empty array first.
    Value& append(Value value);
    std::size_t size() const;  // elements, entries, bytes or characters; 0 otherwise

    // Deep equality. Numbers compare by value across kinds; bools only with bools.
    friend bool operator==(const Value& a, const Value& b);
    std::size_t hash() const;
    // Deterministic one-line text (sorted keys) for logs and test failures.
    std::string description() const;

private:
    static Integer makeSigned(std::int64_t i, Integer::Width w) { return Integer{static_cast<std::uint64_t>(i), false, w}; }
    static Integer makeUnsigned(std::uint64_t i, Integer::Width w) { return Integer{i, true, w}; }

    std::variant<Null, bool, Integer, Real, Date, Bytes, std::string, Uuid, Uid, Array, Dictionary,
                 std::shared_ptr<const Opaque>>
        v_;
};

// gtest and log output.
void PrintTo(const Value& value, std::ostream* os);
std::string_view typeName(Value::Type type);

// What Dictionary needs of a complete Value.

struct Dictionary::Node {
    template <class... Args>
    explicit Node(Args&&... args) : entry(std::forward<Args>(args)...) {}
    value_type entry;
};

inline Dictionary::Node* Dictionary::Block::slot(std::size_t i) { return reinterpret_cast<Node*>(this + 1) + i; }

inline void* Dictionary::allocateNode() {
    if (!free_ && blocks_ && blocks_->used < blocks_->capacity) return blocks_->slot(blocks_->used++);
    return allocateNodeElsewhere();
}

inline std::string_view Dictionary::keyAt(std::size_t i) const { return order_[i]->entry.first; }

template <bool Const>
typename Dictionary::Iterator<Const>::reference Dictionary::Iterator<Const>::operator*() const {
    return node_->entry;
}

template <bool Const>
inline Dictionary::Iterator<Const>& Dictionary::Iterator<Const>::operator++() {
    index_ = dictionary_->indexOf(index_, node_) + 1;
    node_ = index_ < dictionary_->size_ ? dictionary_->order_[index_] : nullptr;
    return *this;
}

template <bool Const>
Dictionary::Iterator<Const>& Dictionary::Iterator<Const>::operator--() {
    index_ = (node_ ? dictionary_->indexOf(index_, node_) : dictionary_->size_) - 1;
    node_ = dictionary_->order_[index_];
    return *this;
}

inline Dictionary::reverse_iterator Dictionary::rbegin() { return reverse_iterator(end()); }
inline Dictionary::reverse_iterator Dictionary::rend() { return reverse_iterator(begin()); }
inline Dictionary::const_reverse_iterator Dictionary::rbegin() const { return const_reverse_iterator(end()); }
inline Dictionary::const_reverse_iterator Dictionary::rend() const { return const_reverse_iterator(begin()); }

template <class... Args>
std::pair<Dictionary::iterator, bool> Dictionary::emplace(Args&&... args) {
    void* storage = allocateNode();
    Node* node;
    try {
        node = new (storage) Node(std::forward<Args>(args)...);
    } catch (...) {
        releaseNode(static_cast<Node*>(storage));
        throw;
    }
    const std::size_t i = lowerIndex(node->entry.first);
    if (i < size_ && keyAt(i) == node->entry.first) {
        node->~Node();
        releaseNode(node);
        return {iteratorAt(i), false};
    }
    return {place(i, node), true};
}

template <class K, class... Args>
Dictionary::iterator Dictionary::emplaceAt(std::size_t i, K&& key, Args&&... args) {
    void* storage = allocateNode();
    Node* node;
    try {
        node = new (storage) Node(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                  std::forward_as_tuple(std::forward<Args>(args)...));
    } catch (...) {
        releaseNode(static_cast<Node*>(storage));
        throw;
    }
    return place(i, node);  // gives the node back itself if it throws
}

template <class K, class... Args>
std::pair<Dictionary::iterator, bool> Dictionary::try_emplace(K&& key, Args&&... args) {
    const std::size_t i = lowerIndex(key);
    if (i < size_ && keyAt(i) == std::string_view(key)) return {iteratorAt(i), false};
    return {emplaceAt(i, std::forward<K>(key), std::forward<Args>(args)...), true};
}

template <class K, class M>
std::pair<Dictionary::iterator, bool> Dictionary::insert_or_assign(K&& key, M&& value) {
    const std::size_t i = lowerIndex(key);
    if (i < size_ && keyAt(i) == std::string_view(key)) {
        order_[i]->entry.second = std::forward<M>(value);
        return {iteratorAt(i), false};
    }
    return {emplaceAt(i, std::forward<K>(key), std::forward<M>(value)), true};
}

}  // namespace common

template <>
struct std::hash<common::Value> {
    std::size_t operator()(const common::Value& v) const { return v.hash(); }
};
