#pragma once
// The system's one value type: what property lists, message dictionaries, preferences and
// archives carry. Numbers remember how they were made (signed or unsigned, width, float or
// double) because some peers' encodings depend on it; getters and comparisons treat them as
// numbers. A bool is never a number.

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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
    // Values of the plain types (null, bools, numbers, dates, UUIDs, UIDs) copy, move and drop
    // as bits inline; the others go out of line, so that a file copying or dropping a value does
    // not carry the containers' copy and destroy code. Except a dictionary's move (over another
    // one too) and its drop once moved from, a few words each: a message's body moves through
    // several hands.
    Value(const Value& other) {
        if (isPlain(other.type_)) copyBits(other);
        else copyHeld(other);
    }
    Value(Value&& other) noexcept { takeFrom(other); }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept {
        if (this == &other) return *this;
        if (isPlain(type_)) takeFrom(other);  // nothing here to drop, nor can `other` be inside
        else if (type_ == Type::Dictionary && other.type_ == Type::Dictionary) as<Dictionary>() = std::move(other.as<Dictionary>());
        else moveAssignHeld(other);
        return *this;
    }
    ~Value() {
        if (type_ == Type::Dictionary) as<Dictionary>().~Dictionary();
        else if (!isPlain(type_)) destroyHeld();
    }
    Value(std::nullptr_t) {}
    Value(bool b) { construct<bool>(b); }
    Value(int i) { construct<Integer>(makeSigned(i, Integer::Width::Bits32)); }
    Value(long i) { construct<Integer>(makeSigned(i, Integer::Width::Bits64)); }
    Value(long long i) { construct<Integer>(makeSigned(i, Integer::Width::Bits64)); }
    Value(unsigned i) { construct<Integer>(makeUnsigned(i, Integer::Width::Bits32)); }
    Value(unsigned long i) { construct<Integer>(makeUnsigned(i, Integer::Width::Bits64)); }
    Value(unsigned long long i) { construct<Integer>(makeUnsigned(i, Integer::Width::Bits64)); }
    Value(double d) { construct<Real>(Real{d, false}); }
    Value(float f) { construct<Real>(Real{f, true}); }
    Value(Integer i) { construct<Integer>(i); }
    Value(Real r) { construct<Real>(r); }
    Value(Date d) { construct<Date>(d); }
    Value(Bytes data) { construct<Bytes>(std::move(data)); }
    Value(std::string s) { construct<std::string>(std::move(s)); }
    Value(std::string_view s) { construct<std::string>(s); }
    Value(const char* s) { construct<std::string>(s); }
    Value(Uuid u) { construct<Uuid>(u); }
    Value(Uid u) { construct<Uid>(u); }
    Value(Array a) { construct<Array>(std::move(a)); }
    Value(Dictionary d) { construct<Dictionary>(std::move(d)); }
    Value(std::shared_ptr<const Opaque> o) { construct<OpaqueRef>(std::move(o)); }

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

    Type type() const { return type_; }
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
    // A flag as peers send one: a bool, or any number read as its boolean value (non-zero is
    // true), since the platform's number type carries both. None for other kinds: a string
    // such as "1" is text, not a flag.
    std::optional<bool> asFlag() const;
    std::optional<std::int64_t> asInt64() const;    // integers that fit
    std::optional<std::uint64_t> asUInt64() const;  // non-negative integers
    std::optional<double> asDouble() const;         // any number
    std::optional<Date> asDate() const;
    std::optional<Uuid> asUuid() const;
    std::optional<Uid> asUid() const;
    const Integer* integer() const { return held<Integer>(); }
    const Real* real() const { return held<Real>(); }
    const std::string* string() const { return held<std::string>(); }
    const Bytes* data() const { return held<Bytes>(); }
    const Array* array() const { return held<Array>(); }
    Array* array() { return held<Array>(); }
    const Dictionary* dictionary() const { return held<Dictionary>(); }
    Dictionary* dictionary() { return held<Dictionary>(); }
    const Opaque* opaque() const;
    std::shared_ptr<const Opaque> opaqueRef() const;
    template <class T> const T* opaqueAs() const { return dynamic_cast<const T*>(opaque()); }
    // Replaces the value with a T built in place, without a temporary Value: decoders set
    // millions of them. The old value goes first, so `args` must not refer into it; if building
    // the T throws, the value is null.
    template <class T, class... Args>
    T& emplace(Args&&... args) {
        if (!isPlain(type_)) destroyHeld();
        type_ = Type::Null;
        return construct<T>(std::forward<Args>(args)...);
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
    std::optional<bool> flagAt(std::string_view key) const;  // asFlag() of the key's value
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
    using OpaqueRef = std::shared_ptr<const Opaque>;
    static Integer makeSigned(std::int64_t i, Integer::Width w) { return Integer{static_cast<std::uint64_t>(i), false, w}; }
    static Integer makeUnsigned(std::uint64_t i, Integer::Width w) { return Integer{i, true, w}; }

    // The type each alternative is held as.
    template <class T>
    static constexpr Type typeOf() {
        if constexpr (std::is_same_v<T, Null>) return Type::Null;
        else if constexpr (std::is_same_v<T, bool>) return Type::Bool;
        else if constexpr (std::is_same_v<T, Integer>) return Type::Integer;
        else if constexpr (std::is_same_v<T, Real>) return Type::Real;
        else if constexpr (std::is_same_v<T, Date>) return Type::Date;
        else if constexpr (std::is_same_v<T, Bytes>) return Type::Data;
        else if constexpr (std::is_same_v<T, std::string>) return Type::String;
        else if constexpr (std::is_same_v<T, Uuid>) return Type::Uuid;
        else if constexpr (std::is_same_v<T, Uid>) return Type::Uid;
        else if constexpr (std::is_same_v<T, Array>) return Type::Array;
        else if constexpr (std::is_same_v<T, Dictionary>) return Type::Dictionary;
        else {
            static_assert(std::is_same_v<T, OpaqueRef>, "not a type a value holds");
            return Type::Opaque;
        }
    }
    // Plain types own nothing: their bits are the value, and dropping them is a no-op.
    static constexpr std::uint32_t kOwning = 1u << int(Type::Data) | 1u << int(Type::String) | 1u << int(Type::Array) |
                                             1u << int(Type::Dictionary) | 1u << int(Type::Opaque);
    static bool isPlain(Type t) { return !((kOwning >> int(t)) & 1); }

    template <class T>
    T& as() { return *std::launder(reinterpret_cast<T*>(&storage_)); }
    template <class T>
    const T& as() const { return *std::launder(reinterpret_cast<const T*>(&storage_)); }
    template <class T>
    T* held() { return type_ == typeOf<T>() ? &as<T>() : nullptr; }
    template <class T>
    const T* held() const { return type_ == typeOf<T>() ? &as<T>() : nullptr; }
    // Builds a T in storage that holds nothing (the value is null or newly made).
    template <class T, class... Args>
    T& construct(Args&&... args) {
        T* made = ::new (static_cast<void*>(&storage_)) T(std::forward<Args>(args)...);
        type_ = typeOf<T>();
        return *made;
    }
    void copyBits(const Value& other) {
        std::memcpy(static_cast<void*>(&storage_), static_cast<const void*>(&other.storage_), sizeof storage_.plain);
        type_ = other.type_;
    }
    // Moves `other` into this value, which holds nothing.
    void takeFrom(Value& other) noexcept {
        if (isPlain(other.type_)) copyBits(other);
        else if (other.type_ == Type::Dictionary) construct<Dictionary>(std::move(other.as<Dictionary>()));
        else moveHeld(other);
    }
    // For values of the owning types, out of line.
    void copyHeld(const Value& other);
    void moveHeld(Value& other) noexcept;
    void moveAssignHeld(Value& other) noexcept;
    void destroyHeld() noexcept;

    // Room for any of the alternatives, as<T>() reaching the one type_ names; `plain` spans the
    // plain ones' bits.
    union Storage {
        // Zeroed, so that copying a plain value's bits never reads unset ones.
        Storage() : plain{} {}
        ~Storage() {}
        std::uint64_t plain[2];
        bool boolean;
        Integer integer;
        Real real;
        Date date;
        Uuid uuid;
        Uid uid;
        Bytes data;
        std::string string;
        Array array;
        Dictionary dictionary;
        OpaqueRef opaque;
    } storage_;
    Type type_ = Type::Null;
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

// Inline: decoders append every entry of every dictionary they read.
inline Value& Dictionary::appendIn(void* storage, std::string_view key) {
    try {
        order_[size_] = new (storage) Node(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
    } catch (...) {
        releaseNode(static_cast<Node*>(storage));
        throw;
    }
    return order_[size_++]->entry.second;
}

inline Value& Dictionary::appendUnordered(std::string_view key) {
    if (size_ == orderCapacity()) growOrder(size_ + 1);
    return appendIn(allocateNode(), key);
}

// reserve() made one block of the count, and the order in it; entries take its slots in turn.
inline Value& Dictionary::appendReserved(std::string_view key) { return appendIn(blocks_->slot(blocks_->used++), key); }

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
