#pragma once
// The records' roles as companion-sync changes, and the serializer that turns them into
// envelopes (YARPBProtoBuffMessage) and back.

#include <memory>
#include <optional>
#include <string>

#include "platform/companionsync/SyncTypes.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARMessages.msg.h"

namespace yar {

// An app's record as a change: sync identifier and object identifier are its syncId.
class YARApplicationWrapperChange final : public platform::companionsync::SyncChange {
public:
    explicit YARApplicationWrapperChange(std::shared_ptr<YARPBApplicationWrapper> wrapper) : wrapper_(std::move(wrapper)) {}
    const std::shared_ptr<YARPBApplicationWrapper>& wrapper() const { return wrapper_; }
    std::string syncId() const { return wrapper_->syncId().value_or(""); }
    std::string objectIdentifier() const override { return syncId(); }
    platform::companionsync::ChangeType changeType() const override { return platform::companionsync::ChangeType::Add; }

private:
    std::shared_ptr<YARPBApplicationWrapper> wrapper_;
};

// The session's closing record: its identifiers are the decimal text of its sequence number.
class YARWorkspaceMetadataChange final : public platform::companionsync::SyncChange {
public:
    explicit YARWorkspaceMetadataChange(std::shared_ptr<YARPBWorkspaceMetadata> metadata) : metadata_(std::move(metadata)) {}
    const std::shared_ptr<YARPBWorkspaceMetadata>& metadata() const { return metadata_; }
    std::string syncId() const { return std::to_string(metadata_->sequenceNumber()); }
    std::string objectIdentifier() const override { return syncId(); }
    platform::companionsync::ChangeType changeType() const override { return platform::companionsync::ChangeType::Add; }

private:
    std::shared_ptr<YARPBWorkspaceMetadata> metadata_;
};

class YARSYStoreSerializer final : public platform::companionsync::SyncSerializer {
public:
    // An envelope holding the app record or the metadata; nothing for any other object.
    std::optional<common::Bytes> dataWithSYObject(const platform::companionsync::SyncChange& object) const;
    // The envelope's app record, else its metadata, else nothing.
    std::shared_ptr<platform::companionsync::SyncChange> SYObjectWithData(const common::Bytes& data) const;

    std::optional<common::Bytes> dataFromChange(const platform::companionsync::SyncChange& change) override {
        return dataWithSYObject(change);
    }
    std::shared_ptr<platform::companionsync::SyncChange> changeFromData(const common::Bytes& data,
                                                                        platform::companionsync::ChangeType) override {
        return SYObjectWithData(data);
    }
    std::shared_ptr<platform::companionsync::SyncChange> changeFromDataOfProtocolVersion(
        const common::Bytes& data, std::int64_t, platform::companionsync::ChangeType type) override {
        return changeFromData(data, type);
    }
    std::shared_ptr<platform::companionsync::SyncChange> decodeChangeData(const common::Bytes& data, std::int64_t protocolVersion,
                                                                          platform::companionsync::ChangeType type) {
        return changeFromDataOfProtocolVersion(data, protocolVersion, type);
    }
};

}  // namespace yar
