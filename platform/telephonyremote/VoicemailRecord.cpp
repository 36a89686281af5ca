#include "platform/telephonyremote/VoicemailRecord.h"

#include <cinttypes>
#include <cstdio>

namespace platform::telephonyremote {

namespace {

constexpr const char* kNumberKey = "vm_number";
constexpr const char* kIdentKey = "ident";
constexpr const char* kRemoteUidKey = "remote_uid";
constexpr const char* kDateKey = "date";
constexpr const char* kSenderKey = "sender";
constexpr const char* kCallbackKey = "callback";
constexpr const char* kDurationKey = "duration";
constexpr const char* kDataPathKey = "datapath";
constexpr const char* kFlagsKey = "flags";
constexpr const char* kTranscriptKey = "transcript_string";
constexpr const char* kReceiverKey = "receiver_destination_id";
constexpr const char* kRecordingKey = "recording";

std::string textAt(const common::Value& message, const char* key) {
    const std::string* text = message.stringAt(key);
    return text ? *text : std::string();
}

}  // namespace

std::string TikloPhoneVoicemailMeta::voicemailDescription() const {
    char text[160];
    std::snprintf(text, sizeof text, "<voicemail number %" PRId64 " ident %" PRId64 " flags %d date %.3f%s>", voicemailNumber, identifier,
                  flags, date, voicemailBody ? " with body" : "");
    return text;
}

std::shared_ptr<TikloPhoneVoicemailMeta> TikloPhoneVoicemailMeta::voicemailWithMessage(const common::Value& message) {
    auto record = std::make_shared<TikloPhoneVoicemailMeta>();
    record->voicemailNumber = message.int64At(kNumberKey).value_or(0);
    record->identifier = message.int64At(kIdentKey).value_or(0);
    record->remoteUID = message.int64At(kRemoteUidKey).value_or(0);
    if (const common::Value* date = message.find(kDateKey)) record->date = date->asDouble().value_or(0);
    record->sender = textAt(message, kSenderKey);
    record->callbackNumber = textAt(message, kCallbackKey);
    record->duration = static_cast<std::int32_t>(message.int64At(kDurationKey).value_or(0));
    record->dataPath = textAt(message, kDataPathKey);
    record->flags = static_cast<std::int32_t>(message.int64At(kFlagsKey).value_or(0));
    record->receiverDestinationID = textAt(message, kReceiverKey);
    if (const std::string* transcript = message.stringAt(kTranscriptKey); transcript && !transcript->empty())
        record->voicemailTranscript = TikloPhoneVoicemailTranscript{record->voicemailNumber, *transcript};
    if (const common::Value* recording = message.find(kRecordingKey); recording && recording->data())
        record->voicemailBody = TikloPhoneVoicemailBody{record->voicemailNumber, *recording->data()};
    return record;
}

void TikloPhoneVoicemailMeta::attachToXpcObject(common::Value& message, bool withBody) const {
    if (!message.isDictionary()) message = common::Value(common::Dictionary{});
    message.set(kNumberKey, common::Value::int64(voicemailNumber));
    message.set(kIdentKey, common::Value::int64(identifier));
    message.set(kRemoteUidKey, common::Value::int64(remoteUID));
    message.set(kDateKey, common::Value(date));
    message.set(kSenderKey, common::Value(sender));
    message.set(kCallbackKey, common::Value(callbackNumber));
    message.set(kDurationKey, common::Value::int64(duration));
    message.set(kDataPathKey, common::Value(dataPath));
    message.set(kFlagsKey, common::Value::int64(flags));
    message.set(kReceiverKey, common::Value(receiverDestinationID));
    if (voicemailTranscript) message.set(kTranscriptKey, common::Value(voicemailTranscript->transcriptionString));
    if (withBody && voicemailBody) message.set(kRecordingKey, common::Value(voicemailBody->voicemailRecording));
}

bool operator==(const TikloPhoneVoicemailTranscript& a, const TikloPhoneVoicemailTranscript& b) {
    return a.voicemailNumber == b.voicemailNumber && a.transcriptionString == b.transcriptionString;
}

bool operator==(const TikloPhoneVoicemailBody& a, const TikloPhoneVoicemailBody& b) {
    return a.voicemailNumber == b.voicemailNumber && a.voicemailRecording == b.voicemailRecording;
}

bool operator==(const TikloPhoneVoicemailMeta& a, const TikloPhoneVoicemailMeta& b) {
    return a.voicemailNumber == b.voicemailNumber && a.identifier == b.identifier && a.remoteUID == b.remoteUID && a.date == b.date &&
           a.sender == b.sender && a.callbackNumber == b.callbackNumber && a.duration == b.duration && a.dataPath == b.dataPath &&
           a.flags == b.flags && a.receiverDestinationID == b.receiverDestinationID && a.voicemailTranscript == b.voicemailTranscript &&
           a.voicemailBody == b.voicemailBody;
}

}  // namespace platform::telephonyremote
