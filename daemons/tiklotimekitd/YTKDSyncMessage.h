#pragma once
// One change of a face collection or of the complication store, as it travels to and from the
// phone: what changed (a face, the order, the selection, a complication client) and its content
// as an opaque payload. Its wire form is a keyed archive whose root object is the message.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/archive/Archivable.h"
#include "common/value/Value.h"
#include "platform/companionsync/SyncTypes.h"

namespace tiklotimekitd {

enum class YTKDSyncMessageType : std::int64_t {
    Reset = -1,
    AddFace = 0,
    UpdateFaceConfiguration = 1,
    UpdateFaceResourceDirectory = 2,
    RemoveFace = 3,
    SelectedFace = 4,
    FaceOrder = 5,
    ComplicationSampleData = 6,
    RemoveComplication = 7,
    ComplicationSampleTemplate = 8,
    UpgradeFace = 9,
};

class YTKDSyncMessage final : public common::archive::Archivable, public platform::companionsync::SyncChange {
public:
    static constexpr std::string_view kArchiveClassName = "YTKDSyncMessage";

    YTKDSyncMessage() = default;
    static YTKDSyncMessage messageOfType(std::int64_t type);
    static YTKDSyncMessage messageOfType(std::int64_t type, const common::Uuid& faceUUID);
    static YTKDSyncMessage messageOfType(std::int64_t type, std::string complicationClientID, std::optional<std::int64_t> family);

    std::int64_t messageType = 0;
    std::optional<common::Uuid> faceUUID;
    std::optional<common::Bytes> payloadData;
    double progress = 0;
    std::optional<std::string> complicationClientID;
    std::optional<std::int64_t> complicationFamily;

    // What the sync framework reads of every change (it keeps no sequencer).
    std::string objectIdentifier() const override;
    platform::companionsync::ChangeType changeType() const override;

    std::string description() const;

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

    // The wire form: the keyed archive as a binary property list, and back (secure: only the
    // message's own classes decode).
    common::Result<common::Bytes> archivedData() const;
    static common::Result<YTKDSyncMessage> fromArchivedData(std::span<const std::uint8_t> data);
};

}  // namespace tiklotimekitd
