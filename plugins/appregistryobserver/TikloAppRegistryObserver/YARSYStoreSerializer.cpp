/*
 * Wraps a change's record in an envelope for the wire and unwraps it again, going by the change's
 * dynamic type on the way out and by the field that is set on the way in. A deletion marker
 * matches neither cast and gives no bytes; an envelope holding both records yields the app.
 */
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSYStoreSerializer.h"

namespace yar {

std::optional<common::Bytes> YARSYStoreSerializer::dataWithSYObject(const platform::companionsync::SyncChange& object) const {
    YARPBProtoBuffMessage envelope;
    if (const auto* app = dynamic_cast<const YARApplicationWrapperChange*>(&object)) envelope.setApplicationWrapper(app->wrapper());
    else if (const auto* metadata = dynamic_cast<const YARWorkspaceMetadataChange*>(&object))
        envelope.setWorkspaceMetadata(metadata->metadata());
    else return std::nullopt;
    return envelope.data();
}

std::shared_ptr<platform::companionsync::SyncChange> YARSYStoreSerializer::SYObjectWithData(const common::Bytes& data) const {
    auto envelope = YARPBProtoBuffMessage::fromData(data);
    if (!envelope) return nullptr;
    if (envelope->applicationWrapper()) return std::make_shared<YARApplicationWrapperChange>(envelope->applicationWrapper());
    if (envelope->workspaceMetadata()) return std::make_shared<YARWorkspaceMetadataChange>(envelope->workspaceMetadata());
    return nullptr;
}

}  // namespace yar
