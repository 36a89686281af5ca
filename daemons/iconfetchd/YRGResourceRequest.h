#pragma once
// One icon asked of the phone: sent once through its transport, then completed exactly once,
// by the phone's response, a failed send, or its abort timer at twice the time-out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/dispatch/SectionLock.h"

namespace platform::connectiontimers {
class PersistentTimer;
}
namespace platform::pb {
class Message;
}
namespace iconfetch {
class YRGPBResourceResponse;
}

namespace iconfetchd {

// What sends a request: the daemon. Answers the message identifier, or none when the send
// failed (the handlers have run by then).
class YRGResourceRequestProtocol {
public:
    using RequestHandler = std::function<void(const std::optional<std::string>& identifier, const std::optional<common::Error>& error)>;
    using ErrorHandler = std::function<void(const common::Error& error)>;

    virtual ~YRGResourceRequestProtocol() = default;
    virtual std::optional<std::string> sendProtobufRequest(const platform::pb::Message& message, std::uint16_t type,
                                                           std::int32_t priority, bool expectsResponse,
                                                           RequestHandler requestHandler, ErrorHandler errorHandler,
                                                           double timeout) = 0;
};

class YRGResourceRequest : public std::enable_shared_from_this<YRGResourceRequest> {
public:
    using Completion = std::function<void(const std::optional<common::Bytes>& data)>;

    YRGResourceRequest(std::string bundleID, std::uint16_t type, std::int32_t variant, Completion completion);
    ~YRGResourceRequest();

    // Once only.
    std::optional<std::string> sendWithTransport(YRGResourceRequestProtocol& transport, double timeout);
    // The phone's response (none: it failed).
    void handleResponse(const iconfetch::YRGPBResourceResponse* response);
    void abort();
    void invalidateTimer();

    const std::string& bundleID() const { return bundleID_; }
    bool isCompleted() const;
    // "<bundle identifier>.<type>.<variant>"
    std::string description() const;

private:
    void timerAbort(const common::Value& userInfo);
    void complete(const std::optional<common::Bytes>& data);

    const std::uint16_t type_;
    const std::string bundleID_;
    const std::int32_t variant_;
    platform::SectionLock lock_;  // guards the fields below
    Completion completionBlock_;
    bool sent_ = false;
    std::unique_ptr<platform::connectiontimers::PersistentTimer> persistentTimer_;
    std::optional<std::string> wynIdentifier_;
};

}  // namespace iconfetchd
