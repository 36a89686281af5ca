#pragma once
// The pack buffer: the byte format of the sandbox's container upcall and of its answer. A flat
// run of typed items, each aligned to 8 bytes, ended by an all-zero item:
//
//   offset 0  item type (16 bits): 0 end, 1 inline 32-bit value, 2 string, 3 bytes
//          2  value type (16 bits): the caller's tag for what the item means
//          4  the inline value, or the data length L (a string's counts its terminating zero)
//          8  L data bytes, then zero padding to the next multiple of 8
//
// Integers are in the machine's byte order. A buffer is written from its start (a new one, or
// one over empty storage) or read from its start (one over storage that holds items); writers
// and readers share one position. Results named "error" are the platform's errno numbers: 0,
// 12 no memory, 22 invalid argument or wrong item type, 34 out of range, 45 unsupported. A
// plain C module: functions over one descriptor, not thread-safe.

#include <cstdint>
#include <cstdio>

namespace platform::sandbox {

inline constexpr std::uint32_t kPackBuffDeallocNone = 0;          // storage not released
inline constexpr std::uint32_t kPackBuffDeallocFree = 1;          // heap storage, growable
inline constexpr std::uint32_t kPackBuffDeallocVmDeallocate = 2;  // a mapped region of this process

inline constexpr std::uint16_t kPackBuffItemEnd = 0, kPackBuffItemUInt32 = 1, kPackBuffItemString = 2,
                               kPackBuffItemBytes = 3;

struct sb_packbuff {
    std::uint32_t dealloc_type;
    std::uint32_t block_size;  // growth step; 0 for a buffer over given storage (never grows)
    std::uint32_t bytes_allocated;
    std::uint32_t bytes_remaining;
    std::uint32_t bytes_used;  // the end item included
    std::uint8_t* item_buffer;
    std::uint8_t* item;  // where the next item is written (the end item) or read
};

// A growable buffer holding only the end item; a block size below 8 becomes 256. Null when
// memory is short.
sb_packbuff* sb_packbuff_new_with_tag(std::uint32_t block_size);
sb_packbuff* sb_packbuff_new(std::uint32_t block_size);
// A buffer over `storage` of `size` bytes, which `holds_items` (to be read) or is empty (to be
// written: an end item is put at its start), released by `dealloc_type`.
sb_packbuff* sb_packbuff_init_with_buffer_and_tag(void* storage, std::uint32_t size, bool holds_items,
                                                  std::uint32_t dealloc_type);
sb_packbuff* sb_packbuff_init_with_buffer(void* storage, std::uint32_t size, bool holds_items,
                                          std::uint32_t dealloc_type);
void sb_packbuff_free(sb_packbuff* buffer);

void* sb_packbuff_get_bytes(const sb_packbuff* buffer);
std::uint32_t sb_packbuff_get_size(const sb_packbuff* buffer);
void sb_packbuff_set_size(sb_packbuff* buffer, std::uint32_t size);

// False at the end item (or a position past the storage); else the current item's value type.
bool sb_packbuff_get_item_value_type(const sb_packbuff* buffer, std::uint16_t* value_type);
int sb_packbuff_skip_item(sb_packbuff* buffer);
// Each consumes the current item. Any out-argument may be null.
std::uint32_t sb_packbuff_unpack_uint32(sb_packbuff* buffer, int* error);
// The string's length counts its terminating zero. The pointer is returned whenever the item
// was a string, so look at the error.
const char* sb_packbuff_unpack_string(sb_packbuff* buffer, std::uint32_t* length, int* error);
const void* sb_packbuff_unpack_bytes(sb_packbuff* buffer, std::uint32_t* length, int* error);
int sb_packbuff_unpack_key_with_string_value(sb_packbuff* buffer, const char** key, std::uint16_t* value_type,
                                             const char** value, std::uint32_t* value_length);

int sb_packbuff_pack_uint32(sb_packbuff* buffer, std::uint16_t value_type, std::uint32_t value);
// `length` excludes the terminating zero, which must be at string[length].
int sb_packbuff_pack_string(sb_packbuff* buffer, std::uint16_t value_type, const char* string, std::uint32_t length);
int sb_packbuff_pack_bytes(sb_packbuff* buffer, std::uint16_t value_type, const void* data, std::uint32_t length);
int sb_packbuff_pack_key_with_string_value(sb_packbuff* buffer, std::uint16_t key_type, const char* key,
                                           std::uint16_t value_type, const char* value);

// A description of the buffer and its items, to `out` (standard output by default).
void sb_packbuff_print(const sb_packbuff* buffer, std::FILE* out = stdout);

}  // namespace platform::sandbox
