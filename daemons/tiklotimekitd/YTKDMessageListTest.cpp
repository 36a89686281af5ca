#include "daemons/tiklotimekitd/YTKDMessageList.h"

#include <gtest/gtest.h>

#include "common/archive/ArchivedString.h"
#include "common/archive/KeyedArchive.h"
#include "common/log/Capture.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"

namespace tiklotimekitd::testing {
namespace {

using Type = YTKDSyncMessageType;

const common::Uuid kFaceA = *common::Uuid::parse("00000000-0000-0000-0000-00000000000A");
const common::Uuid kFaceB = *common::Uuid::parse("00000000-0000-0000-0000-00000000000B");

void writePlist(const std::filesystem::path& path, const char* json) {
    auto value = common::plist::readJson(json);
    ASSERT_TRUE(value) << json;
    auto bytes = common::plist::writeXml(*value);
    writeText(path, std::string(bytes->begin(), bytes->end()));
}

std::int64_t t(Type type) { return static_cast<std::int64_t>(type); }

YTKDSyncMessage withPayload(YTKDSyncMessage message, const std::string& payload) {
    message.payloadData = common::Bytes(payload.begin(), payload.end());
    return message;
}

YTKDSyncMessage face(Type type, const common::Uuid& uuid, const std::string& payload = "p") {
    return withPayload(YTKDSyncMessage::messageOfType(t(type), uuid), payload);
}

YTKDSyncMessage client(Type type, const std::string& id, std::optional<std::int64_t> family = std::nullopt) {
    return withPayload(YTKDSyncMessage::messageOfType(t(type), id, family), "c");
}

class MessageListTest : public TimeKitFixture {
protected:
    std::string listPath() const { return YTKDSyncDeviceDirectory(std::nullopt) + "/outgoing-messages.plist"; }

    static std::vector<std::string> describe(const YTKDMessageList& list) {
        std::vector<std::string> out;
        auto enumerator = list.messageEnumerator();
        while (auto message = enumerator.nextObject())
            out.push_back(std::to_string(message->messageType) + ":" + message->objectIdentifier() + ":" +
                          (message->payloadData ? std::string(message->payloadData->begin(), message->payloadData->end()) : "-"));
        return out;
    }

    static std::size_t payloadFiles() {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(YTKDSyncPayloadDirectory()))) n += entry.is_regular_file();
        return n;
    }
};

TEST(SyncMessageTest, IdentifiersChangeTypesAndTheArchivedFormRoundTrip) {
    const common::Uuid uuid = *common::Uuid::parse("12345678-1234-1234-1234-123456789ABC");
    struct Case {
        YTKDSyncMessage message;
        std::string identifier;
        platform::companionsync::ChangeType change;
    } cases[] = {
        {YTKDSyncMessage::messageOfType(t(Type::Reset)), "unknown", platform::companionsync::ChangeType::Modify},
        {YTKDSyncMessage::messageOfType(t(Type::AddFace), uuid), uuid.string(), platform::companionsync::ChangeType::Add},
        {YTKDSyncMessage::messageOfType(t(Type::UpdateFaceConfiguration), uuid), uuid.string(), platform::companionsync::ChangeType::Modify},
        {YTKDSyncMessage::messageOfType(t(Type::UpdateFaceResourceDirectory), uuid), uuid.string(), platform::companionsync::ChangeType::Modify},
        {YTKDSyncMessage::messageOfType(t(Type::RemoveFace), uuid), uuid.string(), platform::companionsync::ChangeType::Delete},
        {YTKDSyncMessage::messageOfType(t(Type::SelectedFace)), "face-selection", platform::companionsync::ChangeType::Modify},
        {YTKDSyncMessage::messageOfType(t(Type::FaceOrder)), "face-order", platform::companionsync::ChangeType::Modify},
        {YTKDSyncMessage::messageOfType(t(Type::ComplicationSampleData), "com.example.provider", std::nullopt), "com.example.provider",
         platform::companionsync::ChangeType::Modify},
        {YTKDSyncMessage::messageOfType(t(Type::RemoveComplication), "com.example.provider", std::nullopt), "com.example.provider",
         platform::companionsync::ChangeType::Delete},
        {YTKDSyncMessage::messageOfType(t(Type::ComplicationSampleTemplate), "com.example.provider", 3), "com.example.provider-3",
         platform::companionsync::ChangeType::Modify},
        {YTKDSyncMessage::messageOfType(t(Type::UpgradeFace), uuid), uuid.string(), platform::companionsync::ChangeType::Modify},
        {YTKDSyncMessage::messageOfType(42), "unknown", platform::companionsync::ChangeType::Modify},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.message.description());
        EXPECT_EQ(c.message.objectIdentifier(), c.identifier);
        EXPECT_EQ(c.message.changeType(), c.change);
        c.message.payloadData = common::Bytes{0, 1, 2, 255};
        c.message.progress = 0.25;
        auto data = c.message.archivedData();
        ASSERT_TRUE(data) << data.error().description();
        auto back = YTKDSyncMessage::fromArchivedData(*data);
        ASSERT_TRUE(back) << back.error().description();
        EXPECT_EQ(back->messageType, c.message.messageType);
        EXPECT_EQ(back->faceUUID, c.message.faceUUID);
        EXPECT_EQ(back->payloadData, c.message.payloadData);
        EXPECT_EQ(back->progress, 0.25);
        EXPECT_EQ(back->complicationClientID, c.message.complicationClientID);
        EXPECT_EQ(back->complicationFamily, c.message.complicationFamily);
    }
    EXPECT_EQ(YTKDSyncMessage::messageOfType(t(Type::ComplicationSampleTemplate), "x", 3).description(),
              "type=8, faceUUID=(null), complicationClientID=x, complicationFamily=3");

    // Secure decoding: a root of another class, or bytes that are no archive, do not decode.
    auto foreign = common::archive::archive(common::archive::ArchivedString("not a message"));
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(YTKDSyncMessage::fromArchivedData(*common::plist::writeBinary(*foreign)));
    EXPECT_FALSE(YTKDSyncMessage::fromArchivedData(common::Bytes{'z', 'i', 'p'}));
}

TEST_F(MessageListTest, ANewMessageRemovesWhatItMakesObsoleteWithItsPayload) {
    struct Case {
        const char* name;
        std::vector<YTKDSyncMessage> queued;
        YTKDSyncMessage added;
        std::vector<std::string> left;  // the queue after the new message
    } cases[] = {
        {"selection replaces selection",
         {withPayload(YTKDSyncMessage::messageOfType(t(Type::SelectedFace)), "old"), face(Type::FaceOrder, kFaceA, "order")},
         withPayload(YTKDSyncMessage::messageOfType(t(Type::SelectedFace)), "new"),
         {"5:face-order:order", "4:face-selection:new"}},
        {"add face removes every message of that face",
         {face(Type::UpdateFaceConfiguration, kFaceA), face(Type::UpdateFaceResourceDirectory, kFaceA), face(Type::UpdateFaceConfiguration, kFaceB)},
         face(Type::AddFace, kFaceA, "add"),
         {"1:" + kFaceB.string() + ":p", "0:" + kFaceA.string() + ":add"}},
        {"configuration replaces configuration only",
         {face(Type::UpdateFaceConfiguration, kFaceA, "c1"), face(Type::UpdateFaceResourceDirectory, kFaceA, "r")},
         face(Type::UpdateFaceConfiguration, kFaceA, "c2"),
         {"2:" + kFaceA.string() + ":r", "1:" + kFaceA.string() + ":c2"}},
        {"a template replaces the same family only",
         {client(Type::ComplicationSampleTemplate, "x", 3), client(Type::ComplicationSampleTemplate, "x", 4), client(Type::ComplicationSampleTemplate, "y", 3)},
         client(Type::ComplicationSampleTemplate, "x", 3),
         {"8:x-4:c", "8:y-3:c", "8:x-3:c"}},
        {"sample data removes everything of its client",
         {client(Type::ComplicationSampleTemplate, "x", 3), client(Type::RemoveComplication, "x"), client(Type::ComplicationSampleData, "y")},
         client(Type::ComplicationSampleData, "x"),
         {"6:y:c", "6:x:c"}},
        {"an upgrade removes nothing",
         {face(Type::AddFace, kFaceA, "a"), face(Type::UpgradeFace, kFaceA, "u1")},
         face(Type::UpgradeFace, kFaceA, "u2"),
         {"0:" + kFaceA.string() + ":a", "9:" + kFaceA.string() + ":u1", "9:" + kFaceA.string() + ":u2"}},
        {"a reset or unknown type empties the queue",
         {face(Type::AddFace, kFaceA), client(Type::ComplicationSampleData, "x")},
         withPayload(YTKDSyncMessage::messageOfType(12), "z"),
         {"12:unknown:z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(common::fs::hostPath(YTKDSyncDirectory()));
        YTKDMessageList list(listPath());
        for (const YTKDSyncMessage& m : c.queued) list.enqueueMessage(m);
        list.enqueueMessage(c.added);
        EXPECT_EQ(describe(list), c.left);
        EXPECT_EQ(payloadFiles(), c.left.size());
        // The file holds what memory holds.
        EXPECT_EQ(describe(YTKDMessageList(listPath())), c.left);

        // Suspended, every message stays; resuming leaves what coalescing would have left.
        std::filesystem::remove_all(common::fs::hostPath(YTKDSyncDirectory()));
        YTKDMessageList suspended(listPath());
        suspended.suspendCoalescing();
        for (const YTKDSyncMessage& m : c.queued) suspended.enqueueMessage(m);
        suspended.enqueueMessage(c.added);
        EXPECT_EQ(suspended.count(), c.queued.size() + 1);
        suspended.resumeCoalescing();
        EXPECT_EQ(describe(suspended), c.left);
        EXPECT_EQ(payloadFiles(), c.left.size());
        EXPECT_EQ(describe(YTKDMessageList(listPath())), c.left);
    }
}

TEST_F(MessageListTest, RemovingTakesTheOldestWithTheirPayloadsAndAMissingPayloadReadsAsNone) {
    YTKDMessageList list(listPath());
    for (int i = 0; i < 5; ++i) list.enqueueMessage(face(Type::UpgradeFace, kFaceA, std::to_string(i)));
    list.clearMessageCount(2);
    EXPECT_EQ(describe(list), (std::vector<std::string>{"9:" + kFaceA.string() + ":2", "9:" + kFaceA.string() + ":3",
                                                        "9:" + kFaceA.string() + ":4"}));
    EXPECT_EQ(payloadFiles(), 3u);
    list.dequeueFirstMessage();
    EXPECT_EQ(list.firstMessage()->payloadData, common::Bytes{'3'});
    std::filesystem::remove_all(common::fs::hostPath(YTKDSyncPayloadDirectory()));
    auto first = list.firstMessage();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->payloadData);
    list.clearAllMessages();
    EXPECT_FALSE(list.hasMessages());
    EXPECT_FALSE(YTKDMessageList(listPath()).hasMessages());

    // A list kept in memory writes no list file, yet its payloads go to files.
    std::filesystem::remove(common::fs::hostPath(listPath()));
    YTKDMessageList transient(std::nullopt);
    transient.enqueueMessage(face(Type::AddFace, kFaceB));
    EXPECT_EQ(payloadFiles(), 1u);
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(listPath())));
}

TEST_F(MessageListTest, ABadListFileLoadsEmptyWithTheErrorLogged) {
    const char* bad[] = {
        R"([{"face-uuid": "00000000-0000-0000-0000-00000000000A"}])",
        R"([{"message-type": 1, "face-uuid": 7}])",
        R"([{"message-type": "1"}])",
        R"([{"message-type": 6, "complication-family": "3"}])",
        R"(["not a dictionary"])",
        R"([{"message-type": 0, "payload-id": "../../../../etc/passwd"}])",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        common::log::Capture capture;
        writePlist(common::fs::hostPath(listPath()), json);
        YTKDMessageList list(listPath());
        EXPECT_FALSE(list.hasMessages());
        EXPECT_TRUE(capture.contains({.text = "unable to read message list at path", .level = common::log::Level::Error}));
    }
    writeText(common::fs::hostPath(listPath()), "garbage");
    EXPECT_FALSE(YTKDMessageList(listPath()).hasMessages());
}

TEST_F(MessageListTest, StoreStatusPersistsAndABadFileReadsEmpty) {
    const std::string path = YTKDSyncDeviceDirectory(std::nullopt) + "/store-status.plist";
    {
        YTKDStoreStatus status(path);
        EXPECT_FALSE(status.needsResetSync());
        EXPECT_FALSE(status.seqId());
        status.setNeedsResetSync(true);
        status.setSeqId(4294967295);
    }
    YTKDStoreStatus reread(path);
    EXPECT_TRUE(reread.needsResetSync());
    EXPECT_EQ(reread.seqId(), 4294967295);
    reread.setSeqId(std::nullopt);
    EXPECT_FALSE(YTKDStoreStatus(path).seqId());

    common::log::Capture capture;
    writePlist(common::fs::hostPath(path), R"({"needs-reset-sync": "YES", "sequence-id": 3})");
    YTKDStoreStatus bad(path);
    EXPECT_FALSE(bad.needsResetSync());
    EXPECT_FALSE(bad.seqId());
    EXPECT_TRUE(capture.contains("Unable to read store status at path"));
}

}  // namespace
}  // namespace tiklotimekitd::testing
