#pragma once
// The media-sync framework's interfaces between the media-sync host and its sync-client
// plug-ins: the plug-in's principal class derives from SyncClient (the host finds it by that
// type), the host hands it message links to the peer, and drives syncs of the plug-in's data
// classes through it. Errors of the framework are in the domain "SXError".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/runtime/Runtime.h"

namespace platform::mediasync {

inline constexpr std::string_view kErrorDomain = "SXError";
inline constexpr std::int64_t kErrorUnknownCommand = 21;

struct Request {
    std::string command;
    std::string dataclass;
    common::Dictionary parameters;

    common::Value toValue() const;
    static Request fromValue(const common::Value& value);
};

struct Response {
    Request request;
    std::optional<common::Error> error;
    common::Dictionary parameters;

    common::Value toValue() const;
    static Response fromValue(const common::Value& value);
};

class MessageLink;

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual void messageLinkDidReceiveRequest(const std::shared_ptr<MessageLink>& link, const Request& request) = 0;
};

// A link to the peer's media-sync host, from its opening to its closing.
class MessageLink {
public:
    virtual ~MessageLink() = default;
    virtual std::int32_t endpointType() const = 0;
    virtual bool isInitialized() const = 0;
    virtual void addRequestHandler(std::weak_ptr<RequestHandler> handler, std::string dataclass) = 0;
    // The completion gets the peer's response, or the error of a send that failed.
    virtual void sendRequest(Request request, std::function<void(std::optional<Response>, std::optional<common::Error>)> completion) = 0;
    virtual void sendResponse(Response response, std::function<void(std::optional<common::Error>)> completion) = 0;
};

class SyncClient;

class SyncClientDelegate {
public:
    virtual ~SyncClientDelegate() = default;
    virtual void syncClientHasChangesWithPriority(SyncClient& client, std::int64_t priority) = 0;
};

using ProgressHandler = std::function<void(std::uint64_t completed, std::uint64_t total)>;
using ApplyCompletion = std::function<void(std::optional<common::Error>, std::uint64_t revisionBefore, std::uint64_t revisionAfter)>;

class SyncClient : public platform::runtime::Object {
public:
    virtual std::vector<std::string> supportedDataclasses() = 0;
    virtual std::string syncDataClass() = 0;
    virtual bool isEnabled() = 0;
    virtual void setDelegate(std::shared_ptr<SyncClientDelegate> delegate) = 0;

    virtual void messageLinkWasOpened(const std::shared_ptr<MessageLink>& link) = 0;
    virtual void messageLinkWasInitialized(const std::shared_ptr<MessageLink>& link) = 0;
    virtual void messageLinkWasClosed(const std::shared_ptr<MessageLink>& link) = 0;

    virtual std::uint64_t currentRevision() = 0;
    virtual std::string revisionVersionToken() = 0;
    // `stream` is the reading end of the peer's change stream; none for no stream.
    virtual void applyChanges(std::uint32_t syncType, std::int32_t endpointType, std::optional<common::UniqueFd> stream,
                              const common::Dictionary& syncParams, ProgressHandler progress, ApplyCompletion completion) = 0;
    virtual void getChanges(std::uint32_t syncType, std::int32_t endpointType, std::uint64_t afterRevision, std::uint64_t upToRevision,
                            const common::Dictionary& syncParams, common::BorrowedFd outputStream, std::function<void(common::Value)> start,
                            ProgressHandler progress, std::function<void(std::optional<common::Error>)> completion) = 0;
    virtual void resetSyncData(std::function<void(std::optional<common::Error>)> completion) = 0;
    virtual void syncCompleted(const std::optional<common::Error>& error) = 0;
};

}  // namespace platform::mediasync
