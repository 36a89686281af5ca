#include "daemons/tiklotimekitd/YTKDSyncMessage.h"

#include "common/archive/ArchivedData.h"
#include "common/archive/ArchivedNumber.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ArchivedUuid.h"
#include "common/archive/ClassNames.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/KeyedArchive.h"
#include "common/plist/PropertyList.h"

namespace tiklotimekitd {

namespace {

namespace archive = common::archive;

const archive::ClassRegistration<YTKDSyncMessage> kMessageClass{std::string(YTKDSyncMessage::kArchiveClassName), {"NSObject"}};

const archive::ClassSet& messageClasses() {
    static const archive::ClassSet classes = {std::string(YTKDSyncMessage::kArchiveClassName), std::string(archive::kUuidClassName),
                                              std::string(archive::kDataClassName), std::string(archive::kNumberClassName),
                                              std::string(archive::kStringClassName)};
    return classes;
}

std::string text(const std::optional<std::string>& value) { return value ? *value : "(null)"; }

}  // namespace

YTKDSyncMessage YTKDSyncMessage::messageOfType(std::int64_t type) {
    YTKDSyncMessage message;
    message.messageType = type;
    return message;
}

YTKDSyncMessage YTKDSyncMessage::messageOfType(std::int64_t type, const common::Uuid& faceUUID) {
    YTKDSyncMessage message = messageOfType(type);
    message.faceUUID = faceUUID;
    return message;
}

YTKDSyncMessage YTKDSyncMessage::messageOfType(std::int64_t type, std::string complicationClientID, std::optional<std::int64_t> family) {
    YTKDSyncMessage message = messageOfType(type);
    message.complicationClientID = std::move(complicationClientID);
    message.complicationFamily = family;
    return message;
}

std::string YTKDSyncMessage::objectIdentifier() const {
    switch (static_cast<YTKDSyncMessageType>(messageType)) {
    case YTKDSyncMessageType::AddFace:
    case YTKDSyncMessageType::UpdateFaceConfiguration:
    case YTKDSyncMessageType::UpdateFaceResourceDirectory:
    case YTKDSyncMessageType::RemoveFace:
    case YTKDSyncMessageType::UpgradeFace: return faceUUID ? faceUUID->string() : "(null)";
    case YTKDSyncMessageType::SelectedFace: return "face-selection";
    case YTKDSyncMessageType::FaceOrder: return "face-order";
    case YTKDSyncMessageType::ComplicationSampleData:
    case YTKDSyncMessageType::RemoveComplication: return text(complicationClientID);
    case YTKDSyncMessageType::ComplicationSampleTemplate:
        return text(complicationClientID) + "-" + (complicationFamily ? std::to_string(*complicationFamily) : "(null)");
    case YTKDSyncMessageType::Reset: break;
    }
    return "unknown";
}

platform::companionsync::ChangeType YTKDSyncMessage::changeType() const {
    switch (static_cast<YTKDSyncMessageType>(messageType)) {
    case YTKDSyncMessageType::AddFace: return platform::companionsync::ChangeType::Add;
    case YTKDSyncMessageType::RemoveFace:
    case YTKDSyncMessageType::RemoveComplication: return platform::companionsync::ChangeType::Delete;
    default: return platform::companionsync::ChangeType::Modify;
    }
}

std::string YTKDSyncMessage::description() const {
    return "type=" + std::to_string(messageType) + ", faceUUID=" + (faceUUID ? faceUUID->string() : "(null)") +
           ", complicationClientID=" + text(complicationClientID) +
           ", complicationFamily=" + (complicationFamily ? std::to_string(*complicationFamily) : "(null)");
}

void YTKDSyncMessage::encode(archive::Encoder& encoder) const {
    encoder.encodeInt64("messageType", messageType);
    if (faceUUID) encoder.encodeObject("faceUUID", archive::ArchivedUuid(*faceUUID));
    if (payloadData) encoder.encodeObject("payload", archive::ArchivedData(*payloadData));
    encoder.encodeObject("progress", archive::ArchivedNumber(common::Value(progress)));
    if (complicationClientID) encoder.encodeString("complicationClientID", *complicationClientID);
    if (complicationFamily) encoder.encodeObject("complicationFamily", archive::ArchivedNumber(common::Value::int64(*complicationFamily)));
}

common::Result<void> YTKDSyncMessage::decode(archive::Decoder& decoder) {
    TRY_ASSIGN(messageType, decoder.decodeInt64("messageType"));
    TRY_ASSIGN(auto uuid, decoder.decodeObjectOf<archive::ArchivedUuid>("faceUUID", {std::string(archive::kUuidClassName)}));
    if (uuid) faceUUID = uuid->uuid();
    TRY_ASSIGN(auto payload, decoder.decodeObjectOf<archive::ArchivedData>("payload", {std::string(archive::kDataClassName)}));
    if (payload) payloadData = payload->bytes();
    TRY_ASSIGN(auto fraction, decoder.decodeObjectOf<archive::ArchivedNumber>("progress", {std::string(archive::kNumberClassName)}));
    progress = fraction ? fraction->value().asDouble().value_or(0) : 0;
    TRY_ASSIGN(complicationClientID, decoder.decodeString("complicationClientID"));
    TRY_ASSIGN(auto family, decoder.decodeObjectOf<archive::ArchivedNumber>("complicationFamily", {std::string(archive::kNumberClassName)}));
    if (family) {
        auto number = family->value().asInt64();
        if (!number) return common::fail(decoder.corrupt("complicationFamily is no integer"));
        complicationFamily = *number;
    }
    return {};
}

common::Result<common::Bytes> YTKDSyncMessage::archivedData() const {
    TRY_ASSIGN(common::Value archived, archive::archive(*this));
    return common::plist::writeBinary(archived);
}

common::Result<YTKDSyncMessage> YTKDSyncMessage::fromArchivedData(std::span<const std::uint8_t> data) {
    TRY_ASSIGN(common::Value archived, common::plist::read(data));
    TRY_ASSIGN(auto message, archive::unarchive<YTKDSyncMessage>(archived, messageClasses()));
    return *message;
}

}  // namespace tiklotimekitd
