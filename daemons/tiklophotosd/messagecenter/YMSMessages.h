#pragma once
// The value objects that pass through the message centre: requests and responses both ways,
// files both ways, the message classes of an id, and what an error the centre reports says of
// its outstanding message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "daemons/tiklophotosd/messagecenter/YMSMessagePersistentContext.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/LinkTypes.h"
#include "platform/ipc/Transaction.h"
#include "platform/pb/Message.h"

namespace tiklophotosd {

class YMSMessageCenter;
class YMSOutgoingResponse;

inline constexpr std::string_view kYMSErrorDomain = "YMSErrorDomain";
inline constexpr std::int64_t kYMSErrorExpired = 2;
inline constexpr std::int64_t kYMSErrorSendFailed = 3;
inline constexpr std::string_view kYMSContextKey = "YMSContext";

// Priorities of the centre.
inline constexpr std::uint32_t kYMSPriorityDefault = 0;
inline constexpr std::uint32_t kYMSPriorityUrgent = 1;
inline constexpr std::uint32_t kYMSPrioritySync = 2;

using MessageFactory = std::function<std::shared_ptr<platform::pb::Message>(std::span<const std::uint8_t>)>;

template <class T>
MessageFactory messageFactory() {
    return [](std::span<const std::uint8_t> bytes) -> std::shared_ptr<platform::pb::Message> { return platform::pb::decodeMessage<T>(bytes); };
}

struct YMSPBMapping {
    MessageFactory requestClass;
    MessageFactory responseClass;  // none: the id has no response message
};

struct YMSOutgoingRequest {
    bool doNotCompress = false;
    bool queueOnly1 = false;
    std::uint16_t messageID = 0;
    common::Bytes data;
    std::string wynIdentifier;
    std::uint32_t priority = kYMSPriorityDefault;
    std::optional<common::Dictionary> persistentUserInfo;
    std::weak_ptr<YMSMessageCenter> messageCenter;
    std::shared_ptr<const platform::pb::Message> pbRequest;
    double sendTimeout = 0;      // 0 or less: none given
    double responseTimeout = 0;  // 0 or less: 3600 seconds

    static std::shared_ptr<YMSOutgoingRequest> requestWithMessageID(std::uint16_t messageID);
    // Keeps the message and its encoding now.
    void setPbRequest(std::shared_ptr<const platform::pb::Message> message);
    std::string description() const;
};

class YMSIncomingRequest : public std::enable_shared_from_this<YMSIncomingRequest> {
public:
    bool expectsResponse = false;
    std::uint16_t messageID = 0;
    std::weak_ptr<YMSMessageCenter> messageCenter;
    std::string wynIdentifier;
    common::Bytes data;
    std::uint32_t priority = 0;
    std::shared_ptr<YMSOutgoingResponse> response;
    platform::companion::MessageContext context;

    // Makes the response that answers this request.
    void configureResponse();
    // Decoded with the id's request class on first use; null without one or for bad data.
    std::shared_ptr<platform::pb::Message> pbRequest();
    void setPbRequest(std::shared_ptr<platform::pb::Message> message) { pbRequest_ = std::move(message); }
    std::string description() const;

private:
    std::shared_ptr<platform::pb::Message> pbRequest_;
};

class YMSOutgoingResponse {
public:
    bool doNotCompress = false;
    bool sent = false;
    std::weak_ptr<YMSIncomingRequest> request;
    common::Bytes data;
    std::uint32_t priority = 0;
    std::optional<common::Dictionary> persistentUserInfo;
    std::string wynIdentifier;
    std::shared_ptr<const platform::pb::Message> pbResponse;
    double sendTimeout = 0;

    void setPbResponse(std::shared_ptr<const platform::pb::Message> message) { pbResponse = std::move(message); }
    // Hands the response to the request's centre; nothing when the request or centre is gone.
    void send();
    std::string description() const;

private:
    platform::ipc::ScopedTransaction transaction_;  // an unanswered response keeps the daemon
};

struct YMSIncomingResponse {
    std::uint16_t messageID = 0;
    common::Bytes data;
    std::string wynIdentifier;
    std::string requestWYNIdentifier;
    common::Date requestSent;
    std::optional<common::Dictionary> requestPersistentUserInfo;
    platform::companion::MessageContext context;
    std::shared_ptr<platform::pb::Message> pbResponse;
    std::string description() const;
};

struct YMSOutgoingFile {
    bool unlinkWhenSent = false;
    std::uint16_t messageID = 0;
    std::uint32_t priority = kYMSPrioritySync;
    std::filesystem::path url;  // a host path
    std::optional<common::Dictionary> metadata;
    std::optional<common::Dictionary> persistentUserInfo;
    double timeout = platform::companion::kMaxMessageTimeout;
};

// A received file, hard-linked into the process's temporary folder for the object's life (a
// file that cannot be linked across file systems or for want of permission is copied).
class YMSIncomingFile {
public:
    explicit YMSIncomingFile(const std::filesystem::path& received);
    ~YMSIncomingFile();
    YMSIncomingFile(const YMSIncomingFile&) = delete;
    YMSIncomingFile& operator=(const YMSIncomingFile&) = delete;

    std::uint16_t messageID = 0;
    common::Dictionary metadata;
    platform::companion::MessageContext context;
    const std::optional<std::filesystem::path>& url() const { return url_; }
    void unlinkURL();

private:
    platform::ipc::ScopedTransaction transaction_;
    std::optional<std::filesystem::path> url_;
};

// The extension a received file's link keeps: the inner one of "x.jpg.tmp", else the last; only
// 1 to 10 letters and digits, else none.
std::string linkExtension(const std::filesystem::path& path);
// Makes `link` a second name of `source`, or a copy where a link cannot be made (EXDEV, EPERM).
common::Result<void> linkOrCopy(const std::filesystem::path& source, const std::filesystem::path& link);
// The process's temporary folder (a host path).
std::filesystem::path temporaryDirectory();
// Removes `file` (a link itself, never what it points to) only when its folder, links resolved,
// lies inside one of `folders` (host paths); false when it was refused or could not be removed.
bool removeFileWithin(const std::filesystem::path& file, const std::vector<std::filesystem::path>& folders);

// What an error the centre reports says of its outstanding message (zero, none or false when
// it carries none).
std::optional<YMSMessagePersistentContext> contextOf(const common::Error& error);
std::uint16_t messageIDOf(const common::Error& error);
std::optional<common::Date> messageSentOf(const common::Error& error);
std::optional<common::Dictionary> persistentUserInfoOf(const common::Error& error);
bool isFromRequest(const common::Error& error);

}  // namespace tiklophotosd
