#pragma once
// The one binary encoding of message values. Each value is a tag byte and its payload;
// lengths and integers are LEB128 varints. Descriptors, shared memory and endpoints travel as
// indexes into the message's descriptor table (passed beside the bytes with SCM_RIGHTS).
//
// The reader trusts nothing: every length is checked against the bytes left, nesting is
// bounded, dictionary keys are unique, and each descriptor index may be used only once, so
// no two values ever own the same descriptor.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::ipc {

// Deeper values are refused by both sides.
inline constexpr int kMaxValueDepth = 64;
// The kernel passes at most 253 descriptors with one message.
inline constexpr std::size_t kMaxDescriptorsPerMessage = 253;

class WireWriter {
public:
    WireWriter() = default;
    // It may point into itself.
    WireWriter(const WireWriter&) = delete;
    WireWriter& operator=(const WireWriter&) = delete;

    void byte(std::uint8_t b) {
        if (used_ == capacity_) grow(1);
        data_[used_++] = b;
    }
    void varint(std::uint64_t v) { used_ = putVarint(room(10), v) - data_; }
    void raw(const void* data, std::size_t size) {
        if (capacity_ - used_ < size) grow(size);
        if (size) std::memcpy(data_ + used_, data, size);
        used_ += size;
    }
    // Fails on values the encoding has no form for (archive UIDs, unknown opaque kinds).
    common::Result<void> value(const common::Value& v);

    // What was written, valid until the next write.
    std::span<const std::uint8_t> written() const { return {data_, used_}; }
    // Descriptors to pass beside the bytes; they stay owned by the values that hold them.
    const std::vector<int>& descriptors() const { return descriptors_; }
    std::size_t addDescriptor(int fd);

private:
    common::Result<void> value(const common::Value& v, int depth);
    // Writes a value that holds no other, without a call or a result; false (nothing written)
    // for the other types. Not for the elements of a container at the deepest level, which
    // value() refuses whatever they are.
    inline bool leaf(const common::Value& v);
    // Where the next `size` bytes go, which there is room for; written through, then ended
    // with `used_ = at - data_`.
    std::uint8_t* room(std::size_t size) {
        if (capacity_ - used_ < size) grow(size);
        return data_ + used_;
    }
    // A tag (none when 0) then a length and that many bytes, with one check for room.
    void prefixed(std::uint8_t tag, const void* data, std::size_t size) {
        std::uint8_t* at = room(size + 11);
        if (tag) *at++ = tag;
        at = putVarint(at, size);
        if (size <= 16)
            copyShort(at, static_cast<const std::uint8_t*>(data), size);
        else
            std::memcpy(at, data, size);
        used_ = at + size - data_;
    }
    // Through a local pointer: a byte stored through the member one could, for all the compiler
    // knows, change the members, which it would then load again after every byte.
    static std::uint8_t* putVarint(std::uint8_t* at, std::uint64_t v) {
        while (v >= 0x80) {
            *at++ = static_cast<std::uint8_t>(v | 0x80);
            v >>= 7;
        }
        *at++ = static_cast<std::uint8_t>(v);
        return at;
    }
    // Keys and short strings without a call: two copies that overlap in the middle.
    static void copyShort(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
        if (size >= 8) {
            std::uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + size - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + size - 8, &tail, 8);
        } else if (size >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + size - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + size - 4, &tail, 4);
        } else if (size) {
            to[0] = from[0];
            to[size / 2] = from[size / 2];
            to[size - 1] = from[size - 1];
        }
    }
    // Makes room for `more` bytes past what was written.
    void grow(std::size_t more);
    // Most messages fit in the room inside the writer, which costs no allocation; larger
    // ones move to `heap_`, doubling. Bytes are written in place rather than appended, which
    // would check and move the end on every one.
    static constexpr std::size_t kInlineRoom = 256;
    std::uint8_t inline_[kInlineRoom];
    std::uint8_t* data_ = inline_;
    std::size_t used_ = 0;
    std::size_t capacity_ = kInlineRoom;
    common::Bytes heap_;
    std::vector<int> descriptors_;
};

class WireReader {
public:
    // `descriptors` are those received with the bytes; values take the ones they reference.
    WireReader(std::span<const std::uint8_t> bytes, std::vector<common::UniqueFd>& descriptors)
        : bytes_(bytes), descriptors_(descriptors), taken_(descriptors.size(), false) {}

    common::Result<std::uint8_t> byte() {
        if (position_ >= bytes_.size()) return truncated();
        return bytes_[position_++];
    }
    common::Result<std::uint64_t> varint() {
        // Most lengths, counts and tags' numbers fit in one byte.
        if (position_ < bytes_.size() && bytes_[position_] < 0x80) return bytes_[position_++];
        return longVarint();
    }
    common::Result<std::span<const std::uint8_t>> raw(std::size_t size) {
        if (size > remaining()) return truncated();
        auto s = bytes_.subspan(position_, size);
        position_ += size;
        return s;
    }
    common::Result<common::Value> value();
    // The same, built in `out` where it will stay (a message body decodes into its place,
    // without moving every value up through each level of nesting).
    common::Result<void> value(common::Value& out);
    // Takes the descriptor at `index`; each one can be taken once.
    common::Result<common::UniqueFd> takeDescriptor(std::uint64_t index);

    bool atEnd() const { return position_ == bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - position_; }

private:
    static common::Unexpected truncated();
    common::Result<std::uint64_t> longVarint();
    common::Result<void> value(int depth, common::Value& out);
    common::Result<void> dictionary(int depth, common::Value& out);
    // An element count, which a one-byte one mostly is; each element takes at least a byte.
    common::Result<std::uint64_t> count() {
        if (position_ < bytes_.size()) {
            const std::size_t n = bytes_[position_];
            if (n < 0x80 && n < bytes_.size() - position_) {
                ++position_;
                return n;
            }
        }
        return longCount();
    }
    common::Result<std::uint64_t> longCount();
    common::Result<std::string_view> text();
    // Most keys and values of a message take the short forms below, read without a call or a
    // result. Each answers false, with nothing read, for anything else (a long length, a value
    // that holds others, a malformed one), which text() or value() then reads or refuses. As
    // in the writer, leaf() is not for the elements of a container at the deepest level.
    bool shortText(std::string_view& out) {
        if (position_ >= bytes_.size()) return false;
        const std::size_t n = bytes_[position_];
        if (n >= 0x80 || n >= bytes_.size() - position_) return false;
        out = {reinterpret_cast<const char*>(bytes_.data() + position_ + 1), n};
        position_ += 1 + n;
        return true;
    }
    inline bool leaf(common::Value& out);

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::vector<common::UniqueFd>& descriptors_;
    std::vector<bool> taken_;
};

// The whole of `bytes` as exactly one value.
common::Result<common::Value> decodeValue(std::span<const std::uint8_t> bytes,
                                          std::vector<common::UniqueFd>& descriptors);

}  // namespace platform::ipc
