#pragma once
// The reverse proxy's utilities: command dictionaries, 32-bit integers in dictionaries, waiting
// for a descriptor, and the entitlements of a socket's peer.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "common/core/Fd.h"
#include "common/value/Value.h"

namespace oberin {

// {"Command": command, key: value, ...}; a null value stops the list there (logged).
common::Value createCommandDictionaryWithArgs(const std::string& command,
                                              std::initializer_list<std::pair<const char*, const common::Value*>> pairs);
void dictionarySetInt(common::Value& dictionary, const std::string& key, std::int32_t value);
// True only when the key holds a number, read as a 32-bit integer.
bool dictionaryGetInt(const common::Value& dictionary, const std::string& key, std::int32_t* value);
// Whether `descriptor` became readable within `timeoutNanos`.
bool WaitSocket(common::BorrowedFd descriptor, std::int64_t timeoutNanos);
// The entitlements of the process at the other end of a local socket, after the configured
// listener delay ("ClientListenerDelay", milliseconds, default 1000); none without any.
std::optional<common::Dictionary> copyEntitlementsForSocketPeer(common::BorrowedFd descriptor);

}  // namespace oberin
