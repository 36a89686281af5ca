// The record's message form both ways, and the session manager's change data.

#include <gtest/gtest.h>

#include "platform/telephonyremote/VoicemailSyncSessionManager.h"

namespace platform::telephonyremote {
namespace {

TikloPhoneVoicemailMeta sample() {
    TikloPhoneVoicemailMeta record;
    record.voicemailNumber = 41;
    record.identifier = -7;
    record.remoteUID = 1234567890123;
    record.date = 1700000000.25;
    record.sender = "+15550001";
    record.callbackNumber = "+15550002";
    record.duration = 33;
    record.dataPath = "/var/mobile/Library/Voicemail/41.amr";
    record.flags = kVoicemailFlagRecordingPresent | kVoicemailFlagRead;
    record.receiverDestinationID = "tel:+15550003";
    record.voicemailTranscript = TikloPhoneVoicemailTranscript{41, "call me back"};
    record.voicemailBody = TikloPhoneVoicemailBody{41, common::Bytes{1, 2, 3}};
    return record;
}

TEST(VoicemailRecordTest, TheMessageFormKeepsEveryFieldAndTheBodyOnlyWhenAsked) {
    const TikloPhoneVoicemailMeta record = sample();
    common::Value message{common::Dictionary{{"request_type", common::Value("vmdbMarkRead")}}};
    record.attachToXpcObject(message, true);
    EXPECT_EQ(*message.stringAt("request_type"), "vmdbMarkRead");
    EXPECT_EQ(*TikloPhoneVoicemailMeta::voicemailWithMessage(message), record);

    common::Value withoutBody;
    record.attachToXpcObject(withoutBody);
    auto read = TikloPhoneVoicemailMeta::voicemailWithMessage(withoutBody);
    EXPECT_FALSE(read->hasVoicemailBody());
    EXPECT_EQ(read->voicemailTranscript, record.voicemailTranscript);
    // The log form names no sender, call-back number or transcript.
    const std::string description = record.voicemailDescription();
    EXPECT_EQ(description.find("5550001"), std::string::npos);
    EXPECT_EQ(description.find("call me"), std::string::npos);
}

TEST(VoicemailRecordTest, AMessageWithoutFieldsOrWithFieldsOfTheWrongTypeReadsAsAnEmptyRecord) {
    for (const common::Value& message :
         {common::Value(), common::Value(common::Dictionary{}),
          common::Value(common::Dictionary{{"vm_number", common::Value("41")}, {"sender", common::Value::int64(3)},
                                           {"transcript_string", common::Value("")}, {"recording", common::Value("bytes")}})}) {
        EXPECT_EQ(*TikloPhoneVoicemailMeta::voicemailWithMessage(message), TikloPhoneVoicemailMeta()) << message.description();
    }
}

TEST(VoicemailRecordTest, ChangeDataCarriesTheRecordWithItsBodyAndItsOwnChangeType) {
    YPHVMSyncSessionManager manager;
    for (std::int64_t type : {1, 2, 3, 0, 4}) {
        VoicemailSyncChange change(std::make_shared<TikloPhoneVoicemailMeta>(sample()), type);
        auto data = manager.dataFromChange(change);
        ASSERT_TRUE(data);
        auto read = std::dynamic_pointer_cast<VoicemailSyncChange>(manager.changeFromData(*data, change.changeType()));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->rawChangeType(), type);
        EXPECT_EQ(*read->wrappedObject(), sample());
    }
    EXPECT_EQ(manager.changeFromData(common::Bytes{0, 1, 2}, companionsync::ChangeType::Add), nullptr);
}

}  // namespace
}  // namespace platform::telephonyremote
