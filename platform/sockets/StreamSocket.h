#pragma once
// Calls on a connected byte-stream socket, for code that frames its own records over one:
// sends and receives of what the kernel takes or has, the blocking flag, a send deadline and
// shutdown. Failures are errors of the POSIX domain with the device's numbers; a send never
// raises SIGPIPE.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/dispatch/DispatchTime.h"

namespace platform::sockets {

enum class Wait { Block, DontWait };

// Bytes sent (0 is possible only for an empty span). With DontWait, a socket without room fails
// with the device's EAGAIN.
common::Result<std::size_t> send(common::BorrowedFd socket, std::span<const std::uint8_t> bytes, Wait wait = Wait::Block);
// Bytes received; 0 when the peer closed. With DontWait, nothing waiting fails with the
// device's EAGAIN (common::device_errno::kAgain).
common::Result<std::size_t> receive(common::BorrowedFd socket, std::span<std::uint8_t> into, Wait wait);
common::Result<int> statusFlags(common::BorrowedFd socket);
common::Result<void> setStatusFlags(common::BorrowedFd socket, int flags);
bool isNonBlockingFlag(int flags);
int withoutNonBlocking(int flags);
// A blocking send that cannot finish within `timeout` fails with the device's EAGAIN.
common::Result<void> setSendTimeout(common::BorrowedFd socket, Duration timeout);
common::Result<void> shutdownBoth(common::BorrowedFd socket);

}  // namespace platform::sockets
