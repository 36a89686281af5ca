#pragma once
// A file descriptor carried inside a message value. The value owns the descriptor; sending
// the message passes a kernel copy to the peer, so the sender keeps its own.

#include <cstdint>
#include <memory>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::ipc {

class FileDescriptor final : public common::Opaque {
public:
    explicit FileDescriptor(common::UniqueFd fd) : fd_(std::move(fd)) {}
    // A message value holding `fd`.
    static common::Value value(common::UniqueFd fd);

    common::BorrowedFd borrow() const { return fd_.borrow(); }
    // A descriptor of one's own (close-on-exec) for the same open file.
    common::Result<common::UniqueFd> duplicate() const;

    std::string_view typeName() const override { return "descriptor"; }
    // Two descriptors are equal when they name the same file.
    bool equals(const common::Opaque& other) const override;
    std::size_t hash() const override;
    std::string describe() const override;

private:
    common::UniqueFd fd_;
};

// The descriptor inside `value`, when it holds one.
const FileDescriptor* fileDescriptorIn(const common::Value& value);

// The inode of the file `fd` names, 0 when it cannot be read: what tells two handles of one
// socket or file apart from two of different ones.
std::uint64_t inodeOf(common::BorrowedFd fd);

}  // namespace platform::ipc
