/*
 * Stamps batches of changes with ordered anchors, answers queries over them and drops what has
 * been acknowledged. Batches are appended asynchronously on a serial queue, while queries and
 * trims assert that they already run there, so the two fields need no lock. startAnchor_ and
 * entries_ change together: the start is the oldest position a query may begin from, and the
 * entries continue from it. The searches take the first match, so they rely on callers adding
 * sequence numbers that do not go down within one history.
 */
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARWorkspaceChangeLog.h"

#include <algorithm>
#include <cstdio>

namespace yar {

namespace {
std::string identity(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}
}  // namespace

int YARWorkspaceChangeLogAnchor::compare(const YARWorkspaceChangeLogAnchor& other) const {
    if (sequenceNumber_ != other.sequenceNumber_) return sequenceNumber_ < other.sequenceNumber_ ? -1 : 1;
    if (subSequenceNumber_ != other.subSequenceNumber_) return subSequenceNumber_ < other.subSequenceNumber_ ? -1 : 1;
    return 0;
}

std::string YARWorkspaceChangeLogAnchor::description() const {
    return "<YARWorkspaceChangeLogAnchor: " + identity(this) + "; UUID=" + uuid_.string() +
           "; sequenceNumber=" + std::to_string(sequenceNumber_) + "; subSequenceNumber=" + std::to_string(subSequenceNumber_) + ">";
}

std::string YARWorkspaceChangeLogEntry::description() const {
    return "<YARWorkspaceChangeLogEntry: " + identity(this) + "; changeCount=" + std::to_string(changes.size()) +
           "; anchor=" + anchor.description() + ">";
}

YARWorkspaceChangeLog::YARWorkspaceChangeLog(YARWorkspaceChangeLogAnchor anchor) : startAnchor_(anchor) {}

void YARWorkspaceChangeLog::performClientWorkWithBlock(const std::function<void()>& block) const {
    queue_.sync([&] { block(); });
}

void YARWorkspaceChangeLog::addChanges(Changes changes, common::Uuid uuid, std::uint32_t sequenceNumber) {
    // The anchor is worked out on the queue rather than in the caller, so two batches added in
    // quick succession each see the one before.
    queue_.async([this, changes = std::move(changes), uuid, sequenceNumber]() mutable {
        const YARWorkspaceChangeLogAnchor last = lastAnchor();
        const bool sameHistory = uuid == last.UUID();
        // With the newest anchor at 11.0, another batch at 11 becomes 11.1 and one at 12 becomes
        // 12.0. In an empty log the start counts as the newest, so a start of 10.0 makes a batch
        // at 10 into 10.1.
        const std::uint64_t sub = sameHistory && sequenceNumber == last.sequenceNumber() ? last.subSequenceNumber() + 1 : 0;
        YARWorkspaceChangeLogAnchor anchor(uuid, sequenceNumber, sub);
        entries_.push_back({std::move(changes), anchor});
        if (!sameHistory) {
            // A rebuilt history: nothing older means anything now.
            entries_.clear();
            // The batch that brought the new UUID is cleared too; only its anchor survives, as the
            // start. Anchors from the old history then get a truncated answer.
            startAnchor_ = anchor;
        }
    });
}

YARWorkspaceChangeLogResult YARWorkspaceChangeLog::changesSinceAnchor(const YARWorkspaceChangeLogAnchor& anchor) const {
    checker_.assertCurrent();
    // The newest anchor is returned even with a truncated answer, so the asker learns the current
    // position.
    YARWorkspaceChangeLogResult result{std::nullopt, lastAnchor(), true};
    if (startAnchor_.isComparableToAnchor(anchor) && startAnchor_.compare(anchor) <= 0) {
        // An entry whose anchor equals the given one is included. With entries 11.0, 11.1 and
        // 12.0, asking from 11.1 gives the last two, and asking from 13.0 gives an empty list that
        // is not truncated.
        auto first = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const YARWorkspaceChangeLogEntry& entry) { return anchor.compare(entry.anchor) <= 0; });
        Changes changes;
        for (auto entry = first; entry != entries_.end(); ++entry)
            changes.insert(changes.end(), entry->changes.begin(), entry->changes.end());
        result.changes = std::move(changes);
        result.truncated = false;
    }
    return result;
}

void YARWorkspaceChangeLog::clearChangesUpToAnchor(const YARWorkspaceChangeLogAnchor& anchor) {
    checker_.assertCurrent();
    if (!anchor.isComparableToAnchor(startAnchor_) || anchor.compare(startAnchor_) <= 0 || entries_.empty()) return;
    auto newer = std::find_if(entries_.begin(), entries_.end(),
                              [&](const YARWorkspaceChangeLogEntry& entry) { return entry.anchor.compare(anchor) > 0; });
    if (newer == entries_.end()) {
        // The start stops at the newest recorded entry, not at the anchor passed in: trimming to
        // 20 with a newest entry of 13 leaves the start at 13.
        startAnchor_ = lastAnchor();
        entries_.clear();
        return;
    }
    // The anchor lies after the start but before the first entry, so nothing is dropped, and
    // std::prev below would have no element to step back to.
    if (newer == entries_.begin()) return;
    // Entries 11, 12 and 13 trimmed to 12 leave 13, with the start at 12.
    startAnchor_ = std::prev(newer)->anchor;
    entries_.erase(entries_.begin(), newer);
}

void YARWorkspaceChangeLog::clearAllChanges() {
    checker_.assertCurrent();
    // This must come before the clear, because lastAnchor() falls back to the old start once the
    // list is empty.
    startAnchor_ = lastAnchor();
    entries_.clear();
}

YARWorkspaceChangeLogAnchor YARWorkspaceChangeLog::lastAnchor() const {
    return entries_.empty() ? startAnchor_ : entries_.back().anchor;
}

const YARWorkspaceChangeLogAnchor& YARWorkspaceChangeLog::startAnchor() const { return startAnchor_; }

std::size_t YARWorkspaceChangeLog::entryCount() const { return entries_.size(); }

}  // namespace yar
