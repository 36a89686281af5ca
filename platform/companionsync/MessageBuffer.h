#pragma once
// A service's buffers on disk: the messages the link would not take, kept until it takes
// messages again. Two files, "<service>.high" for messages of urgent sessions and ".low" for
// the rest; each record carries a sequence number, so the messages leave in the order they were
// written across both files. Each file is bounded (kMaxBufferBytes of messages); a message
// that does not fit is not kept. Every change rewrites its file atomically.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "common/core/Result.h"
#include "common/fs/Protection.h"

namespace platform::companionsync {

inline constexpr std::size_t kMaxBufferBytes = std::size_t(8) << 20;

class MessageBuffer {
public:
    // Loads what an earlier process left in "<hostFolder>/<service>.low" and ".high", making
    // the files when missing (and giving both the protection class, when one is asked for).
    MessageBuffer(const std::filesystem::path& hostFolder, const std::string& service,
                  std::optional<common::fs::ProtectionClass> protection);

    bool empty() const { return files_[0].records.empty() && files_[1].records.empty(); }
    std::size_t size() const { return files_[0].records.size() + files_[1].records.size(); }
    // Appends a message; fails, keeping nothing, when its file would pass the bound or cannot
    // be written.
    common::Result<void> append(const common::Bytes& message, bool urgent);
    // Hands the messages to `send` oldest first until it answers false; what it took leaves the
    // files.
    void drain(const std::function<bool(const common::Bytes&)>& send);
    // Drops the messages `drop` names (written by a process whose sessions are gone).
    void dropIf(const std::function<bool(const common::Bytes&)>& drop);

private:
    struct Record {
        std::uint64_t sequence;
        common::Bytes message;
    };
    struct File {
        std::filesystem::path host;
        std::deque<Record> records;
        std::size_t bytes = 0;
    };
    common::Result<void> write(const File& file) const;
    void load(File& file);

    File files_[2];  // low, high
    std::optional<common::fs::ProtectionClass> protection_;
    std::uint64_t next_ = 0;
};

}  // namespace platform::companionsync
