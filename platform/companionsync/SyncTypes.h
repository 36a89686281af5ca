#pragma once
// What sessions carry: changes, their serializer, and the framework's errors.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Error.h"
#include "common/value/Value.h"

namespace platform::companionsync {

inline constexpr std::string_view kErrorDomain = "SYErrorDomain";

enum class SyncError : std::int64_t {
    NotPaired = 1002,           // no paired device to sync with
    LinkUnavailable = 1003,     // the link would not take a message
    MalformedMessage = 1004,    // the peer sent something this library cannot read
    NotResumed = 1005,          // the service was not resumed
    SessionRefused = 2006,      // the peer's delegate declined the session
    SessionTimedOut = 2007,     // fullSessionTimeout passed
    SessionCancelled = 2008,    // cancelled by either side
    ApplyFailed = 2011,         // the receiver could not apply a batch or reset its store
    MessageTimedOut = 2015,     // no answer within perMessageTimeout
    ChangesUnavailable = 2016,  // the sender's delegate failed to enqueue
    Collision = 2023,           // both sides started a session at once, or one was running
};

common::Error syncError(SyncError code, std::string description);

enum class ChangeType : std::int64_t { Add = 1, Modify = 2, Delete = 3 };

// One change of a data store; the serializer turns it into bytes and back.
class SyncChange {
public:
    virtual ~SyncChange() = default;
    virtual std::string objectIdentifier() const = 0;
    // None when the store keeps no order of its own.
    virtual std::optional<std::string> sequencer() const { return std::nullopt; }
    virtual ChangeType changeType() const = 0;
};

// A deletion that carries only the object's identifier (SYDeletedObject). A serializer that
// writes no bytes for it leaves it to the framework, which carries the identifier itself and
// hands the receiver a DeletedObject.
class DeletedObject final : public SyncChange {
public:
    explicit DeletedObject(std::string syncId) : syncId_(std::move(syncId)) {}
    std::string objectIdentifier() const override { return syncId_; }
    ChangeType changeType() const override { return ChangeType::Delete; }

private:
    std::string syncId_;
};

// Received bytes the serializer could not turn into a change: handed to the apply callback in
// its place so the delegate sees where the batch broke.
class UndecodedChange final : public SyncChange {
public:
    UndecodedChange(common::Bytes data, ChangeType type) : data_(std::move(data)), type_(type) {}
    const common::Bytes& data() const { return data_; }
    std::string objectIdentifier() const override { return {}; }
    ChangeType changeType() const override { return type_; }

private:
    common::Bytes data_;
    ChangeType type_;
};

class SyncSerializer {
public:
    virtual ~SyncSerializer() = default;
    // None when the change cannot be written; the enqueue then refuses it.
    virtual std::optional<common::Bytes> dataFromChange(const SyncChange& change) = 0;
    // None when the bytes are no change of this store.
    virtual std::shared_ptr<SyncChange> changeFromData(const common::Bytes& data, ChangeType type) = 0;
    // The backward-compatible pair: the forms a peer of an older protocol version writes and
    // reads, used whenever the session's peer speaks one. By default the current forms.
    virtual std::optional<common::Bytes> dataFromChangeForProtocolVersion(const SyncChange& change, std::int64_t /*peerVersion*/) {
        return dataFromChange(change);
    }
    virtual std::shared_ptr<SyncChange> changeFromDataOfProtocolVersion(const common::Bytes& data, std::int64_t /*peerVersion*/, ChangeType type) {
        return changeFromData(data, type);
    }
};

}  // namespace platform::companionsync
