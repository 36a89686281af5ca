#pragma once
// A growable array of scalar values: the storage of a repeated scalar field. Equality compares
// counts and values in order (floats by floating-point equality); the hash agrees with it.

#include <cstdint>
#include <vector>

#include "common/value/Value.h"
#include "platform/pb/FieldValues.h"

namespace platform::pb {

[[noreturn]] void throwOutOfRange(std::size_t index, std::size_t count);

template <class T>
class RepeatedValues {
public:
    void add(T value) { values_.push_back(value); }
    void clear() { values_.clear(); }
    // Replaces the values with a copy of `count` values at `values` (which may lie in this array).
    void set(const T* values, std::size_t count) {
        std::vector<T> copy(values, values + count);
        values_.swap(copy);
    }
    // Appends the values of `other` (which may be this array) in order.
    void append(const RepeatedValues& other) {
        const std::size_t count = other.values_.size();
        values_.reserve(values_.size() + count);
        for (std::size_t index = 0; index < count; ++index) values_.push_back(other.values_[index]);
    }

    std::size_t count() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    // Past the end: std::out_of_range "idx (<index>) is out of range (<count>)".
    T at(std::size_t index) const {
        if (index >= values_.size()) throwOutOfRange(index, values_.size());
        return values_[index];
    }
    const T* data() const { return values_.data(); }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

    std::uint32_t hash() const {
        std::uint32_t hash = static_cast<std::uint32_t>(values_.size());
        for (T value : values_) hash = hash * 31 + fieldHash(value);
        return hash;
    }
    common::Value toList() const {
        common::Array list;
        list.reserve(values_.size());
        for (T value : values_) list.push_back(fieldValue(value));
        return common::Value(std::move(list));
    }

    friend bool operator==(const RepeatedValues&, const RepeatedValues&) = default;

private:
    std::vector<T> values_;
};

using RepeatedInt32 = RepeatedValues<std::int32_t>;
using RepeatedUInt32 = RepeatedValues<std::uint32_t>;
using RepeatedInt64 = RepeatedValues<std::int64_t>;
using RepeatedUInt64 = RepeatedValues<std::uint64_t>;
using RepeatedFloat = RepeatedValues<float>;
using RepeatedDouble = RepeatedValues<double>;
using RepeatedBool = RepeatedValues<bool>;

}  // namespace platform::pb
