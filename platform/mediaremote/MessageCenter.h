#pragma once
// The media-remote channel's message centre: one send operation with every parameter the
// channel's messages take, one target per incoming type (requests and responses alike), the
// delegate's delivery reports, and the phone's connectivity, which follows whether the default
// paired device is nearby.
//
// Targets, the delegate and connectivity observers run on the centre's callback queue, one
// serial queue. Register every target before start(). Sends may come from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/core/Result.h"
#include "platform/companion/Protobuf.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"

namespace platform::mediaremote {

struct OutgoingRequest {
    std::optional<common::Bytes> payload;  // none for an empty message
    std::uint16_t type = 0;
    std::int64_t priority = 0;
    double timeout = 0;  // seconds; 0: the link's maximum
    bool bypass = false;
    bool skipStorage = false;
    bool expectReply = false;
    std::optional<std::string> queueOneIdentifier;
};

class MessageCenterDelegate {
public:
    virtual ~MessageCenterDelegate() = default;
    // A sent message: delivered (no error) or failed. A link time-out arrives as the centre's
    // code kMessageCenterErrorTimedOut; every other failure keeps the link's error.
    virtual void messageCenterDidSend(const std::string& identifier, const std::optional<common::Error>& error) = 0;
};

class MessageCenter : public companion::ServiceDelegate, public std::enable_shared_from_this<MessageCenter> {
public:
    using Target = common::RepeatingCallback<void(const companion::Protobuf&)>;
    using ConnectivityObserver = common::RepeatingCallback<void(bool connected)>;

    static std::shared_ptr<MessageCenter> create(std::string channel);

    void addTarget(std::uint16_t type, Target target);
    void setDelegate(std::weak_ptr<MessageCenterDelegate> delegate);
    void addConnectivityObserver(ConnectivityObserver observer);
    // Attaches to the channel: incoming messages start to arrive.
    common::Result<void> startHandlingMessages();

    // The message's identifier once the link accepted it.
    common::Result<std::string> send(const OutgoingRequest& request);
    bool isConnected() const;
    const Queue& callbackQueue() const { return callbackQueue_; }

    // companion::ServiceDelegate
    void didSend(companion::Service&, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override;
    void incomingUnhandledProtobuf(companion::Service&, const companion::Protobuf& message) override;
    void nearbyDevicesChanged(companion::Service&, const std::vector<companion::Device>& devices) override;

private:
    explicit MessageCenter(std::string channel);
    void route(const companion::Protobuf& message);

    const std::string channel_;
    const Queue callbackQueue_;
    std::unique_ptr<companion::Service> service_;
    std::map<std::uint16_t, Target> targets_;            // fixed once started
    std::weak_ptr<MessageCenterDelegate> delegate_;       // set before start
    std::vector<ConnectivityObserver> observers_;         // on the callback queue
    std::optional<bool> connected_;                       // on the callback queue; none: ask the link
};

}  // namespace platform::mediaremote
