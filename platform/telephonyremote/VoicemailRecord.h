#pragma once
// The telephony remote-call framework's voicemail record, its transcript and its body (the
// recording), with the record's message form: one dictionary that the wrist phone app and the
// voicemail daemon exchange in their requests and replies, and that the voicemail sync carries
// (with the body) as a binary property list.
//
// Records are shared: an operation that keeps a record for later holds the same object the
// caller changes (VoicemailRef).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace platform::telephonyremote {

// Flag bits of a record.
inline constexpr std::int32_t kVoicemailFlagRead = 1;
inline constexpr std::int32_t kVoicemailFlagRecordingPresent = 2;
inline constexpr std::int32_t kVoicemailFlagHidden = 4;
inline constexpr std::int32_t kVoicemailFlagTrashed = 8;

struct TikloPhoneVoicemailTranscript {
    std::int64_t voicemailNumber = 0;
    std::string transcriptionString;
};

struct TikloPhoneVoicemailBody {
    std::int64_t voicemailNumber = 0;
    common::Bytes voicemailRecording;
};

class TikloPhoneVoicemailMeta {
public:
    std::int64_t voicemailNumber = 0;
    std::int64_t identifier = 0;
    std::int64_t remoteUID = 0;
    double date = 0;
    std::string sender;
    std::string callbackNumber;
    std::int32_t duration = 0;
    std::string dataPath;
    std::int32_t flags = 0;
    std::string receiverDestinationID;
    std::optional<TikloPhoneVoicemailTranscript> voicemailTranscript;
    std::optional<TikloPhoneVoicemailBody> voicemailBody;

    bool hasVoicemailBody() const { return voicemailBody.has_value(); }
    // For logs: the numbers and flags, never the sender, the call-back number or the text.
    std::string voicemailDescription() const;

    // The message form. A message without a field leaves it at its empty value; fields of the
    // wrong type count as absent.
    static std::shared_ptr<TikloPhoneVoicemailMeta> voicemailWithMessage(const common::Value& message);
    // Writes the record's fields into `message` (a dictionary), keeping its other keys; the body
    // only with `withBody`.
    void attachToXpcObject(common::Value& message, bool withBody = false) const;

    friend bool operator==(const TikloPhoneVoicemailMeta&, const TikloPhoneVoicemailMeta&);
};

using VoicemailRef = std::shared_ptr<TikloPhoneVoicemailMeta>;

bool operator==(const TikloPhoneVoicemailTranscript&, const TikloPhoneVoicemailTranscript&);
bool operator==(const TikloPhoneVoicemailBody&, const TikloPhoneVoicemailBody&);

}  // namespace platform::telephonyremote
