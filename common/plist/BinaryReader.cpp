// Reads "bplist00" property lists: a header, the objects, a table of object offsets and a
// 32-byte trailer (offset width, reference width, object count, top object, table offset).
// Objects may be shared by many references; the reader refuses a container that contains
// itself and bounds what sharing may expand to, so a small file cannot decode into gigabytes.

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/plist/PlistErrors.h"
#include "common/plist/PropertyList.h"
#include "common/plist/Unicode.h"

namespace common::plist {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
// Decoded size (a Value per object, plus string and data bytes) allowed per input byte, and at
// least. An array of one-byte references to one shared number already expands about 50 times.
constexpr std::uint64_t kExpansionPerInputByte = 128;
constexpr std::uint64_t kMinimumExpansionBudget = 16u << 20;

bool isValidWidth(std::uint8_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> bytes)
        : bytes_(bytes),
          budget_(std::max<std::uint64_t>(kMinimumExpansionBudget, bytes.size() * kExpansionPerInputByte)) {}

    Result<Value> read() {
        TRY(readTrailer());
        onPath_.assign(objectCount_, false);
        return readObject(topObject_, 0);
    }

private:
    Error fault(std::string what) const { return malformed("binary property list: " + what); }
    Error fault(std::uint64_t offset, std::string what) const {
        return fault("object at offset " + std::to_string(offset) + ": " + what);
    }

    Result<void> readTrailer() {
        if (bytes_.size() < kHeaderSize || std::memcmp(bytes_.data(), "bplist", 6) != 0)
            return fail(fault("no \"bplist\" header"));
        if (std::memcmp(bytes_.data() + 6, "00", 2) != 0)
            return fail(fault("unsupported version \"" +
                              std::string(reinterpret_cast<const char*>(bytes_.data()) + 6, 2) + "\""));
        if (bytes_.size() < kHeaderSize + 1 + kTrailerSize)
            return fail(fault("truncated: " + std::to_string(bytes_.size()) + " bytes"));
        const std::uint8_t* t = bytes_.data() + bytes_.size() - kTrailerSize;
        offsetWidth_ = t[6];
        refWidth_ = t[7];
        objectCount_ = readBigEndian(t + 8, 8);
        topObject_ = readBigEndian(t + 16, 8);
        tableOffset_ = readBigEndian(t + 24, 8);
        if (!isValidWidth(offsetWidth_)) return fail(fault("offset width " + std::to_string(offsetWidth_)));
        if (!isValidWidth(refWidth_)) return fail(fault("reference width " + std::to_string(refWidth_)));
        const std::uint64_t trailerStart = bytes_.size() - kTrailerSize;
        if (objectCount_ == 0) return fail(fault("no objects"));
        if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > trailerStart ||
            objectCount_ > (trailerStart - tableOffset_) / offsetWidth_)
            return fail(fault("offset table of " + std::to_string(objectCount_) + " entries at " +
                              std::to_string(tableOffset_) + " does not fit before the trailer"));
        if (topObject_ >= objectCount_)
            return fail(fault("top object " + std::to_string(topObject_) + " of " + std::to_string(objectCount_)));
        return {};
    }

    // Objects lie between the header and the offset table.
    bool fits(std::uint64_t pos, std::uint64_t length) const {
        return pos <= tableOffset_ && length <= tableOffset_ - pos;
    }

    Result<void> charge(std::uint64_t cost, std::uint64_t offset) {
        if (cost > budget_) return fail(fault(offset, "shared objects expand past the decoding limit"));
        budget_ -= cost;
        return {};
    }

    // The count in a marker's low nibble, or the integer object that follows it when the
    // nibble is 0xF. Advances pos past it.
    Result<std::uint64_t> readCount(std::uint8_t marker, std::uint64_t offset, std::uint64_t& pos) {
        if ((marker & 0x0f) != 0x0f) return marker & 0x0f;
        if (!fits(pos, 1)) return fail(fault(offset, "count runs past the objects"));
        std::uint8_t intMarker = bytes_[pos++];
        if ((intMarker & 0xf0) != 0x10 || (intMarker & 0x0f) > 3)
            return fail(fault(offset, "count is not an integer of 1 to 8 bytes"));
        std::size_t width = std::size_t(1) << (intMarker & 0x0f);
        if (!fits(pos, width)) return fail(fault(offset, "count runs past the objects"));
        std::uint64_t count = readBigEndian(bytes_.data() + pos, width);
        pos += width;
        return count;
    }

    Result<std::uint64_t> offsetOf(std::uint64_t ref) {
        if (ref >= objectCount_)
            return fail(fault("reference " + std::to_string(ref) + " past the " + std::to_string(objectCount_) +
                              " objects"));
        const std::uint64_t offset =
            readBigEndian(bytes_.data() + tableOffset_ + ref * offsetWidth_, offsetWidth_);
        if (offset < kHeaderSize || offset >= tableOffset_)
            return fail(fault("object " + std::to_string(ref) + " has offset " + std::to_string(offset) +
                              " outside the objects"));
        TRY(charge(sizeof(Value), offset));
        return offset;
    }

    static bool isStringMarker(std::uint8_t marker) { return (marker >> 4) == 0x5 || (marker >> 4) == 0x6; }

    // An ASCII (0x5) or UTF-16BE (0x6) string object.
    Result<std::string> readString(std::uint8_t marker, std::uint64_t offset, std::uint64_t pos) {
        const std::uint8_t* p = bytes_.data();
        TRY_ASSIGN(std::uint64_t length, readCount(marker, offset, pos));
        if ((marker >> 4) == 0x5) {
            if (!fits(pos, length))
                return fail(fault(offset, "string of " + std::to_string(length) + " bytes runs past the objects"));
            TRY(charge(length, offset));
            std::string text(reinterpret_cast<const char*>(p + pos), length);
            if (!isAscii(text)) return fail(fault(offset, "ASCII string holds a byte above 0x7F"));
            return text;
        }
        if (length > tableOffset_ / 2 || !fits(pos, length * 2))
            return fail(fault(offset, "string of " + std::to_string(length) + " UTF-16 units runs past the objects"));
        TRY(charge(length * 2, offset));
        std::string text;
        if (!appendUtf8FromUtf16BE(text, p + pos, length)) return fail(fault(offset, "string is not valid UTF-16"));
        return text;
    }

    Result<std::string> readKey(std::uint64_t ref) {
        TRY_ASSIGN(std::uint64_t offset, offsetOf(ref));
        const std::uint8_t marker = bytes_[offset];
        if (!isStringMarker(marker)) return fail(fault(offset, "dictionary key is not a string"));
        return readString(marker, offset, offset + 1);
    }

    Result<Value> readObject(std::uint64_t ref, int depth) {
        TRY_ASSIGN(const std::uint64_t offset, offsetOf(ref));
        const std::uint8_t marker = bytes_[offset];
        std::uint64_t pos = offset + 1;
        const std::uint8_t* p = bytes_.data();
        switch (marker >> 4) {
        case 0x0:
            switch (marker) {
            case 0x00:
            case 0x0f: return Value();
            case 0x08: return Value(false);
            case 0x09: return Value(true);
            }
            break;
        case 0x1: {
            if ((marker & 0x0f) > 4) break;
            std::size_t width = std::size_t(1) << (marker & 0x0f);
            if (!fits(pos, width)) return fail(fault(offset, "integer runs past the objects"));
            if (width < 8) return Value::int64(static_cast<std::int64_t>(readBigEndian(p + pos, width)));
            if (width == 8) return Value::int64(static_cast<std::int64_t>(readBigEndian(p + pos, 8)));
            // 128 bits, two's complement: what fits in 64 bits, signed or unsigned, is accepted.
            std::uint64_t high = readBigEndian(p + pos, 8);
            std::uint64_t low = readBigEndian(p + pos + 8, 8);
            if (high == 0)
                return low > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                           ? Value::uint64(low)
                           : Value::int64(static_cast<std::int64_t>(low));
            if (high == ~std::uint64_t(0) && (low >> 63)) return Value::int64(static_cast<std::int64_t>(low));
            return fail(fault(offset, "integer does not fit in 64 bits"));
        }
        case 0x2:
            if (marker == 0x22) {
                if (!fits(pos, 4)) return fail(fault(offset, "real runs past the objects"));
                return Value(std::bit_cast<float>(static_cast<std::uint32_t>(readBigEndian(p + pos, 4))));
            }
            if (marker == 0x23) {
                if (!fits(pos, 8)) return fail(fault(offset, "real runs past the objects"));
                return Value(std::bit_cast<double>(readBigEndian(p + pos, 8)));
            }
            break;
        case 0x3:
            if (marker != 0x33) break;
            if (!fits(pos, 8)) return fail(fault(offset, "date runs past the objects"));
            return Value(Date{std::bit_cast<double>(readBigEndian(p + pos, 8))});
        case 0x4: {
            TRY_ASSIGN(std::uint64_t length, readCount(marker, offset, pos));
            if (!fits(pos, length)) return fail(fault(offset, "data of " + std::to_string(length) + " bytes runs past the objects"));
            TRY(charge(length, offset));
            return Value(Bytes(p + pos, p + pos + length));
        }
        case 0x5:
        case 0x6: return Value(TRY(readString(marker, offset, pos)));
        case 0x8: {
            std::size_t width = (marker & 0x0f) + 1u;
            if (!fits(pos, width)) return fail(fault(offset, "UID runs past the objects"));
            std::size_t extra = width > 8 ? width - 8 : 0;
            for (std::size_t i = 0; i < extra; ++i)
                if (p[pos + i]) return fail(fault(offset, "UID does not fit in 64 bits"));
            return Value(Uid{readBigEndian(p + pos + extra, width - extra)});
        }
        case 0xa:
        case 0xc:
        case 0xd: return readContainer(ref, marker, offset, pos, depth);
        }
        return fail(fault(offset, "unknown marker 0x" + hex(marker)));
    }

    Result<Value> readContainer(std::uint64_t ref, std::uint8_t marker, std::uint64_t offset, std::uint64_t pos,
                                int depth) {
        if (depth >= kMaxDepth) return fail(fault(offset, "nested deeper than " + std::to_string(kMaxDepth)));
        if (onPath_[ref]) return fail(fault(offset, "object " + std::to_string(ref) + " contains itself"));
        const bool isDictionary = (marker >> 4) == 0xd;
        TRY_ASSIGN(std::uint64_t count, readCount(marker, offset, pos));
        const std::uint64_t refsPerEntry = isDictionary ? 2 : 1;
        if (count > tableOffset_ / (refWidth_ * refsPerEntry) || !fits(pos, count * refWidth_ * refsPerEntry))
            return fail(fault(offset, "container of " + std::to_string(count) + " entries runs past the objects"));
        const std::uint8_t* refs = bytes_.data() + pos;
        auto refAt = [&](std::uint64_t i) { return readBigEndian(refs + i * refWidth_, refWidth_); };
        onPath_[ref] = true;
        Result<Value> result = isDictionary ? readDictionary(count, refAt, depth) : readArray(count, refAt, depth);
        onPath_[ref] = false;
        return result;
    }

    template <class RefAt>
    Result<Value> readArray(std::uint64_t count, const RefAt& refAt, int depth) {
        Array array;
        array.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) array.push_back(TRY(readObject(refAt(i), depth + 1)));
        return Value(std::move(array));
    }

    template <class RefAt>
    Result<Value> readDictionary(std::uint64_t count, const RefAt& refAt, int depth) {
        Dictionary dictionary;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string key = TRY(readKey(refAt(i)));
            Value value = TRY(readObject(refAt(count + i), depth + 1));
            // A repeated key: the later value wins.
            dictionary.insert_or_assign(dictionary.end(), std::move(key), std::move(value));
        }
        return Value(std::move(dictionary));
    }

    static std::string hex(std::uint8_t b) {
        static constexpr char digits[] = "0123456789abcdef";
        return {digits[b >> 4], digits[b & 15]};
    }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t budget_;
    std::uint8_t offsetWidth_ = 0;
    std::uint8_t refWidth_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t tableOffset_ = 0;
    // Containers being read on the current path, to refuse cycles.
    std::vector<bool> onPath_;
};

}  // namespace

Result<Value> readBinary(std::span<const std::uint8_t> bytes) { return BinaryReader(bytes).read(); }

}  // namespace common::plist
