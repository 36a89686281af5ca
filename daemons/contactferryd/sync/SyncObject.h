#pragma once
// The change objects of the contacts sync: what a sending session hands the framework (each
// serializes itself into a change envelope), the base of the sync objects with the process-wide
// packet numbers, the change serializer, and the container a received change arrives in (which
// checks the packet numbers the sender gave).

#include <cstdint>
#include <memory>
#include <optional>

#include "common/value/Value.h"
#include "libs/messages/contactferry/ContactFerryEnvelope.msg.h"
#include "platform/companionsync/SyncTypes.h"

namespace contactferryd {

namespace sync = platform::companionsync;

// The change types; 0 until set.
enum class ChangeKind : std::int32_t { Unset = 0, Add = 1, Modify = 2, Delete = 3 };

// A change that writes itself as an envelope's bytes, for the session's options.
class ABSSerializable {
public:
    virtual ~ABSSerializable() = default;
    virtual std::optional<common::Bytes> createProtobufWithOptions(const common::Dictionary& options) const = 0;
};

class ABSDiffableObject : public sync::SyncChange, public ABSSerializable {
public:
    virtual bool matches(const ABSDiffableObject& other) const = 0;
    virtual ChangeKind changeKind() const = 0;
    virtual void setChangeType(ChangeKind kind) = 0;
    sync::ChangeType changeType() const override { return static_cast<sync::ChangeType>(changeKind()); }
};

// The base of the sync objects (contacts, favourites, validation).
class ABSSyncObject : public ABSDiffableObject {
public:
    std::optional<common::Bytes> createProtobufWithOptions(const common::Dictionary&) const override { return std::nullopt; }
    std::string objectIdentifier() const override { return {}; }
    bool matches(const ABSDiffableObject&) const override { return false; }
    ChangeKind changeKind() const override { return changeKind_; }
    void setChangeType(ChangeKind kind) override { changeKind_ = kind; }

    // The next packet number: the first of the process random with bit 31 set (the receiver
    // takes it as a new start), then counting up within 31 bits, wrapping to 0.
    static std::int32_t sequenceNumber();
    // Gives back the number of a change the framework refused: the next envelope reuses it, the
    // process's first one with bit 31 still set.
    static void oops();
    // Tests: the counter as if nothing was sent yet, or at `value`.
    static void setSequenceForTesting(std::uint32_t value);

private:
    ChangeKind changeKind_ = ChangeKind::Unset;
};

// Fills an envelope's transport fields (the next packet number, the time of sending) and logs
// "S_PKT_NUM: %04x_%04x"; `prefix` goes before it in the same line.
common::Bytes sealEnvelope(contactferry::ABSPBSyncObject& envelope, std::string_view prefix = {});

// A received change: its envelope (none when the bytes did not parse) and change type.
class ABSSyContainer final : public sync::SyncChange {
public:
    // Parses the envelope and checks its packet number against the last one received.
    ABSSyContainer(std::span<const std::uint8_t> data, ChangeKind kind);
    const std::shared_ptr<contactferry::ABSPBSyncObject>& pbObject() const { return pbObject_; }
    ChangeKind changeKind() const { return kind_; }
    void setChangeType(ChangeKind kind) { kind_ = kind; }
    std::string objectIdentifier() const override { return {}; }
    sync::ChangeType changeType() const override { return static_cast<sync::ChangeType>(kind_); }

    // Tests: forget the last number received.
    static void resetReceivedForTesting();

private:
    std::shared_ptr<contactferry::ABSPBSyncObject> pbObject_;
    ChangeKind kind_;
};

// The framework's change serializer: a change writes itself with the session's options; bytes
// become a container. Every protocol version uses the same forms.
class ABSSerializer final : public sync::SyncSerializer {
public:
    explicit ABSSerializer(common::Dictionary options = {}) : options_(std::move(options)) {}
    const common::Dictionary& options() const { return options_; }

    std::optional<common::Bytes> dataFromChange(const sync::SyncChange& change) override;
    std::shared_ptr<sync::SyncChange> changeFromData(const common::Bytes& data, sync::ChangeType type) override;
    // Received from an older peer: a container of type modify, whatever the type given.
    std::shared_ptr<sync::SyncChange> changeFromDataOfProtocolVersion(const common::Bytes& data, std::int64_t version,
                                                                      sync::ChangeType type) override;

private:
    const common::Dictionary options_;
};

// Seconds since 1 January 2001 now.
double referenceDateNow();

}  // namespace contactferryd
