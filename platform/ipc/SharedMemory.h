#pragma once
// A region of memory shared between processes: a memfd whose size can never shrink (sealed),
// so a peer that maps it cannot be made to fault by the other side truncating it.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::ipc {

// A mapping of a region into this process; unmapped when destroyed.
class MemoryMapping {
public:
    MemoryMapping() = default;
    MemoryMapping(void* data, std::size_t size) : data_(data), size_(size) {}
    MemoryMapping(MemoryMapping&& o) noexcept;
    MemoryMapping& operator=(MemoryMapping&& o) noexcept;
    MemoryMapping(const MemoryMapping&) = delete;
    MemoryMapping& operator=(const MemoryMapping&) = delete;
    ~MemoryMapping();

    std::uint8_t* data() const { return static_cast<std::uint8_t*>(data_); }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> bytes() const { return {data(), size_}; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

class SharedMemory final : public common::Opaque {
public:
    enum class Access { ReadOnly, ReadWrite };

    // A new zero-filled region of `size` bytes.
    static common::Result<std::shared_ptr<const SharedMemory>> create(std::size_t size, const char* name = "shared");
    // Takes a region received from a peer: refuses one that could still shrink or is smaller
    // than `size`.
    static common::Result<std::shared_ptr<const SharedMemory>> adopt(common::UniqueFd fd, std::size_t size);
    static common::Value value(std::shared_ptr<const SharedMemory> memory);

    std::size_t size() const { return size_; }
    common::BorrowedFd borrow() const { return fd_.borrow(); }
    common::Result<MemoryMapping> map(Access access) const;

    std::string_view typeName() const override { return "shared memory"; }
    bool equals(const common::Opaque& other) const override;
    std::size_t hash() const override;
    std::string describe() const override;

    SharedMemory(common::UniqueFd fd, std::size_t size) : fd_(std::move(fd)), size_(size) {}

private:
    common::UniqueFd fd_;
    std::size_t size_;
};

const SharedMemory* sharedMemoryIn(const common::Value& value);

// A memfd holding exactly `bytes`, sealed against every change, for passing data out of line.
common::Result<common::UniqueFd> sealedCopy(std::span<const std::uint8_t> bytes, const char* name);
// Maps a sealed copy read-only after checking it can no longer change and holds `size` bytes.
common::Result<MemoryMapping> mapSealedCopy(common::BorrowedFd fd, std::size_t size);

}  // namespace platform::ipc
