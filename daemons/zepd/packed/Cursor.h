/*
 * Walks forward over a run of bytes with a bounds check on each read or skip, joining integers
 * most significant byte first. The position can't pass the length, so remaining() does not wrap
 * below zero.
 */
#pragma once
// Reads a byte buffer it does not own. A read that fails leaves the position where it was.

#include <cstddef>
#include <cstdint>

namespace zepnpack {

class Cursor {
public:
    // The buffer must outlive the cursor.
    Cursor(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

    bool peekUInt8(std::uint8_t& out) const {
        if (position_ >= length_) return false;
        out = data_[position_];
        return true;
    }
    bool readUInt8(std::uint8_t& out) {
        if (!peekUInt8(out)) return false;
        ++position_;
        return true;
    }
    bool readUInt16(std::uint16_t& out) {
        if (remaining() < 2) return false;
        // Bytes 0x01 0x02 give 258.
        out = static_cast<std::uint16_t>(data_[position_] << 8 | data_[position_ + 1]);
        position_ += 2;
        return true;
    }
    bool readUInt32(std::uint32_t& out) {
        if (remaining() < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) out = out << 8 | data_[position_ + i];
        position_ += 4;
        return true;
    }
    bool skip(std::size_t count) {
        // Comparing with what is left avoids the overflow that adding a huge count could cause.
        if (count > remaining()) return false;
        position_ += count;
        return true;
    }

    // Check remaining() before reading through this pointer; at the end it is one past the data.
    const std::uint8_t* current() const { return data_ + position_; }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return length_ - position_; }
    bool atEnd() const { return position_ >= length_; }

private:
    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t position_ = 0;
};

}  // namespace zepnpack
