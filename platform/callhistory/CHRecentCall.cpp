#include "platform/callhistory/CHRecentCall.h"

#include <cmath>
#include <tuple>

#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/KeyedArchive.h"
#include "common/plist/PropertyList.h"
#include "platform/callhistory/CallHistoryConstants.h"

namespace platform::callhistory {

namespace {

namespace archive = common::archive;

const archive::ClassRegistration<CHRecentCall> kRecentCallClass{std::string(CHRecentCall::kArchiveClassName), {"NSObject"}};

void encodeText(archive::Encoder& encoder, std::string_view key, const std::optional<std::string>& text) {
    if (text) encoder.encodeString(key, *text);
}

void encodeUuid(archive::Encoder& encoder, std::string_view key, const std::optional<common::Uuid>& uuid) {
    if (uuid) encoder.encodeString(key, uuid->string());
}

common::Result<std::uint32_t> decodeUnsigned(archive::Decoder& decoder, std::string_view key) {
    if (!decoder.containsKey(key)) return 0u;
    const std::int64_t value = TRY(decoder.decodeInt64(key));
    return static_cast<std::uint32_t>(value);
}

common::Result<std::optional<double>> decodeOptionalDouble(archive::Decoder& decoder, std::string_view key) {
    if (!decoder.containsKey(key)) return std::optional<double>();
    return std::optional<double>(TRY(decoder.decodeDouble(key)));
}

common::Result<std::optional<common::Uuid>> decodeUuid(archive::Decoder& decoder, std::string_view key) {
    auto text = TRY(decoder.decodeString(key));
    if (!text) return std::optional<common::Uuid>();
    return common::Uuid::parse(*text);
}

std::set<std::string> comparableHandles(const CHRecentCall& call) {
    std::set<std::string> out;
    for (const CHHandle& handle : call.remoteParticipantHandles) out.insert(handle.comparableValue());
    return out;
}

}  // namespace

std::string CHRecentCall::callStatusAsString(std::uint32_t status) {
    switch (status) {
    case 0: return "kCHCallStatusUnknown";
    case kCallStatusAnswered: return "kCHCallStatusConnectedIncoming";
    case kCallStatusOutgoing: return "kCHCallStatusConnectedOutgoing";
    case kCallStatusDeclined: return "kCHCallStatusDeclined";
    case kCallStatusMissed: return "kCHCallStatusMissed";
    case kCallStatusCancelled: return "kCHCallStatusCancelled";
    default: return "kCHCallStatusMixed(" + std::to_string(status) + ")";
    }
}

std::string CHRecentCall::callTypeAsString(std::uint32_t type) {
    switch (type) {
    case 1: return "kCHCallTypeNormal";
    case 2: return "kCHCallTypeVoIP";
    case 4: return "kCHCallTypeThirdParty";
    default: return "kCHCallTypeUnknown";
    }
}

void CHRecentCall::encode(archive::Encoder& encoder) const {
    encodeText(encoder, "uniqueId", uniqueId);
    encodeText(encoder, "callerId", callerId);
    if (date) encoder.encodeDouble("date", *date);
    encoder.encodeInt64("callType", callType);
    encoder.encodeInt64("callStatus", callStatus);
    encoder.encodeInt64("callerIdAvailability", callerIdAvailability);
    encoder.encodeBool("read", read);
    encoder.encodeInt64("unreadCount", unreadCount);
    encoder.encodeDouble("duration", duration);
    if (bytesOfDataUsed) encoder.encodeDouble("bytesOfDataUsed", *bytesOfDataUsed);
    encoder.encodeInt64("mobileCountryCode", mobileCountryCode);
    encoder.encodeInt64("mobileNetworkCode", mobileNetworkCode);
    encodeText(encoder, "devicePhoneId", devicePhoneId);
    encodeText(encoder, "isoCountryCode", isoCountryCode);
    encodeText(encoder, "callerIdLocation", callerIdLocation);
    encoder.encodeInt64("callCategory", callCategory);
    encodeText(encoder, "serviceProvider", serviceProvider);
    encoder.encodeInt64("handleType", handleType);
    if (timeToEstablish) encoder.encodeDouble("timeToEstablish", *timeToEstablish);
    common::Array handles;
    for (const CHHandle& handle : remoteParticipantHandles) handles.push_back(handle.toValue());
    encoder.encodeValue("remoteParticipantHandles", common::Value(std::move(handles)));
    encodeUuid(encoder, "localParticipantUUID", localParticipantUUID);
    encodeUuid(encoder, "outgoingLocalParticipantUUID", outgoingLocalParticipantUUID);
    encoder.encodeInt64("ttyType", ttyType);
}

common::Result<void> CHRecentCall::decode(archive::Decoder& decoder) {
    uniqueId = TRY(decoder.decodeString("uniqueId"));
    callerId = TRY(decoder.decodeString("callerId"));
    date = TRY(decodeOptionalDouble(decoder, "date"));
    callType = TRY(decodeUnsigned(decoder, "callType"));
    callStatus = TRY(decodeUnsigned(decoder, "callStatus"));
    callerIdAvailability = TRY(decodeUnsigned(decoder, "callerIdAvailability"));
    read = decoder.containsKey("read") ? TRY(decoder.decodeBool("read")) : false;
    unreadCount = TRY(decodeUnsigned(decoder, "unreadCount"));
    duration = TRY(decodeOptionalDouble(decoder, "duration")).value_or(0);
    bytesOfDataUsed = TRY(decodeOptionalDouble(decoder, "bytesOfDataUsed"));
    mobileCountryCode = TRY(decodeUnsigned(decoder, "mobileCountryCode"));
    mobileNetworkCode = TRY(decodeUnsigned(decoder, "mobileNetworkCode"));
    devicePhoneId = TRY(decoder.decodeString("devicePhoneId"));
    isoCountryCode = TRY(decoder.decodeString("isoCountryCode"));
    callerIdLocation = TRY(decoder.decodeString("callerIdLocation"));
    callCategory = TRY(decodeUnsigned(decoder, "callCategory"));
    serviceProvider = TRY(decoder.decodeString("serviceProvider"));
    handleType = TRY(decodeUnsigned(decoder, "handleType"));
    timeToEstablish = TRY(decodeOptionalDouble(decoder, "timeToEstablish"));
    remoteParticipantHandles.clear();
    if (decoder.containsKey("remoteParticipantHandles")) {
        const common::Value handles = TRY(decoder.decodeValue("remoteParticipantHandles"));
        if (const common::Array* list = handles.array())
            for (const common::Value& entry : *list)
                if (auto handle = CHHandle::fromValue(entry)) remoteParticipantHandles.insert(std::move(*handle));
    }
    localParticipantUUID = TRY(decodeUuid(decoder, "localParticipantUUID"));
    outgoingLocalParticipantUUID = TRY(decodeUuid(decoder, "outgoingLocalParticipantUUID"));
    ttyType = TRY(decodeUnsigned(decoder, "ttyType"));
    return {};
}

common::Result<common::Bytes> CHRecentCall::archivedData() const {
    const common::Value archived = TRY(archive::archive(*this));
    return common::plist::writeBinary(archived);
}

common::Result<CHRecentCall> CHRecentCall::fromArchivedData(std::span<const std::uint8_t> data) {
    const common::Value parsed = TRY(common::plist::readBinary(data));
    auto call = TRY(archive::unarchive<CHRecentCall>(parsed, {std::string(kArchiveClassName)}));
    return *call;
}

bool operator==(const CHRecentCall& a, const CHRecentCall& b) {
    auto tie = [](const CHRecentCall& c) {
        return std::tie(c.uniqueId, c.callerId, c.date, c.callType, c.callStatus, c.callerIdAvailability, c.read, c.unreadCount,
                        c.duration, c.bytesOfDataUsed, c.mobileCountryCode, c.mobileNetworkCode, c.devicePhoneId,
                        c.isoCountryCode, c.callerIdLocation, c.callCategory, c.serviceProvider, c.handleType,
                        c.timeToEstablish, c.remoteParticipantHandles, c.localParticipantUUID,
                        c.outgoingLocalParticipantUUID, c.ttyType);
    };
    return tie(a) == tie(b);
}

bool match(const CHRecentCall& a, const CHRecentCall& b) {
    if (a.callCategory != b.callCategory || a.serviceProvider != b.serviceProvider) return false;
    if (!a.date || !b.date || std::fabs(*a.date - *b.date) > kFingerprintDateTolerance) return false;
    return comparableHandles(a) == comparableHandles(b);
}

}  // namespace platform::callhistory
