#pragma once
// One channel client's connection to the link's broker: the part the wrist's service object
// and the phone-side test peer share. It encodes requests and decodes the broker's events.
//
// Requests wait for the broker's reply: never make one on the event queue, whose events the
// wait depends on. Events run on the queue given to setEventHandler, in the order the broker
// sent them. A shared handle; any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/companion/LinkTypes.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

namespace platform::companion {

enum class LinkSide { Wrist, Phone };

// Where the phone side reaches the broker: its service name in the phone root's service directory.
std::filesystem::path phoneSideSocketPath(const std::filesystem::path& phoneRoot);

class LinkConnection {
public:
    using EventHandler = common::RepeatingCallback<void(LinkEvent)>;

    // The wrist's processes: the broker's service in this device root.
    static LinkConnection toWristSide();
    // The phone side: the broker's socket in the phone's root.
    static common::Result<LinkConnection> toPhoneSide(const std::filesystem::path& phoneRoot);

    // Call once, before any request. Events (and the "Interrupted" of a broker that went
    // away, as `onInterrupted`) run on `queue`.
    void setEventHandler(Queue queue, EventHandler handler, common::RepeatingCallback<void()> onInterrupted = {});

    common::Result<void> attach(const std::string& channel) const;
    // The message's identifier once the link accepted it; reports about it follow as events.
    common::Result<std::string> send(const std::string& channel, const OutgoingMessage& message) const;
    common::Result<std::vector<Device>> devices() const;
    // One end of a byte stream to the other device, met there under the same stream name.
    common::Result<common::UniqueFd> openSocket(const std::string& channel, const std::string& streamName) const;
    // Any request dictionary; the reply's body, or its "Error".
    common::Result<common::Value> request(common::Value body) const;

    void cancel() const { connection_.cancel(); }

private:
    LinkConnection(ipc::Connection connection, std::filesystem::path root)
        : connection_(std::move(connection)), root_(std::move(root)) {}

    ipc::Connection connection_;
    std::filesystem::path root_;  // the device root received resources land in
};

// Decodes one event of the broker; none for events of a kind this client does not know.
std::optional<LinkEvent> decodeLinkEvent(const common::Value& body, const std::filesystem::path& root);

}  // namespace platform::companion
