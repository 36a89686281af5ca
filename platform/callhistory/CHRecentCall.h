#pragma once
// One call record of the call history database, a value with its keyed archive (class
// "CHRecentCall"; decoding is secure: only the record's own class is admitted).
//
// Numbering: statuses are bits (CallHistoryConstants.h: 1 answered, 2 outgoing, 4 declined,
// 8 missed, 16 cancelled); the call category is the media type (1 audio, 2 video); the date is
// seconds since 1970 UTC.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "common/archive/Archivable.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/callhistory/CHHandle.h"

namespace platform::callhistory {

class CHRecentCall final : public common::archive::Archivable {
public:
    static constexpr std::string_view kArchiveClassName = "CHRecentCall";

    std::optional<std::string> uniqueId;
    std::optional<std::string> callerId;
    std::optional<double> date;
    std::uint32_t callType = 1;
    std::uint32_t callStatus = 0;
    std::uint32_t callerIdAvailability = 0;
    bool read = false;
    std::uint32_t unreadCount = 0;
    double duration = 0;
    std::optional<double> bytesOfDataUsed;
    std::uint32_t mobileCountryCode = 0;
    std::uint32_t mobileNetworkCode = 0;
    std::optional<std::string> devicePhoneId;
    std::optional<std::string> isoCountryCode;
    std::optional<std::string> callerIdLocation;
    std::uint32_t callCategory = 1;
    std::optional<std::string> serviceProvider;
    std::uint32_t handleType = 0;
    std::optional<double> timeToEstablish;
    std::set<CHHandle> remoteParticipantHandles;
    std::optional<common::Uuid> localParticipantUUID;
    std::optional<common::Uuid> outgoingLocalParticipantUUID;
    std::uint32_t ttyType = 0;

    std::uint32_t mediaType() const { return callCategory; }

    static std::string callStatusAsString(std::uint32_t status);
    static std::string callTypeAsString(std::uint32_t type);

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

    // The keyed archive as a binary property list, and back.
    common::Result<common::Bytes> archivedData() const;
    static common::Result<CHRecentCall> fromArchivedData(std::span<const std::uint8_t> data);

    friend bool operator==(const CHRecentCall& a, const CHRecentCall& b);
};

// Whether two records denote the same call: the same normalized remote handles, category and
// service provider, and dates at most two seconds apart.
bool match(const CHRecentCall& a, const CHRecentCall& b);
inline constexpr double kFingerprintDateTolerance = 2.0;

}  // namespace platform::callhistory
