// Reads "bplist00" property lists: a header, the objects, a table of object offsets and a
// 32-byte trailer (offset width, reference width, object count, top object, table offset).
// Objects may be shared by many references; the reader refuses a container that contains
// itself and bounds what sharing may expand to, so a small file cannot decode into gigabytes.

#include <algorithm>
#include <array>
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

// A field of `width` (1 to 8) bytes, read as one load of eight: every field lies in the objects,
// the offset table or the trailer, and at least the 32-byte trailer follows the objects and the
// table, so eight bytes from where a field starts are in the file. References and offsets are
// read once per object: a branch on their width costs more than the load.
[[gnu::always_inline]] inline std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v) >> (64 - 8 * width);
}

// The hot path reports failure as `false` with the error kept in error_: a Result per object
// would cost more than decoding most objects does.
class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> bytes)
        : bytes_(bytes),
          budget_(std::max<std::uint64_t>(kMinimumExpansionBudget, bytes.size() * kExpansionPerInputByte)) {}

    Result<Value> read() {
        Value top;
        if (!readTrailer() || !readObject(topObject_, 0, top)) return fail(std::move(*error_));
        return top;
    }

private:
    // Out of line and cold: the checks on the hot path then cost a compare and a branch, not the
    // stack frame that building a message would need.
    [[gnu::cold, gnu::noinline]] bool fault(std::string_view what) {
        error_ = malformed("binary property list: " + std::string(what));
        return false;
    }
    [[gnu::cold, gnu::noinline]] bool fault(std::uint64_t offset, std::string_view what) {
        return fault("object at offset " + std::to_string(offset) + ": " + std::string(what));
    }
    // "<before><number><after>" about the object at `offset`.
    [[gnu::cold, gnu::noinline]] bool fault(std::uint64_t offset, std::string_view before, std::uint64_t number,
                                            std::string_view after) {
        return fault(offset, std::string(before) + std::to_string(number) + std::string(after));
    }
    [[gnu::cold, gnu::noinline]] bool referenceFault(std::uint64_t ref, std::uint64_t offset) {
        if (ref >= objectCount_)
            return fault("reference " + std::to_string(ref) + " past the " + std::to_string(objectCount_) + " objects");
        return fault("object " + std::to_string(ref) + " has offset " + std::to_string(offset) + " outside the objects");
    }

    bool readTrailer() {
        if (bytes_.size() < kHeaderSize || std::memcmp(bytes_.data(), "bplist", 6) != 0)
            return fault("no \"bplist\" header");
        if (std::memcmp(bytes_.data() + 6, "00", 2) != 0)
            return fault("unsupported version \"" + std::string(reinterpret_cast<const char*>(bytes_.data()) + 6, 2) +
                         "\"");
        if (bytes_.size() < kHeaderSize + 1 + kTrailerSize)
            return fault("truncated: " + std::to_string(bytes_.size()) + " bytes");
        const std::uint8_t* t = bytes_.data() + bytes_.size() - kTrailerSize;
        offsetWidth_ = t[6];
        refWidth_ = t[7];
        objectCount_ = readBigEndian(t + 8, 8);
        topObject_ = readBigEndian(t + 16, 8);
        tableOffset_ = readBigEndian(t + 24, 8);
        if (!isValidWidth(offsetWidth_)) return fault("offset width " + std::to_string(offsetWidth_));
        if (!isValidWidth(refWidth_)) return fault("reference width " + std::to_string(refWidth_));
        const std::uint64_t trailerStart = bytes_.size() - kTrailerSize;
        if (objectCount_ == 0) return fault("no objects");
        if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > trailerStart ||
            objectCount_ > (trailerStart - tableOffset_) / offsetWidth_)
            return fault("offset table of " + std::to_string(objectCount_) + " entries at " +
                         std::to_string(tableOffset_) + " does not fit before the trailer");
        if (topObject_ >= objectCount_)
            return fault("top object " + std::to_string(topObject_) + " of " + std::to_string(objectCount_));
        onPath_.assign(objectCount_, 0);
        return true;
    }

    // Objects lie between the header and the offset table.
    bool fits(std::uint64_t pos, std::uint64_t length) const {
        return pos <= tableOffset_ && length <= tableOffset_ - pos;
    }

    bool charge(std::uint64_t cost, std::uint64_t offset) {
        if (cost > budget_) [[unlikely]]
            return fault(offset, "shared objects expand past the decoding limit");
        budget_ -= cost;
        return true;
    }

    // The count in a marker's low nibble, or the integer object that follows it when the
    // nibble is 0xF. Advances pos past it.
    bool readCount(std::uint8_t marker, std::uint64_t offset, std::uint64_t& pos, std::uint64_t& count) {
        if ((marker & 0x0f) != 0x0f) {
            count = marker & 0x0f;
            return true;
        }
        if (!fits(pos, 1)) return fault(offset, "count runs past the objects");
        std::uint8_t intMarker = bytes_[pos++];
        if ((intMarker & 0xf0) != 0x10 || (intMarker & 0x0f) > 3)
            return fault(offset, "count is not an integer of 1 to 8 bytes");
        std::size_t width = std::size_t(1) << (intMarker & 0x0f);
        if (!fits(pos, width)) return fault(offset, "count runs past the objects");
        count = readBigEndian(bytes_.data() + pos, width);
        pos += width;
        return true;
    }

    bool offsetOf(std::uint64_t ref, std::uint64_t& offset) {
        if (ref >= objectCount_) [[unlikely]]
            return referenceFault(ref, 0);
        offset = readBigEndian(bytes_.data() + tableOffset_ + ref * offsetWidth_, offsetWidth_);
        if (offset < kHeaderSize || offset >= tableOffset_) [[unlikely]]
            return referenceFault(ref, offset);
        return charge(sizeof(Value), offset);
    }

    static bool isStringMarker(std::uint8_t marker) { return (marker >> 4) == 0x5 || (marker >> 4) == 0x6; }

    // An ASCII (0x5) or UTF-16BE (0x6) string object, as text: ASCII is seen where it lies in
    // the file, UTF-16 converted into scratch_ (valid until the next string; the same object
    // read again, as a shared one is, is not converted again).
    bool readString(std::uint8_t marker, std::uint64_t offset, std::uint64_t pos, std::string_view& out) {
        const std::uint8_t* p = bytes_.data();
        std::uint64_t length = 0;
        if (!readCount(marker, offset, pos, length)) return false;
        if ((marker >> 4) == 0x5) {
            if (!fits(pos, length))
                return fault(offset, "string of ", length, " bytes runs past the objects");
            if (!charge(length, offset)) return false;
            out = std::string_view(reinterpret_cast<const char*>(p + pos), length);
            if (!isAscii(out)) return fault(offset, "ASCII string holds a byte above 0x7F");
            return true;
        }
        if (length > tableOffset_ / 2 || !fits(pos, length * 2))
            return fault(offset, "string of ", length, " UTF-16 units runs past the objects");
        if (!charge(length * 2, offset)) return false;
        if (offset != scratchOffset_) {
            scratch_.clear();
            scratchOffset_ = kNoOffset;
            if (!appendUtf8FromUtf16BE(scratch_, p + pos, length)) return fault(offset, "string is not valid UTF-16");
            scratchOffset_ = offset;
        }
        out = scratch_;
        return true;
    }

    // Writers share equal keys, so a document of records reads the same few keys over and over:
    // an ASCII key already checked comes from a small cache, charged as if read again.
    struct KnownKey {
        std::uint64_t ref = ~std::uint64_t(0);
        std::uint64_t offset = 0;
        std::string_view text;  // in the file
    };
    const KnownKey* known(std::uint64_t ref) {
        const KnownKey& k = knownKeys_[ref % knownKeys_.size()];
        return k.ref == ref ? &k : nullptr;
    }
    void remember(std::uint64_t ref, std::uint64_t offset, std::uint8_t marker, std::string_view text) {
        if ((marker >> 4) == 0x5) knownKeys_[ref % knownKeys_.size()] = {ref, offset, text};
    }

    bool readKey(std::uint64_t ref, std::string_view& out) {
        if (const KnownKey* k = known(ref)) {
            out = k->text;
            return charge(sizeof(Value) + out.size(), k->offset);
        }
        std::uint64_t offset = 0;
        if (!offsetOf(ref, offset)) return false;
        const std::uint8_t marker = bytes_[offset];
        if (!isStringMarker(marker)) return fault(offset, "dictionary key is not a string");
        if (!readString(marker, offset, offset + 1, out)) return false;
        remember(ref, offset, marker, out);
        return true;
    }

    static Integer signedInteger(std::uint64_t bits) { return Integer{bits, false, Integer::Width::Bits64}; }

    // `out` is a null value (a new array element or dictionary entry, or the top), so each
    // object is built in place: a temporary Value and its move would cost as much as the read.
    bool readObject(std::uint64_t ref, int depth, Value& out) {
        std::uint64_t offset = 0;
        if (!offsetOf(ref, offset)) return false;
        const std::uint8_t marker = bytes_[offset];
        std::uint64_t pos = offset + 1;
        const std::uint8_t* p = bytes_.data();
        switch (marker >> 4) {
        case 0x0:
            switch (marker) {
            case 0x00:
            case 0x0f: return true;  // `out` is null already
            case 0x08: out.emplace<bool>(false); return true;
            case 0x09: out.emplace<bool>(true); return true;
            }
            break;
        case 0x1: {
            if ((marker & 0x0f) > 4) break;
            std::size_t width = std::size_t(1) << (marker & 0x0f);
            if (!fits(pos, width)) return fault(offset, "integer runs past the objects");
            if (width <= 8) {
                out.emplace<Integer>(signedInteger(readBigEndian(p + pos, width)));
                return true;
            }
            // 128 bits, two's complement: what fits in 64 bits, signed or unsigned, is accepted.
            std::uint64_t high = readBigEndian(p + pos, 8);
            std::uint64_t low = readBigEndian(p + pos + 8, 8);
            if (high == 0) {
                out.emplace<Integer>(low > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                         ? Integer{low, true, Integer::Width::Bits64}
                                         : signedInteger(low));
                return true;
            }
            if (high == ~std::uint64_t(0) && (low >> 63)) {
                out.emplace<Integer>(signedInteger(low));
                return true;
            }
            return fault(offset, "integer does not fit in 64 bits");
        }
        case 0x2:
            if (marker == 0x22) {
                if (!fits(pos, 4)) return fault(offset, "real runs past the objects");
                out.emplace<Real>(Real{std::bit_cast<float>(static_cast<std::uint32_t>(readBigEndian(p + pos, 4))), true});
                return true;
            }
            if (marker == 0x23) {
                if (!fits(pos, 8)) return fault(offset, "real runs past the objects");
                out.emplace<Real>(Real{std::bit_cast<double>(readBigEndian(p + pos, 8)), false});
                return true;
            }
            break;
        case 0x3:
            if (marker != 0x33) break;
            if (!fits(pos, 8)) return fault(offset, "date runs past the objects");
            out.emplace<Date>(Date{std::bit_cast<double>(readBigEndian(p + pos, 8))});
            return true;
        case 0x4: {
            std::uint64_t length = 0;
            if (!readCount(marker, offset, pos, length)) return false;
            if (!fits(pos, length))
                return fault(offset, "data of ", length, " bytes runs past the objects");
            if (!charge(length, offset)) return false;
            out.emplace<Bytes>(p + pos, p + pos + length);
            return true;
        }
        case 0x5:
        case 0x6: {
            std::string_view text;
            if (!readString(marker, offset, pos, text)) return false;
            out.emplace<std::string>(text);
            return true;
        }
        case 0x8: {
            std::size_t width = (marker & 0x0f) + 1u;
            if (!fits(pos, width)) return fault(offset, "UID runs past the objects");
            std::size_t extra = width > 8 ? width - 8 : 0;
            for (std::size_t i = 0; i < extra; ++i)
                if (p[pos + i]) return fault(offset, "UID does not fit in 64 bits");
            out.emplace<Uid>(Uid{readBigEndian(p + pos + extra, width - extra)});
            return true;
        }
        case 0xa:
        case 0xc:
        case 0xd: return readContainer(ref, marker, offset, pos, depth, out);
        }
        return fault(offset, "unknown marker 0x" + hex(marker));
    }

    bool readContainer(std::uint64_t ref, std::uint8_t marker, std::uint64_t offset, std::uint64_t pos, int depth,
                       Value& out) {
        if (depth >= kMaxDepth) return fault(offset, "nested deeper than ", kMaxDepth, "");
        if (onPath_[ref]) return fault(offset, "object ", ref, " contains itself");
        const bool isDictionary = (marker >> 4) == 0xd;
        std::uint64_t count = 0;
        if (!readCount(marker, offset, pos, count)) return false;
        const std::uint64_t refsPerEntry = isDictionary ? 2 : 1;
        if (count > tableOffset_ / (refWidth_ * refsPerEntry) || !fits(pos, count * refWidth_ * refsPerEntry))
            return fault(offset, "container of ", count, " entries runs past the objects");
        onPath_[ref] = 1;
        const bool ok = isDictionary ? readDictionary(bytes_.data() + pos, count, depth, out)
                                     : readArray(bytes_.data() + pos, count, depth, out);
        onPath_[ref] = 0;
        return ok;
    }

    std::uint64_t refAt(const std::uint8_t* refs, std::uint64_t i) const {
        return readBigEndian(refs + i * refWidth_, refWidth_);
    }

    bool readArray(const std::uint8_t* refs, std::uint64_t count, int depth, Value& out) {
        Array& array = out.emplace<Array>();
        array.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i)
            if (!readObject(refAt(refs, i), depth + 1, array.emplace_back())) return false;
        return true;
    }

    bool readDictionary(const std::uint8_t* refs, std::uint64_t count, int depth, Value& out) {
        Dictionary& dictionary = out.emplace<Dictionary>();
        // Entries in the file's order, each decoded into its place, then sorted once (a writer
        // that sorts its keys needs no sorting); of a repeated key the later value wins.
        dictionary.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string_view key;
            if (!readKey(refAt(refs, i), key)) return false;
            if (!readObject(refAt(refs, count + i), depth + 1, dictionary.appendReserved(key))) return false;
        }
        dictionary.restoreOrder();
        return true;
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
    std::vector<std::uint8_t> onPath_;  // bytes, not bits: set and cleared once per container
    static constexpr std::uint64_t kNoOffset = ~std::uint64_t(0);
    std::string scratch_;  // the last UTF-16 string, converted
    std::uint64_t scratchOffset_ = kNoOffset;  // and where its object lies
    std::array<KnownKey, 64> knownKeys_;
    std::optional<Error> error_;
};

}  // namespace

Result<Value> readBinary(std::span<const std::uint8_t> bytes) { return BinaryReader(bytes).read(); }

}  // namespace common::plist
