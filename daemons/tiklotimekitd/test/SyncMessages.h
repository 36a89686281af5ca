/*
 * Builds the bytes a phone would send and reads the types of those it received. Each builder makes
 * a message of one type, attaches its payload through withPayload and serialises it with archived;
 * the results suit Phone::toSend, and typesOf takes the list in PhoneState::received.
 */
#pragma once
// The phone's side of sync messages in tests: messages as the phone sends them (archived,
// with their payloads) and the types of what it received.

#include <gtest/gtest.h>

#include <vector>

#include "daemons/tiklotimekitd/YTKDSyncMessage.h"
#include "daemons/tiklotimekitd/YTKDSyncPayloads.h"

namespace tiklotimekitd::testing {

inline common::Bytes archived(YTKDSyncMessage message) {
    auto data = message.archivedData();
    EXPECT_TRUE(data);
    // A failed archive marks the test as failed but still returns, with empty bytes, because
    // gtest's fatal ASSERT macros can't be used in a function that returns a value.
    return data ? *data : common::Bytes();
}

inline YTKDSyncMessage withPayload(YTKDSyncMessage message, std::optional<common::Bytes> payload) {
    message.payloadData = std::move(payload);
    return message;
}

inline common::Bytes addFaceMessage(const common::Uuid& uuid, const platform::clockface::Face& face) {
    return archived(withPayload(YTKDSyncMessage::messageOfType(0, uuid), YTKDArchiveDataForFace(face)));
}
inline common::Bytes orderMessage(const std::vector<common::Uuid>& uuids) {
    return archived(withPayload(YTKDSyncMessage::messageOfType(static_cast<std::int64_t>(YTKDSyncMessageType::FaceOrder)),
                                YTKDJSONDataForUUIDs(uuids)));
}
inline common::Bytes selectMessage(const common::Uuid& uuid) {
    return archived(withPayload(YTKDSyncMessage::messageOfType(static_cast<std::int64_t>(YTKDSyncMessageType::SelectedFace)),
                                YTKDDataForUUID(uuid)));
}
// A reset carries no payload, so it skips withPayload.
inline common::Bytes resetMarker() { return archived(YTKDSyncMessage::messageOfType(static_cast<std::int64_t>(YTKDSyncMessageType::Reset))); }

inline std::vector<std::int64_t> typesOf(const std::vector<common::Bytes>& received) {
    std::vector<std::int64_t> types;
    for (const common::Bytes& bytes : received) {
        auto message = YTKDSyncMessage::fromArchivedData(bytes);
        // Bytes that don't decode become -100 and are not dropped, so the result keeps one type
        // per received change, in order.
        types.push_back(message ? message->messageType : -100);
    }
    return types;
}

}  // namespace tiklotimekitd::testing
