#pragma once
// What crosses between a logging process and the system log daemon: the 256 KiB shared
// buffer (a header chunk and 63 chunks of 4096 bytes, two rings of flushed chunk numbers, the
// bitmaps and the metadata area), the tracepoint head inside a chunk, and the port messages
// of the firehose interface with their exact sizes.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::firehose {

inline constexpr std::string_view kServiceName = "com.tamsor.scrivd";
inline constexpr std::uint32_t kInterfaceVersion = 20180226;

inline constexpr std::size_t kBufferSize = 262144;
inline constexpr std::size_t kChunkSize = 4096;
inline constexpr std::size_t kChunkCount = kBufferSize / kChunkSize;
inline constexpr std::uint16_t kRingMask = 63;

// Offsets in the header chunk.
namespace header {
inline constexpr std::size_t kMemoryRing = 0, kIoRing = 128;
inline constexpr std::size_t kMemoryTail = 256, kMemoryAcknowledged = 258, kIoTail = 260, kIoAcknowledged = 262;
inline constexpr std::size_t kMemoryHead = 320, kIoHead = 384;
inline constexpr std::size_t kMetadataBitmap = 456, kMemoryFlushedAtStart = 464, kIoFlushedAtStart = 488;
inline constexpr std::size_t kAllocatedBitmap = 520, kProcId = 1536, kMetadataArea = 2048, kMetadataSize = 2048;
// In the metadata area.
inline constexpr std::size_t kMetadataFlags = 0, kMetadataMainUuid = 24, kMetadataSharedCacheUuid = 40;
}  // namespace header

enum Side : int { kMemorySide = 0, kIoSide = 1 };

// The chunk head.
namespace chunk {
inline constexpr std::size_t kPublicEnd = 0, kPrivateStart = 2, kRefCount = 4, kQos = 5, kStream = 6, kFlags = 7;
inline constexpr std::size_t kBaseTimestamp = 8, kFirstTracepoint = 16;
inline constexpr std::uint8_t kFlagFull = 1, kFlagIo = 2, kFlagQuarantined = 4;
}  // namespace chunk

enum Stream : std::uint8_t { kStreamPersist = 0, kStreamSpecial = 1, kStreamMemory = 2, kStreamMetadata = 3, kStreamSignpost = 4 };

// The tracepoint head: 8-byte id (namespace, type, flags u16, code u32), thread id, 48-bit
// delta from the chunk's base time, u16 data length; then the data, the next one 8-aligned.
inline constexpr std::size_t kTracepointHead = 24;
inline constexpr std::uint8_t kNamespaceLog = 4, kNamespaceMetadata = 5;
// The caller location form "offset from the main executable" (4 bytes before the payload).
inline constexpr std::uint16_t kLocationMainExecutable = 2;

// Messages.
inline constexpr std::uint32_t kRegister = 11600, kPushAndWait = 11601, kPush = 11602, kPreferences = 11603;
inline constexpr std::uint32_t kPushReply = 11701, kPushNotification = 11702;
inline constexpr std::uint32_t kRegisterSize = 112, kPushAndWaitSize = 24, kPushSize = 36, kPreferencesSize = 24;
inline constexpr std::uint32_t kPushReplySize = 56, kPushNotificationSize = 52, kPreferencesReplySize = 56;
inline constexpr std::uint32_t kRegisterDescriptors = 5;
inline constexpr std::uint32_t kAuditTrailerSize = 32;
// Port dispositions of the register message's descriptors.
inline constexpr std::uint8_t kMoveReceive = 16, kMoveSend = 17, kMoveSendOnce = 18, kCopySend = 19;
// Register request body (after the 24-byte header and the descriptor count): 5 descriptors of
// 12 bytes, the NDR record, u64 buffer size, u64 extra-information size.
inline constexpr std::size_t kRegisterBodySize = kRegisterSize - 24;  // 88 bytes: count, descriptors, NDR, sizes
inline constexpr std::size_t kRegisterBufferSizeAt = 96 - 24, kRegisterExtraSizeAt = 104 - 24;

// Little-endian fields in shared memory and message bodies.
template <class T>
inline T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void store(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The bytes a chunk occupies: its public part and, when it has one, its private part.
inline std::size_t occupiedBytes(const std::uint8_t* c) {
    const std::size_t publicEnd = load<std::uint16_t>(c + chunk::kPublicEnd);
    const std::size_t privateStart = load<std::uint16_t>(c + chunk::kPrivateStart);
    if (privateStart >= kChunkSize) return publicEnd;
    const std::size_t sum = publicEnd + (kChunkSize - privateStart);
    return sum >= 4089 ? kChunkSize : sum;
}

// A chunk holds records when its public end is past the head and its first tracepoint has data.
inline bool holdsRecords(const std::uint8_t* c) {
    return load<std::uint16_t>(c + chunk::kPublicEnd) > chunk::kFirstTracepoint && load<std::uint16_t>(c + 38) != 0;
}

}  // namespace platform::firehose
