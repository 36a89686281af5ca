#pragma once
// The daemon's side of the install link: listens on the paired-device channel for the
// phone's connection requests ({"type": 1, "UUID": u}), opens a stream named u to the phone,
// wraps it in a record socket and hands every record to the delegate on the delegate's
// queue, one at a time (the next is read once the delegate returned), and tells the delegate
// when the socket ends with an error. A new request replaces the current socket ("Force-closing
// socket"), so there is at most one. The phone's opening role of the link is not served here.
//
// Socket state lives on the internal queue; the public calls run there synchronously, so a
// writer blocks until its record is on the wire (or the send deadline passed).

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/quarrishd/Shared/QFYSocket.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"

namespace quarrishd {

inline constexpr const char* kQFYInstallChannel = "com.tamsor.private.ferrit.quarrish";

class QFYWYNSocketManagerDelegateProtocol {
public:
    virtual ~QFYWYNSocketManagerDelegateProtocol() = default;
    // The parsed property list of a dictionary record (a dictionary when the phone follows the
    // format) or the data of a data record.
    virtual void receivedDictionaryOrData(const common::Value& object) = 0;
    virtual void socketDidCloseWithError(const common::Error& error) = 0;
};

// A write's failure: the socket's error, or none when there was no socket to write to.
using QFYWriteResult = tl::expected<void, std::optional<common::Error>>;

class QFYWYNSocketManager : public platform::companion::ServiceDelegate,
                            public std::enable_shared_from_this<QFYWYNSocketManager> {
public:
    // None (after an error line) when the channel's service cannot be made or joined. The
    // delegate is held weakly; records are dropped while there is no delegate or queue.
    static std::shared_ptr<QFYWYNSocketManager> initWithDelegate(std::weak_ptr<QFYWYNSocketManagerDelegateProtocol> delegate,
                                                                 std::optional<platform::Queue> queue);
    ~QFYWYNSocketManager() override;

    // Writes a shutdown record on the current socket and closes it without telling the delegate.
    void resetSocket();
    // Through the current socket; a failure resets the socket (the delegate hears of it later).
    QFYWriteResult writeDictionary(const common::Value& dictionary);
    QFYWriteResult writeData(const common::Bytes& data);
    QFYWriteResult writeBytes(std::span<const std::uint8_t> bytes);

    // platform::companion::ServiceDelegate, on the internal queue.
    void incomingData(platform::companion::Service& service, const common::Bytes& data,
                      const platform::companion::MessageContext& context) override;

    void handleWYNRelayConnection(const std::string& fromID, const std::string& uuid,
                                  const platform::companion::MessageContext& context);

    const platform::Queue& internalQueue() const { return internalQueue_; }
    // Tests: the stream the current socket reads (-1 without one).
    int currentSocketFDForTesting();

private:
    QFYWYNSocketManager(std::weak_ptr<QFYWYNSocketManagerDelegateProtocol> delegate, std::optional<platform::Queue> queue);
    void connectionOpened(common::Result<std::shared_ptr<platform::companion::DeviceConnection>> opened,
                          platform::companion::MessageContext context);
    void deliver(const std::shared_ptr<QFYSocket>& from, common::Result<common::Value> record, QFYSocket::Next next);
    void resetWithError(std::optional<common::Error> error);
    QFYWriteResult write(const std::function<common::Result<void>(QFYSocket&)>& operation);

    const std::weak_ptr<QFYWYNSocketManagerDelegateProtocol> delegate_;
    const std::optional<platform::Queue> queue_;
    const platform::Queue internalQueue_ = platform::Queue::serial("com.tamsor.Quarrish.SocketManager");
    std::unique_ptr<platform::companion::Service> service_;
    std::shared_ptr<QFYSocket> socket_;  // on the internal queue only
};

}  // namespace quarrishd
