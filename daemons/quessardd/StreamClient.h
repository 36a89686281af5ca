#pragma once
// A subscriber of the live stream: a diagnostic client's connection or a host relay, what it
// asked to see, and how far it is behind.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

namespace quessardd {

struct RelayConnection;

// Stream flags.
inline constexpr std::uint32_t kFlagDebug = 0x20;  // debug and info entries
inline constexpr std::uint32_t kFlagInfo = 0x100;  // info entries
// Namespace mask bits (0 admits every namespace).
inline constexpr std::uint32_t kTypeActivity = 1 << 0, kTypeTrace = 1 << 1, kTypeLog = 1 << 2, kTypeSignpost = 1 << 3;
// Entries per acknowledged batch.
inline constexpr std::uint64_t kBatchSize = 128;

// What a subscriber's filter names; only a filter of pids alone restricts delivery here, the
// rest is for the senders (the posted filter).
struct StreamFilter {
    std::set<std::int64_t> pids;
    std::set<std::string> processes, subsystems, categories;
    bool passes(pid_t sender) const;
    // As the subscriber sent it, less what was dropped.
    common::Dictionary dictionary() const;
};
// None when nothing of the right kind is left in it.
std::optional<StreamFilter> parseStreamFilter(const common::Value& filter);

struct StreamClient {
    enum class Kind { Connection = 1, Relay = 2 };
    Kind kind = Kind::Connection;
    std::uint32_t flags = 0;
    std::uint32_t types = 0;
    std::optional<std::string> simulatorDevice;
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
    bool dropNotified = false;
    std::atomic<std::uint32_t> batchesInFlight{0};
    pid_t pid = 0;
    std::string name;  // the process's name, or the relay's client name
    std::optional<StreamFilter> filter;
    platform::ipc::Connection connection;   // kind 1
    // Kind 1: where its entries are written, in order. A send waits while the subscriber's
    // socket is full; this queue waits instead of the fan-out.
    platform::Queue sendQueue = platform::Queue::serial("com.tamsor.quessardd.subscriber");
    std::shared_ptr<RelayConnection> relay;  // kind 2
};

// The system mode a client's flags ask for: 11 with debug entries, 9 with info entries, else 8.
std::uint32_t modeOf(std::uint32_t flags);

}  // namespace quessardd
