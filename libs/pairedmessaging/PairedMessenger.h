#pragma once
// The paired-device message convention every sync daemon follows on its own channel: each
// message a generated message in the link's envelope with its type from the daemon's table, sent
// to the default paired device at the daemon's priority; one handler per incoming request type,
// running on the messaging queue; a response named by the request's outgoingResponseIdentifier;
// reply and delivery timers kept in the caller's containers, keyed by message identifier;
// delivery reports handed to the daemon.
//
// The values (channel, table, priority, options) stay the daemon's. Create it, register the
// handlers in start()'s callback (before the first delivery), then send from any queue. The
// containers are touched on the messaging queue only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/log/Log.h"
#include "libs/pairedmessaging/MessageTypeTable.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/Transaction.h"
#include "platform/pb/DataReader.h"

namespace pairedmessaging {

using Envelope = platform::companion::Protobuf;
using Handler = common::RepeatingCallback<void(const Envelope&)>;
// The peer's answer to a request, or none when it never came.
using ReplyCallback = common::RepeatingCallback<void(const Envelope*)>;
using ReplyContainer = std::map<std::string, ReplyCallback>;

// One armed one-shot timer and the transaction it holds; destroying it cancels the timer and
// ends the transaction.
class ArmedTimer {
public:
    explicit ArmedTimer(platform::Timer timer) : timer_(std::move(timer)) {}
    ~ArmedTimer() { timer_.cancel(); }
    ArmedTimer(const ArmedTimer&) = delete;
    ArmedTimer& operator=(const ArmedTimer&) = delete;

private:
    platform::Timer timer_;
    platform::ipc::ScopedTransaction transaction_;
};
using TimerContainer = std::map<std::string, std::unique_ptr<ArmedTimer>>;

// What the daemon hears of its sends; each answers whether the identifier was one of its own.
class DeliveryDelegate {
public:
    virtual ~DeliveryDelegate() = default;
    virtual bool messageIdentifierDidSend(const std::string& identifier, bool success,
                                          const std::optional<common::Error>& error) = 0;
    virtual bool messageIdentifierHasBeenDelivered(const std::string& identifier,
                                                   const platform::companion::MessageContext& context) = 0;
};

class PairedMessenger : public platform::companion::ServiceDelegate,
                        public std::enable_shared_from_this<PairedMessenger> {
public:
    struct Options {
        std::string channel;
        MessageTypeTable types;
        std::int64_t priority = 0;
        platform::Queue queue;  // the messaging queue
    };
    PairedMessenger(Options options, const common::Log& log);

    // Creates the channel's service, lets `associateHandlers` register the handlers, and attaches
    // with this messenger as the service's delegate on the messaging queue. Once only.
    common::Result<void> start(std::weak_ptr<DeliveryDelegate> delegate,
                               const std::function<void(PairedMessenger&)>& associateHandlers);
    // Incoming requests (not responses) of `type`, on the messaging queue.
    void setHandler(std::uint16_t type, Handler handler);

    const platform::Queue& queue() const { return options_.queue; }
    platform::companion::Service* service() const { return service_.get(); }

    // A time-out of none or 0 gets the link's maximum. The identifier the link gave, or its error.
    common::Result<std::string> sendProtobuf(const platform::pb::Message& message, common::Dictionary options);
    common::Result<std::string> sendMessage(const platform::pb::Message& message, double timeout, bool wantsAcknowledgement,
                                            const std::string& queueOneIdentifier, bool bluetoothOnly);
    // Stores `reply` in `replies` under the identifier when the send succeeded and both were given.
    common::Result<std::string> sendRequest(const platform::pb::Message& message, bool expectsResponse, ReplyCallback reply,
                                            ReplyContainer* replies, double timeout, bool wantsAcknowledgement,
                                            bool bypass);
    common::Result<std::string> sendResponse(const platform::pb::Message& response, const std::string& requestIdentifier,
                                             bool bypass);

    // Arms a one-shot timer on the messaging queue (and a transaction until it fires or is
    // cancelled); with `replies` only when it holds the identifier. Whether a timer was armed.
    bool scheduleTimer(const std::string& identifier, ReplyContainer* replies, double timeout,
                       common::RepeatingCallback<void(ReplyCallback)> timeoutHandler, TimerContainer& timers,
                       const std::string& utilityName);
    void cancelTimer(const std::string& identifier, TimerContainer& timers, const std::string& utilityName);

    bool isDefaultPairedDeviceNearby() const;

    // The handler shape: logs the envelope, decodes it into a fresh Request; none (logged) when
    // malformed.
    template <class Request>
    std::shared_ptr<Request> decodeRequest(const Envelope& envelope) const {
        logEnvelope(envelope);
        auto request = std::make_shared<Request>();
        platform::pb::DataReader reader(envelope.data());
        if (!request->readFrom(reader)) {
            logParseFailure();
            return nullptr;
        }
        return request;
    }
    // Answers a request on `queue` inside a transaction: `build` makes the response there.
    void respondOn(const platform::Queue& queue, const Envelope& request, bool bypass,
                   common::OnceCallback<std::shared_ptr<platform::pb::Message>()> build);
    void logEnvelope(const Envelope& envelope) const;
    void logParseFailure() const;

    // ServiceDelegate
    void didSend(platform::companion::Service&, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override;
    void hasBeenDelivered(platform::companion::Service&, const std::string& identifier,
                          const platform::companion::MessageContext& context) override;

private:
    Options options_;
    const common::Log& log_;
    platform::QueueChecker checker_;
    std::unique_ptr<platform::companion::Service> service_;
    std::weak_ptr<DeliveryDelegate> delegate_;
};

}  // namespace pairedmessaging
