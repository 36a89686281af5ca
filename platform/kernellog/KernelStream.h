#pragma once
// The kernel's live log stream device, "/dev/oslog_stream": while a reader has it open, the
// kernel hands it each of its tracepoints as one record, one record per read (at most
// kStreamRecordMax bytes): a 64-bit time stamp, then the tracepoint head (the firehose layout:
// 64-bit id at byte 8, its low byte the namespace and the next the type, the upper 32 bits
// the code; thread id at 16; 16-bit data length at 30), then the data from byte 32. An id of
// all one bits is a loss record (data: a 32-bit count of entries the reader lost). Namespace 5
// type 3 is an image record: code 1 a load (data: UUID, 32-bit size at 16, 16-bit value at
// 20, 64-bit load address at 24), code 2 an unload (64-bit load address at data byte 16).
// A log record's data is the firehose log form: a 32-bit caller offset, then
// "subsystem\0category\0message".
//
// The device node is a packet socket at its device path; the kernel's side (the kernel
// stand-in, or a test) makes it and writes the records.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::kernellog {

inline constexpr const char* kStreamDevicePath = "/dev/oslog_stream";
inline constexpr std::size_t kStreamRecordMax = 4096, kStreamRecordHead = 32;
inline constexpr std::uint64_t kStreamLossId = ~0ull;
inline constexpr std::uint8_t kStreamImageType = 3;
inline constexpr std::uint32_t kStreamImageLoad = 1, kStreamImageUnload = 2;

// The kernel's side.
class KernelStreamDevice {
public:
    static common::Result<std::unique_ptr<KernelStreamDevice>> create();
    ~KernelStreamDevice();
    // Readers that have the device open now.
    std::size_t readers() const;
    // Hands a record to every reader; a reader whose queue is full loses it.
    void write(std::span<const std::uint8_t> record);

    static common::Bytes logRecord(std::uint64_t timestamp, std::uint8_t level, std::uint64_t threadId, std::uint32_t callerOffset,
                                   std::string_view subsystem, std::string_view category, std::string_view message);
    static common::Bytes imageLoadRecord(std::uint64_t timestamp, const common::Uuid& uuid, std::uint32_t size, std::uint64_t address);
    static common::Bytes imageUnloadRecord(std::uint64_t timestamp, std::uint64_t address);
    static common::Bytes lossRecord(std::uint64_t timestamp, std::uint32_t count);

    struct State;
    explicit KernelStreamDevice(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

// The reader's side: the device opened non-blocking, and one record read: its size, 0 when
// the kernel's side closed the device, none when no record waits.
common::Result<common::UniqueFd> openKernelStream();
common::Result<std::optional<std::size_t>> readKernelStreamRecord(common::BorrowedFd stream, std::span<std::uint8_t> into);

// The kernel's UUID ("kern.uuid"): made from the running kernel's release and version.
std::optional<common::Uuid> kernelUuid();

}  // namespace platform::kernellog
