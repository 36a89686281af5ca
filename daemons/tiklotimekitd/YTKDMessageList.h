#pragma once
// The sync messages waiting to go to the phone (or, from it, to be applied), oldest first: a
// property-list file of small dictionaries, each payload in its own file under the shared
// payload folder. A new message removes the queued ones it makes obsolete unless coalescing
// is suspended (while a session enumerates the list). Used on the sync controller's queue only.

#include <cstddef>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "daemons/tiklotimekitd/YTKDSyncMessage.h"

namespace tiklotimekitd {

// "<home>/Sync", the folder of one sync device ("Global" for none) and the payload folder,
// device paths, made when asked for.
std::string YTKDSyncDirectory();
std::string YTKDSyncDeviceDirectory(const std::optional<common::Uuid>& device);
std::string YTKDSyncPayloadDirectory();

class YTKDMessageList;

class YTKDMessageListEnumerator {
public:
    explicit YTKDMessageListEnumerator(const YTKDMessageList& list) : list_(list) {}
    // The message at the next index of the live list, none past its end.
    std::optional<YTKDSyncMessage> nextObject();

private:
    const YTKDMessageList& list_;
    std::size_t index_ = 0;
};

class YTKDMessageList {
public:
    // A device path, or none for a list kept in memory (its payloads still go to files).
    explicit YTKDMessageList(std::optional<std::string> persistencePath);

    void enqueueMessage(const YTKDSyncMessage& message);
    bool hasMessages() const { return !dictionaries_.empty(); }
    std::size_t count() const { return dictionaries_.size(); }
    std::optional<YTKDSyncMessage> firstMessage() const;
    void dequeueFirstMessage();
    // `n` must not exceed the count.
    void clearMessageCount(std::size_t n);
    void clearAllMessages() { clearMessageCount(count()); }
    YTKDMessageListEnumerator messageEnumerator() const { return YTKDMessageListEnumerator(*this); }
    void suspendCoalescing() { coalescingSuspended_ = true; }
    // Enqueues every queued message again, in order, with pruning; saves once.
    void resumeCoalescing();

    std::optional<YTKDSyncMessage> messageAtIndex(std::size_t index) const;

private:
    void enqueueMessageDict(common::Dictionary dictionary);
    void pruneMessagesMadeObsoleteBy(const common::Dictionary& added);
    void removePayloadOf(const common::Dictionary& dictionary) const;
    void save() const;

    std::optional<std::string> persistencePath_;
    common::Array dictionaries_;
    bool coalescingSuspended_ = false;
};

// A store's sync state: whether it must be synced again from scratch, and the number of the
// last store change turned into a sync message. Every setter saves the file.
class YTKDStoreStatus {
public:
    explicit YTKDStoreStatus(std::string persistencePath);

    bool needsResetSync() const;
    void setNeedsResetSync(bool needed);
    std::optional<std::int64_t> seqId() const;
    void setSeqId(std::optional<std::int64_t> seqId);

private:
    void save() const;

    std::string persistencePath_;
    common::Dictionary status_;
};

}  // namespace tiklotimekitd
