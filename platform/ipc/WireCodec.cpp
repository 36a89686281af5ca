/*
 * Encodes values as a tag byte followed by a payload, and decodes them again with every length,
 * count and width checked. Containers recurse through value(), while leaf() on either side handles
 * the simple values inline and leaves the rest to value(). Descriptors do not go into the bytes:
 * the writer collects them in a list and writes an index, which the reader trades for the
 * descriptor in takeDescriptor(). Writer and reader must change together, since the format carries
 * no field names or version. Both apply the same depth limit.
 */
#include "platform/ipc/WireCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/ipc/Endpoint.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/SendRight.h"
#include "platform/ipc/SharedMemory.h"

namespace platform::ipc {

using common::Integer;
using common::PlatformError;
using common::Result;
using common::Value;

namespace {

// The first byte of an encoded value. The two integer tags each cover four consecutive numbers,
// one for each width: 0x12 is a signed 32-bit integer and 0x16 an unsigned one. A new tag must
// stay clear of 0x10 to 0x17.
enum Tag : std::uint8_t {
    kNull = 0x00,
    kFalse = 0x01,
    kTrue = 0x02,
    kSigned = 0x10,    // + width code 0..3 (8, 16, 32, 64 bits); zigzag varint
    kUnsigned = 0x14,  // + width code; varint
    kDouble = 0x20,
    kFloat = 0x21,
    kDate = 0x22,
    kData = 0x30,
    kString = 0x31,
    kUuid = 0x32,
    kArray = 0x40,
    kDictionary = 0x41,
    kDescriptor = 0x50,
    kSharedMemory = 0x51,
    kEndpoint = 0x52,
    kSendRight = 0x53,      // + a byte: 0 send, 1 send-once
};

// Zigzag keeps the sign in the lowest bit, so that small negative numbers stay short. The
// right-hand term is all ones for an odd z and zero for an even one: 3 gives 1 with its bits
// flipped, which is -2, and 4 gives 2.
std::int64_t unzigzag(std::uint64_t z) { return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1)); }

// Indexed by the width code in the tag, so the order must match widthCode().
constexpr Integer::Width kWidths[] = {Integer::Width::Bits8, Integer::Width::Bits16, Integer::Width::Bits32,
                                      Integer::Width::Bits64};

// Widths are 1, 2, 4 and 8 bytes: their codes 0..3.
std::uint8_t widthCode(Integer::Width w) { return static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(w))); }

common::Unexpected malformed(const char* what) { return common::fail(PlatformError::Malformed, what); }

// key > last, mostly told by the first bytes (keys seldom share them) without a call.
bool after(std::string_view key, std::string_view last) {
    // The bytes are compared as unsigned, as string_view compares them. With signed chars, a key
    // starting at 0x80 or above would sort differently here than in the full comparison below.
    if (!key.empty() && !last.empty() && key.front() != last.front())
        return static_cast<unsigned char>(key.front()) > static_cast<unsigned char>(last.front());
    return key > last;
}

// Shifting byte by byte fixes the wire order whatever the host's order is: 0x01020304 goes out as
// 04 03 02 01.
template <class T>
void putLittleEndian(WireWriter& w, T v) {
    std::uint8_t b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    w.raw(b, sizeof b);
}

// Reads sizeof(T) bytes without a check of its own, so the caller must pass a span at least that
// long.
template <class T>
T getLittleEndian(std::span<const std::uint8_t> b) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(b[i]) << (8 * i);
    return v;
}

}  // namespace

void WireWriter::grow(std::size_t more) {
    // Doubling keeps repeated small writes cheap, and the second term covers one large write: with
    // 90 of 100 bytes used, 200 more give a capacity of 290.
    const std::size_t capacity = std::max(capacity_ * 2, used_ + more);
    heap_.resize(capacity);
    // Only the first growth copies from the inline buffer; later ones find the bytes already
    // carried over by resize. That resize may move them, so data_ is set again each time.
    if (data_ == inline_) std::memcpy(heap_.data(), inline_, used_);
    data_ = heap_.data();
    capacity_ = capacity;
}

// Returns the index that goes into the message. The number is recorded without duplicating the
// descriptor, so the value that owns it must stay alive while the list is in use.
std::size_t WireWriter::addDescriptor(int fd) {
    descriptors_.push_back(fd);
    return descriptors_.size() - 1;
}

Result<void> WireWriter::value(const Value& v) { return value(v, 0); }

// Writes a value that needs neither recursion nor an error, or returns false with nothing written,
// so that the caller can go on to value().
[[gnu::always_inline]] inline bool WireWriter::leaf(const Value& v) {
    switch (v.type()) {
    case Value::Type::Null: byte(kNull); return true;
    case Value::Type::Bool: byte(*v.asBool() ? kTrue : kFalse); return true;
    case Value::Type::Integer: {
        const Integer& i = *v.integer();
        const std::uint8_t code = widthCode(i.width);
        // Eleven bytes are the worst case: the tag and ten varint bytes, as 64 bits at seven per
        // byte need ten.
        std::uint8_t* at = room(11);
        if (i.isUnsigned) {
            *at = kUnsigned + code;
            at = putVarint(at + 1, i.bits);
        } else {
            *at = kSigned + code;
            auto s = static_cast<std::int64_t>(i.bits);
            // The shift by 63 gives all ones for a negative number and zero otherwise. For -2 the
            // doubled value is -4, and flipping its bits gives 3, which unzigzag() turns back into
            // -2.
            at = putVarint(at + 1, (static_cast<std::uint64_t>(s) << 1) ^ static_cast<std::uint64_t>(s >> 63));
        }
        // The bytes were written through a bare pointer, so the length used is taken from where
        // that pointer ended.
        used_ = at - data_;
        return true;
    }
    case Value::Type::Data: prefixed(kData, v.data()->data(), v.data()->size()); return true;
    case Value::Type::String: prefixed(kString, v.string()->data(), v.string()->size()); return true;
    default: return false;
    }
}

// A failure inside a container leaves the bytes and descriptors added before it in place, so the
// writer's content is not a usable message afterwards.
Result<void> WireWriter::value(const Value& v, int depth) {
    if (depth > kMaxValueDepth) return malformed("value nested too deeply");
    if (leaf(v)) return {};
    switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Data:
    case Value::Type::String: break;  // written above
    case Value::Type::Real:
        if (v.real()->isFloat) {
            byte(kFloat);
            putLittleEndian(*this, std::bit_cast<std::uint32_t>(static_cast<float>(v.real()->value)));
        } else {
            byte(kDouble);
            putLittleEndian(*this, std::bit_cast<std::uint64_t>(v.real()->value));
        }
        return {};
    case Value::Type::Date:
        byte(kDate);
        putLittleEndian(*this, std::bit_cast<std::uint64_t>(v.asDate()->seconds));
        return {};
    case Value::Type::Uuid:
        byte(kUuid);
        raw(v.asUuid()->bytes().data(), 16);
        return {};
    case Value::Type::Uid: return common::fail(PlatformError::Unsupported, "archive UIDs cannot travel in a message");
    case Value::Type::Array:
        byte(kArray);
        varint(v.array()->size());
        // leaf() does not check depth, so at the limit even a simple element goes through value(),
        // which refuses it. An empty array at the limit still passes.
        for (const Value& e : *v.array())
            if (depth == kMaxValueDepth || !leaf(e)) TRY(value(e, depth + 1));
        return {};
    case Value::Type::Dictionary:
        byte(kDictionary);
        varint(v.dictionary()->size());
        for (const auto& [key, e] : *v.dictionary()) {
            // The reader expects a key as a bare length and its bytes, without a tag, since only
            // text can stand here.
            prefixed(0, key.data(), key.size());
            if (depth == kMaxValueDepth || !leaf(e)) TRY(value(e, depth + 1));
        }
        return {};
    case Value::Type::Opaque: {
        // Each of the kinds below takes one slot, so the limit is checked once for all of them. An
        // object that occurs twice takes two slots, because the reader lets an index be used only
        // once.
        if (descriptors_.size() >= kMaxDescriptorsPerMessage)
            return common::fail(PlatformError::Unsupported, "too many descriptors in one message");
        if (auto* fd = v.opaqueAs<FileDescriptor>()) {
            byte(kDescriptor);
            varint(addDescriptor(fd->borrow().get()));
        } else if (auto* memory = v.opaqueAs<SharedMemory>()) {
            byte(kSharedMemory);
            varint(addDescriptor(memory->borrow().get()));
            // The size travels along because the receiver hands it to SharedMemory::adopt(), which
            // checks it against the region itself.
            varint(memory->size());
        } else if (auto* endpoint = v.opaqueAs<Endpoint>()) {
            byte(kEndpoint);
            varint(addDescriptor(endpoint->connector().get()));
        } else if (auto* right = v.opaqueAs<SendRight>()) {
            byte(kSendRight);
            varint(addDescriptor(right->borrow().get()));
            byte(right->kind() == SendRight::Kind::SendOnce ? 1 : 0);
        } else {
            return common::fail(PlatformError::Unsupported, "this kind of object cannot travel in a message");
        }
        return {};
    }
    }
    return malformed("unknown value type");
}

common::Unexpected WireReader::truncated() { return malformed("message truncated"); }

// Seven bits come from each byte, lowest first, and a set top bit means more follow: AC 02 gives
// 44 + (2 << 7) = 300. The position moves only on success.
Result<std::uint64_t> WireReader::longVarint() {
    // Over the bytes in place: a result per byte would cost more than the byte.
    const std::uint8_t* at = bytes_.data() + position_;
    const std::size_t left = remaining();
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        if (i == left) return truncated();
        const std::uint64_t part = at[i] & 0x7f;
        // Nine bytes supply 63 bits, so the tenth may add only the last one; anything above it
        // would be lost in the shift.
        if (i == 9 && part > 1) return malformed("integer too large");
        v |= part << (7 * i);
        if (!(at[i] & 0x80)) {
            position_ += i + 1;
            return v;
        }
    }
    return malformed("integer too long");
}

// An element takes at least one byte, so a count above the bytes left cannot be true. Callers
// reserve space by this number, and the check keeps a short message from asking for a huge
// allocation: a count of 1000000 with 20 bytes left is refused.
Result<std::uint64_t> WireReader::longCount() {
    std::uint64_t n = TRY(varint());
    if (n > remaining()) return malformed("element count exceeds the message");
    return n;
}

// The result points into the message's bytes and must be copied if it is to outlive them.
Result<std::string_view> WireReader::text() {
    std::uint64_t n = TRY(varint());
    auto s = TRY(raw(n));
    return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
}

// Hands over ownership, and an index works once: a second reference to it would find a descriptor
// already moved away.
Result<common::UniqueFd> WireReader::takeDescriptor(std::uint64_t index) {
    if (index >= descriptors_.size() || taken_[index]) return malformed("bad descriptor reference");
    taken_[index] = true;
    return std::move(descriptors_[index]);
}

// Decodes only complete short forms: numbers and lengths that fit one varint byte, with all their
// bytes present. On false, neither the position nor `out` has changed, so value() can read the
// same bytes again and report what is wrong.
[[gnu::always_inline]] inline bool WireReader::leaf(Value& out) {
    const std::size_t left = bytes_.size() - position_;
    if (left == 0) return false;
    const std::uint8_t* at = bytes_.data() + position_;
    const std::uint8_t tag = at[0];
    switch (tag) {
    case kNull: out.emplace<common::Null>(); break;
    case kFalse: out.emplace<bool>(false); break;
    case kTrue: out.emplace<bool>(true); break;
    case kSigned:
    case kSigned + 1:
    case kSigned + 2:
    case kSigned + 3: {
        // A one-byte zigzag number is within -64..63, which every width holds.
        if (left < 2 || at[1] >= 0x80) return false;
        const std::uint64_t z = at[1];
        const std::int64_t s = unzigzag(z);
        out.emplace<Integer>(Integer{static_cast<std::uint64_t>(s), false, kWidths[tag - kSigned]});
        position_ += 2;
        return true;
    }
    case kUnsigned:
    case kUnsigned + 1:
    case kUnsigned + 2:
    case kUnsigned + 3:
        if (left < 2 || at[1] >= 0x80) return false;
        // The number is at most 127, which fits even the 8-bit width, so no range check is needed.
        out.emplace<Integer>(Integer{at[1], true, kWidths[tag - kUnsigned]});
        position_ += 2;
        return true;
    case kData:
    case kString: {
        // `left` counts the tag and length bytes too, and is known to be at least 2 before 2 is
        // subtracted, so the difference cannot wrap. With 5 bytes left, a length of 3 fits and 4
        // does not.
        if (left < 2 || at[1] >= 0x80 || at[1] > left - 2) return false;
        const std::size_t n = at[1];
        if (tag == kData) out.emplace<common::Bytes>(at + 2, at + 2 + n);
        else out.emplace<std::string>(reinterpret_cast<const char*>(at + 2), n);
        position_ += 2 + n;
        return true;
    }
    default: return false;
    }
    // Only null, false and true get here, being a tag and nothing more; the other cases have moved
    // the position themselves.
    position_ += 1;
    return true;
}

Result<Value> WireReader::value() {
    Value v;
    TRY(value(0, v));
    return v;
}

Result<void> WireReader::value(Value& out) { return value(0, out); }

// The full decoder: it takes any tag, including the forms leaf() turned down. After a failure
// `out` may hold a partly filled container, so it must not be used.
Result<void> WireReader::value(int depth, Value& out) {
    if (depth > kMaxValueDepth) return malformed("value nested too deeply");
    std::uint8_t tag = TRY(byte());
    switch (tag) {
    case kNull: out = Value(); return {};
    case kFalse: out = Value(false); return {};
    case kTrue: out = Value(true); return {};
    case kSigned:
    case kSigned + 1:
    case kSigned + 2:
    case kSigned + 3: {
        std::uint64_t z = TRY(varint());
        const std::int64_t s = unzigzag(z);
        int bits = 8 << (tag - kSigned);
        // Tag 0x10 gives 8 bits and allows -128 to 127, so 200 is refused. The 64-bit case is left
        // out because its upper limit, 1 << 63, does not fit the signed type.
        if (bits < 64 && (s < -(std::int64_t{1} << (bits - 1)) || s >= (std::int64_t{1} << (bits - 1))))
            return malformed("integer out of its width");
        out.emplace<Integer>(Integer{static_cast<std::uint64_t>(s), false, kWidths[tag - kSigned]});
        return {};
    }
    case kUnsigned:
    case kUnsigned + 1:
    case kUnsigned + 2:
    case kUnsigned + 3: {
        std::uint64_t u = TRY(varint());
        int bits = 8 << (tag - kUnsigned);
        // Any bit left above the width means the number is too large: for 8 bits, 255 >> 8 is 0
        // but 256 >> 8 is 1. A shift by 64 would be undefined, so that width is tested first.
        if (bits < 64 && u >> bits) return malformed("integer out of its width");
        out.emplace<Integer>(Integer{u, true, kWidths[tag - kUnsigned]});
        return {};
    }
    case kDouble: out = Value(std::bit_cast<double>(getLittleEndian<std::uint64_t>(TRY(raw(8))))); return {};
    case kFloat: out = Value(std::bit_cast<float>(getLittleEndian<std::uint32_t>(TRY(raw(4))))); return {};
    case kDate:
        out = Value(common::Date{std::bit_cast<double>(getLittleEndian<std::uint64_t>(TRY(raw(8))))});
        return {};
    case kData: {
        std::uint64_t n = TRY(varint());
        auto s = TRY(raw(n));
        out.emplace<common::Bytes>(s.begin(), s.end());
        return {};
    }
    case kString: out.emplace<std::string>(TRY(text())); return {};
    case kUuid: {
        auto s = TRY(raw(16));
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), s.data(), 16);
        out = Value(common::Uuid(b));
        return {};
    }
    case kArray: {
        std::uint64_t n = TRY(count());
        auto& a = out.emplace<common::Array>();
        a.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            // The element is filled where it lies in the array, and the depth rule is the same as
            // in the writer.
            Value& element = a.emplace_back();
            if (depth == kMaxValueDepth || !leaf(element)) TRY(value(depth + 1, element));
        }
        return {};
    }
    case kDictionary: return dictionary(depth, out);
    case kDescriptor: out = FileDescriptor::value(TRY(takeDescriptor(TRY(varint())))); return {};
    case kSharedMemory: {
        common::UniqueFd fd = TRY(takeDescriptor(TRY(varint())));
        std::uint64_t size = TRY(varint());
        out = SharedMemory::value(TRY(SharedMemory::adopt(std::move(fd), size)));
        return {};
    }
    case kEndpoint:
        out = Endpoint::value(std::make_shared<const Endpoint>(TRY(takeDescriptor(TRY(varint())))));
        return {};
    case kSendRight: {
        common::UniqueFd fd = TRY(takeDescriptor(TRY(varint())));
        std::uint8_t kind = TRY(byte());
        // A kind other than 0 or 1 is refused rather than read as send-once, which the test for
        // nonzero below would do.
        if (kind > 1) return malformed("unknown port right");
        out = SendRight::value(std::make_shared<const SendRight>(
            std::move(fd), kind ? SendRight::Kind::SendOnce : SendRight::Kind::Send));
        return {};
    }
    default: return malformed("unknown value tag");
    }
}

// Accepts keys in any order but is quickest when they come sorted. Sorted keys are appended, while
// the others are looked up and inserted, which is also where duplicates are caught.
Result<void> WireReader::dictionary(int depth, Value& out) {
    const std::uint64_t n = TRY(count());
    auto& d = out.emplace<common::Dictionary>();
    d.reserve(n);
    // The highest key so far, not the previous one: for a, c, b the first two are appended, b is
    // inserted by lookup, and this stays at c. A second c is not after it, so the lookup finds and
    // refuses it.
    std::string_view last;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string_view key;
        if (!shortText(key)) key = TRY(text());
        // Points into the dictionary, so it has to be filled before the next entry is added, which
        // may move the entries.
        Value* slot;
        if (i == 0 || after(key, last)) {
            // Writers send keys in order: each goes at the end, and the order stays sorted.
            slot = &d.appendReserved(key);  // reserved: at most n entries come in all
            last = key;
        } else {
            auto [entry, added] = d.try_emplace(std::string(key));
            if (!added) return malformed("duplicate dictionary key");
            slot = &entry->second;
        }
        if (depth == kMaxValueDepth || !leaf(*slot)) TRY(value(depth + 1, *slot));
    }
    return {};
}

// The bytes must hold exactly one value: 00 00 is refused, because the first null leaves a byte
// over.
Result<Value> decodeValue(std::span<const std::uint8_t> bytes, std::vector<common::UniqueFd>& descriptors) {
    WireReader reader(bytes, descriptors);
    Value v = TRY(reader.value());
    if (!reader.atEnd()) return malformed("bytes after the value");
    return v;
}

}  // namespace platform::ipc
