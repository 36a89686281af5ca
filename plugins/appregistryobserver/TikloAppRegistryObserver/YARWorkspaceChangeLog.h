#pragma once
// The in-memory log of the changes recorded since the phone's last acknowledged position in the
// app registry's history. Each batch is stamped with an anchor (knowledge UUID, sequence number,
// sub-sequence number); a query from an anchor answers every later change, or says it cannot
// (another history, or changes already trimmed away). Nothing of it is written to disk.

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/companionsync/SyncTypes.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"

namespace yar {

using Change = std::shared_ptr<platform::companionsync::SyncChange>;
using Changes = std::vector<Change>;

// A position in the registry's change history. Immutable.
class YARWorkspaceChangeLogAnchor {
public:
    YARWorkspaceChangeLogAnchor(common::Uuid uuid, std::uint32_t sequenceNumber, std::uint64_t subSequenceNumber = 0)
        : uuid_(uuid), sequenceNumber_(sequenceNumber), subSequenceNumber_(subSequenceNumber) {}

    const common::Uuid& UUID() const { return uuid_; }
    std::uint32_t sequenceNumber() const { return sequenceNumber_; }
    std::uint64_t subSequenceNumber() const { return subSequenceNumber_; }

    bool isComparableToAnchor(const YARWorkspaceChangeLogAnchor& other) const { return uuid_ == other.uuid_; }
    // -1, 0 or +1 by sequence number, then sub-sequence number; the UUID plays no part.
    int compare(const YARWorkspaceChangeLogAnchor& other) const;
    std::string description() const;
    friend bool operator==(const YARWorkspaceChangeLogAnchor&, const YARWorkspaceChangeLogAnchor&) = default;

private:
    common::Uuid uuid_;
    std::uint32_t sequenceNumber_;
    std::uint64_t subSequenceNumber_;
};

struct YARWorkspaceChangeLogEntry {
    Changes changes;
    YARWorkspaceChangeLogAnchor anchor;
    std::string description() const;
};

struct YARWorkspaceChangeLogResult {
    std::optional<Changes> changes;  // absent when truncated
    YARWorkspaceChangeLogAnchor anchor;
    bool truncated = false;
    bool isTruncated() const { return truncated; }
};

class YARWorkspaceChangeLog {
public:
    explicit YARWorkspaceChangeLog(YARWorkspaceChangeLogAnchor anchor);

    // Runs `block` on the log's queue and returns once it ran; never from the log's queue.
    void performClientWorkWithBlock(const std::function<void()>& block) const;
    // Records a batch, asynchronously, in call order; from any thread.
    void addChanges(Changes changes, common::Uuid uuid, std::uint32_t sequenceNumber);

    // On the log's queue only.
    YARWorkspaceChangeLogResult changesSinceAnchor(const YARWorkspaceChangeLogAnchor& anchor) const;
    void clearChangesUpToAnchor(const YARWorkspaceChangeLogAnchor& anchor);
    void clearAllChanges();
    YARWorkspaceChangeLogAnchor lastAnchor() const;
    const YARWorkspaceChangeLogAnchor& startAnchor() const;
    std::size_t entryCount() const;

private:
    platform::Queue queue_ = platform::Queue::serial("YARWorkspaceChangeLog");
    platform::QueueChecker checker_{queue_};
    YARWorkspaceChangeLogAnchor startAnchor_;
    std::vector<YARWorkspaceChangeLogEntry> entries_;
};

}  // namespace yar
