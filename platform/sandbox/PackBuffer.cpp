/*
 * Packs typed items into a flat byte run and reads them back through a single position, `item`.
 * The pack functions check their arguments and hand over to packItem, which calls grow when room
 * is short, writes over the current end item and puts a new one behind it. The unpack functions go
 * through unpackItem, which checks an item's header, type and extent before it moves the position.
 * One descriptor is meant either to be written or to be read: there is no rewind, so a reader is
 * made over the finished bytes. While packing, bytes_used + bytes_remaining equals
 * bytes_allocated, and `item` lies 8 bytes before the end of the used part.
 */
#include "platform/sandbox/PackBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "common/log/Log.h"

namespace platform::sandbox {

namespace {

const common::Log kLog{"com.tamsor.sandbox", "packbuff"};

constexpr std::uint32_t kAlignment = 8;
constexpr std::uint32_t kHeaderSize = 8;
// UINT32_MAX minus the header's 8 bytes, so that header, data and padding together still fit the
// 32-bit counts.
constexpr std::uint64_t kLargestItemData = 0xFFFFFFF7;
// Spelled as numbers because the host's macros can differ: on Linux ENOTSUP is 95, not 45.
constexpr int kNoMemory = 12, kInvalid = 22, kRange = 34, kUnsupported = 45;

[[noreturn]] void assertionFailed(const char* condition) {
    std::fprintf(stderr, "PackBuffer: assertion failed: %s\n", condition);
    std::abort();
}
// Does not depend on NDEBUG, so the checks also stop a release build. The do/while makes the macro
// a single statement that can stand in an unbraced if.
#define PACKBUFF_ASSERT(condition) \
    do {                           \
        if (!(condition)) assertionFailed(#condition); \
    } while (0)

// Copies through memcpy because storage handed in by a caller may have any alignment, and a cast
// to a wider pointer would then be undefined.
std::uint16_t read16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::uint32_t read32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void write16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }
void write32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

// The outer remainder turns a padding of 8 into 0: length 4 gives 4, length 8 gives 0, length 300
// gives 4.
std::uint32_t paddingFor(std::uint64_t length) { return static_cast<std::uint32_t>((kAlignment - length % kAlignment) % kAlignment); }

// A whole item header lies inside the storage at `at`.
bool headerInside(const sb_packbuff* b, const std::uint8_t* at) {
    // The sum is made in 64 bits, so adding the header size cannot wrap. With zero bytes allocated
    // this is false, even for null storage.
    return at >= b->item_buffer && static_cast<std::uint64_t>(at - b->item_buffer) + kHeaderSize <= b->bytes_allocated;
}

// Strictly less: an item that ends exactly at the end of the storage is refused, because
// something, at least the end item, has to follow it.
bool positionInside(const sb_packbuff* b, std::uint64_t offset) { return offset < b->bytes_allocated; }

// Enlarges the storage by one block, or by a block plus the item when a block is not enough. The
// storage may move, so pointers obtained from it earlier, including packed data, are stale
// afterwards.
int grow(sb_packbuff* b, std::uint64_t needed) {
    // realloc may only be given heap storage, and a block size of 0 marks storage that came from
    // the caller.
    if (b->dealloc_type != kPackBuffDeallocFree || b->block_size == 0) return kUnsupported;
    std::uint64_t allocated = static_cast<std::uint64_t>(b->bytes_allocated) + b->block_size;
    const std::uint64_t rounded = (needed + kAlignment - 1) / kAlignment * kAlignment;
    // With 512 allocated, 320 used and blocks of 256, a 2008-byte item does not fit the 768 - 320
    // = 448 free bytes, so the new size is 768 + 2008 = 2776.
    if (rounded > allocated - b->bytes_used) allocated += rounded;
    // The counts are 32 bits wide. This return comes before realloc, so the items packed so far
    // survive it.
    if (allocated > UINT32_MAX) return kNoMemory;
    auto* storage = static_cast<std::uint8_t*>(std::realloc(b->item_buffer, allocated));
    if (!storage) {
        // A failed realloc leaves the old block allocated, so it is released here. The items
        // packed so far are lost, and the null pointer keeps sb_packbuff_free from releasing the
        // block twice.
        std::free(b->item_buffer);
        b->item_buffer = b->item = nullptr;
        return kNoMemory;
    }
    b->item_buffer = storage;
    b->bytes_allocated = static_cast<std::uint32_t>(allocated);
    b->bytes_remaining = b->bytes_allocated - b->bytes_used;
    // bytes_used counts the end item, so the position is 8 bytes before its end. It is 0 only on
    // the first call from sb_packbuff_new_with_tag, when no end item exists yet.
    b->item = b->bytes_used == 0 ? storage : storage + b->bytes_used - kHeaderSize;
    return 0;
}

// Appends one item. `length` is 0 for an inline value, whose item is the header alone. `data` must
// not point into this buffer, since growing may release the old storage before the copy is made.
int packItem(sb_packbuff* b, std::uint16_t kind, std::uint16_t valueType, std::uint32_t inlineValue, const void* data,
             std::uint32_t length) {
    std::uint64_t size = kHeaderSize;
    std::uint32_t padding = 0;
    if (length != 0) {
        padding = paddingFor(length);
        if (static_cast<std::uint64_t>(length) + padding > kLargestItemData) return kRange;
        size += static_cast<std::uint64_t>(length) + padding;
    }
    // The new header reuses the 8 bytes of the end item, and that item moves back by `size`.
    // Comparing `size` alone therefore also leaves room for the new end item.
    if (size > b->bytes_remaining) {
        if (int error = grow(b, size)) return error;
    }
    write16(b->item, kind);
    write16(b->item + 2, valueType);
    if (kind == kPackBuffItemString || kind == kPackBuffItemBytes) {
        PACKBUFF_ASSERT(data != nullptr || length == 0);
        // The length is stored without the padding; readers work the padding out again from it.
        write32(b->item + 4, length);
        if (length) std::memcpy(b->item + kHeaderSize, data, length);
        // Clears the padding, so that old heap contents do not end up in bytes that are handed on.
        std::memset(b->item + kHeaderSize + length, 0, padding);
    } else {
        PACKBUFF_ASSERT(size == kHeaderSize);
        write32(b->item + 4, inlineValue);
    }
    b->bytes_remaining -= static_cast<std::uint32_t>(size);
    b->bytes_used += static_cast<std::uint32_t>(size);
    b->item += size;
    // Sets the new end item, so the run is complete after each successful pack and can be read
    // without a closing call.
    std::memset(b->item, 0, kHeaderSize);
    return 0;
}

// Reads the current item of `kind`: its data and length, or its inline value.
int unpackItem(sb_packbuff* b, std::uint16_t kind, const std::uint8_t** data, std::uint32_t* length,
               std::uint32_t* inlineValue) {
    // The type and length may only be read once the whole header is known to be inside the
    // storage.
    if (!headerInside(b, b->item)) return kRange;
    // A wrong type leaves the position alone, so the caller can try another type on the same item.
    if (read16(b->item) != kind) return kInvalid;
    std::uint64_t advance;
    if (kind == kPackBuffItemString || kind == kPackBuffItemBytes) {
        // The outputs are filled before the extent is checked below, so they mean something only
        // when the result is 0.
        if (!data || !length) return kInvalid;
        const std::uint32_t l = read32(b->item + 4);
        *data = b->item + kHeaderSize;
        *length = l;
        // Added in 64 bits: a claimed length of 0xFFFFFFF8 gives 0x100000000, which the range
        // check refuses, where 32 bits would wrap to 0 and leave the reader on the same item.
        advance = kHeaderSize + static_cast<std::uint64_t>(l) + paddingFor(l);
    } else if (kind == kPackBuffItemUInt32) {
        if (!inlineValue) return kInvalid;
        *inlineValue = read32(b->item + 4);
        advance = kHeaderSize;
    } else {
        return kInvalid;
    }
    if (!positionInside(b, static_cast<std::uint64_t>(b->item - b->item_buffer) + advance)) return kRange;
    PACKBUFF_ASSERT((advance % kAlignment) == 0);
    b->item += advance;
    return 0;
}

const char* deallocName(std::uint32_t type) {
    switch (type) {
    case kPackBuffDeallocNone: return "None";
    case kPackBuffDeallocFree: return "free()";
    case kPackBuffDeallocVmDeallocate: return "vm_deallocate()";
    default: return "<Unknown>";
    }
}

}  // namespace

// calloc leaves the counts at 0 and the storage null, which lets grow make the first allocation,
// since realloc of null allocates.
sb_packbuff* sb_packbuff_new_with_tag(std::uint32_t block_size) {
    auto* b = static_cast<sb_packbuff*>(std::calloc(1, sizeof(sb_packbuff)));
    if (!b) return nullptr;
    b->dealloc_type = kPackBuffDeallocFree;
    b->block_size = block_size < kAlignment ? 256 : block_size;
    // A failed grow leaves no storage behind, so only the descriptor has to be released.
    if (grow(b, 0) != 0) {
        std::free(b);
        return nullptr;
    }
    // Takes the end item out of the free room by hand, since grow does not know of it: a block of
    // 256 starts with 8 used and 248 remaining.
    b->bytes_remaining -= kHeaderSize;
    b->bytes_used = kHeaderSize;
    std::memset(b->item, 0, kHeaderSize);
    return b;
}

sb_packbuff* sb_packbuff_new(std::uint32_t block_size) { return sb_packbuff_new_with_tag(block_size); }

// The block size stays 0 from calloc, so this storage is never enlarged. `storage` must suit
// `dealloc_type`: from malloc for free, a mapping of `size` bytes for unmapping. When null is
// returned, the storage still belongs to the caller.
sb_packbuff* sb_packbuff_init_with_buffer_and_tag(void* storage, std::uint32_t size, bool holds_items,
                                                  std::uint32_t dealloc_type) {
    auto* b = static_cast<sb_packbuff*>(std::calloc(1, sizeof(sb_packbuff)));
    if (!b) return nullptr;
    b->dealloc_type = dealloc_type;
    b->bytes_allocated = size;
    b->item_buffer = b->item = static_cast<std::uint8_t*>(storage);
    if (holds_items) {
        // The items are not checked here; each read checks the one it stands on. Counting the
        // storage as full leaves no room for packing.
        b->bytes_used = size;
    } else {
        if (size < kHeaderSize) {
            std::free(b);
            return nullptr;
        }
        std::memset(storage, 0, kHeaderSize);
        b->bytes_used = kHeaderSize;
    }
    b->bytes_remaining = size - b->bytes_used;
    return b;
}

sb_packbuff* sb_packbuff_init_with_buffer(void* storage, std::uint32_t size, bool holds_items,
                                          std::uint32_t dealloc_type) {
    return sb_packbuff_init_with_buffer_and_tag(storage, size, holds_items, dealloc_type);
}

void sb_packbuff_free(sb_packbuff* b) {
    if (!b) return;
    // Linux has no vm_deallocate, so munmap takes its place. A failure is only logged, and the
    // descriptor is released in any case.
    if (b->dealloc_type == kPackBuffDeallocVmDeallocate) {
        if (::munmap(b->item_buffer, b->bytes_allocated) != 0)
            kLog.error("failed: vm_deallocate(%p, %zu)", static_cast<void*>(b->item_buffer),
                       static_cast<std::size_t>(b->bytes_allocated));
    } else if (b->dealloc_type == kPackBuffDeallocFree) {
        std::free(b->item_buffer);
    }
    std::free(b);
}

// The pointer holds only until a pack call enlarges the storage.
void* sb_packbuff_get_bytes(const sb_packbuff* b) { return b->item_buffer; }
std::uint32_t sb_packbuff_get_size(const sb_packbuff* b) { return b->bytes_used; }
// Changes the counts alone; the position and the bytes stay as they are. `size` must not exceed
// bytes_allocated, because the subtraction is unsigned.
void sb_packbuff_set_size(sb_packbuff* b, std::uint32_t size) {
    b->bytes_used = size;
    b->bytes_remaining = b->bytes_allocated - size;
}

bool sb_packbuff_get_item_value_type(const sb_packbuff* b, std::uint16_t* value_type) {
    // False at the end item is what lets a loop over the items stop without an error.
    if (!headerInside(b, b->item) || read16(b->item) == kPackBuffItemEnd) return false;
    if (value_type) *value_type = read16(b->item + 2);
    return true;
}

// Moves on by the same rules as unpackItem but accepts the three data-carrying types. The end item
// gives kInvalid, so the position never passes it.
int sb_packbuff_skip_item(sb_packbuff* b) {
    if (!headerInside(b, b->item)) return kRange;
    const std::uint16_t kind = read16(b->item);
    std::uint64_t advance;
    if (kind == kPackBuffItemString || kind == kPackBuffItemBytes) {
        const std::uint32_t l = read32(b->item + 4);
        advance = kHeaderSize + static_cast<std::uint64_t>(l) + paddingFor(l);
    } else if (kind == kPackBuffItemUInt32) {
        advance = kHeaderSize;
    } else {
        return kInvalid;
    }
    if (!positionInside(b, static_cast<std::uint64_t>(b->item - b->item_buffer) + advance)) return kRange;
    PACKBUFF_ASSERT((advance % kAlignment) == 0);
    b->item += advance;
    return 0;
}

std::uint32_t sb_packbuff_unpack_uint32(sb_packbuff* b, int* error) {
    std::uint32_t value = 0;
    const int result = unpackItem(b, kPackBuffItemUInt32, nullptr, nullptr, &value);
    if (error) *error = result;
    // A failure also yields 0, so only `error` tells it from a packed 0.
    return result == 0 ? value : 0;
}

const char* sb_packbuff_unpack_string(sb_packbuff* b, std::uint32_t* length, int* error) {
    const std::uint8_t* data = nullptr;
    std::uint32_t l = 0;
    int result = unpackItem(b, kPackBuffItemString, &data, &l, nullptr);
    // Testing for length 0 first keeps data[l - 1] from reading before the data. The item has
    // already been consumed here, so a string without its zero is passed over although it is
    // reported as invalid.
    if (result == 0 && (l == 0 || data[l - 1] != 0)) result = kInvalid;
    if (result == 0 && length) *length = l;
    if (error) *error = result;
    return reinterpret_cast<const char*>(data);
}

const void* sb_packbuff_unpack_bytes(sb_packbuff* b, std::uint32_t* length, int* error) {
    const std::uint8_t* data = nullptr;
    std::uint32_t l = 0;
    const int result = unpackItem(b, kPackBuffItemBytes, &data, &l, nullptr);
    if (result == 0 && length) *length = l;
    if (error) *error = result;
    return data;
}

// Reads two string items in a row. If the second fails, the key has been consumed and `key` may be
// set, while `value` and `value_length` are untouched.
int sb_packbuff_unpack_key_with_string_value(sb_packbuff* b, const char** key, std::uint16_t* value_type,
                                             const char** value, std::uint32_t* value_length) {
    int error = 0;
    const char* k = sb_packbuff_unpack_string(b, nullptr, &error);
    if (error) return error;
    if (key) *key = k;
    if (value_type) {
        std::uint16_t type;
        // The type has to be looked up before the value is unpacked, because unpacking moves past
        // it. At the end item `value_type` is left unwritten.
        if (sb_packbuff_get_item_value_type(b, &type)) *value_type = type;
    }
    std::uint32_t length = 0;
    const char* v = sb_packbuff_unpack_string(b, &length, &error);
    if (error) return error;
    if (value) *value = v;
    if (value_length) *value_length = length;
    return 0;
}

int sb_packbuff_pack_uint32(sb_packbuff* b, std::uint16_t value_type, std::uint32_t value) {
    return packItem(b, kPackBuffItemUInt32, value_type, value, nullptr, 0);
}

int sb_packbuff_pack_string(sb_packbuff* b, std::uint16_t value_type, const char* string, std::uint32_t length) {
    // UINT32_MAX is refused before it is used as an index, and because length + 1 would wrap to 0.
    // The zero must be in place since it is copied along: "abc" with length 3 is stored as 4
    // bytes.
    if (!string || length == UINT32_MAX || string[length] != '\0') return kInvalid;
    return packItem(b, kPackBuffItemString, value_type, 0, string, length + 1);
}

int sb_packbuff_pack_bytes(sb_packbuff* b, std::uint16_t value_type, const void* data, std::uint32_t length) {
    // Null data is allowed with length 0 and gives an item that is only a header.
    if (!data && length) return kInvalid;
    return packItem(b, kPackBuffItemBytes, value_type, 0, data, length);
}

int sb_packbuff_pack_key_with_string_value(sb_packbuff* b, std::uint16_t key_type, const char* key,
                                           std::uint16_t value_type, const char* value) {
    if (!key || !value) return kInvalid;
    // If the value cannot be packed after this, the key is not taken back.
    if (int error = sb_packbuff_pack_string(b, key_type, key, static_cast<std::uint32_t>(std::strlen(key)))) return error;
    return sb_packbuff_pack_string(b, value_type, value, static_cast<std::uint32_t>(std::strlen(value)));
}

// Walks from the start of the storage whatever the position is, marking the current item with "*".
// It stops at the end item or at the first item that does not fit the used bytes.
void sb_packbuff_print(const sb_packbuff* b, std::FILE* out) {
    std::fprintf(out, "packbuff: %p\n", static_cast<const void*>(b));
    std::fprintf(out, "  block_size:      %zu\n", static_cast<std::size_t>(b->block_size));
    std::fprintf(out, "  dealloc_type:    %s\n", deallocName(b->dealloc_type));
    std::fprintf(out, "  bytes_allocated: %zu\n", static_cast<std::size_t>(b->bytes_allocated));
    std::fprintf(out, "  bytes_used:      %zu\n", static_cast<std::size_t>(b->bytes_used));
    std::fprintf(out, "  bytes_remaining: %zu\n", static_cast<std::size_t>(b->bytes_remaining));
    std::fprintf(out, "  item_buffer %p, item: %p\n\n", static_cast<const void*>(b->item_buffer),
                 static_cast<const void*>(b->item));
    const std::uint8_t* end = b->item_buffer + b->bytes_used;
    const std::uint8_t* at = b->item_buffer;
    for (int index = 0;; ++index) {
        if (at < b->item_buffer) {
            std::fprintf(out, ">> item pointer overflow. <<\n");
            return;
        }
        if (at + kHeaderSize > end) {
            std::fprintf(out, ">> item pointer exceeds end of buffer. <<\n");
            return;
        }
        const char* mark = at == b->item ? "*" : " ";
        const std::uint16_t kind = read16(at);
        const std::uint16_t valueType = read16(at + 2);
        const std::uint32_t word = read32(at + 4);
        if (kind == kPackBuffItemEnd) {
            std::fprintf(out, "%s%3d: %p -- END\n", mark, index, static_cast<const void*>(at));
            return;
        }
        std::fprintf(out, "%s%3d:%p -- value type %u --", mark, index, static_cast<const void*>(at), valueType);
        std::uint64_t advance = kHeaderSize;
        if (kind == kPackBuffItemUInt32) {
            std::fprintf(out, "inline value: %u\n", word);
        } else if (kind == kPackBuffItemString || kind == kPackBuffItemBytes) {
            const std::uint32_t padding = paddingFor(word);
            advance += static_cast<std::uint64_t>(word) + padding;
            if (kind == kPackBuffItemString) {
                const std::uint8_t* text = at + kHeaderSize;
                // The text is printed only if its claimed length lies within the used bytes. The
                // precision leaves out the terminating zero: a stored length of 4 prints at most 3
                // characters.
                const bool fits = static_cast<std::uint64_t>(text - b->item_buffer) + word <= b->bytes_used;
                std::fprintf(out, "string (%p, %u pad bytes, size: %u): \n     `%.*s'\n", static_cast<const void*>(text),
                             padding, word, fits && word ? static_cast<int>(word - 1) : 0,
                             reinterpret_cast<const char*>(text));
            } else {
                std::fprintf(out, "bytes (%p, %u pad bytes, size: %u)\n", static_cast<const void*>(at + kHeaderSize),
                             padding, word);
            }
        } else {
            // The length of an unknown type cannot be relied on, so the walk goes on just 8 bytes
            // further.
            std::fprintf(out, "*Unknown item type* %u\n", kind);
        }
        // Compared before `at` moves, so a huge claimed length never forms a pointer far outside
        // the storage.
        if (advance > static_cast<std::uint64_t>(end - at)) {
            std::fprintf(out, ">> item pointer exceeds end of buffer. <<\n");
            return;
        }
        at += advance;
    }
}

}  // namespace platform::sandbox
