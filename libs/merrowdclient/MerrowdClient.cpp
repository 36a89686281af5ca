/*
 * Sends one command to the key-rolling service and blocks the caller until the final reply.
 * perform_command builds the request, and the connection's event handler pushes what arrives into
 * a ReplyStream, from which the calling thread takes one event at a time. answer turns each
 * message into a status code and says whether another must be awaited. merrowdMigrateFS puts a
 * work-file check in front of this, so no connection is opened when that file is absent.
 */
#include "libs/merrowdclient/MerrowdClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Connection.h"

namespace merrowd {

namespace {

constexpr common::Log kLog{"com.tamsor.merrowd", "client"};
// The largest signed 32-bit count of milliseconds, close to 25 days, so in practice a wait ends
// with an event.
constexpr std::chrono::milliseconds kReplyTimeout{0x7FFFFFFF};

// The service's messages in arrival order; an error ends the stream. The events live on the
// stream's queue, each counted once in `arrived_`.
class ReplyStream {
public:
    void push(common::Result<platform::ipc::Message> event) {
        queue_.sync([&] { events_.push_back(std::move(event)); });
        // Signalled only after the event is queued, so a wait that succeeds in next() finds
        // `events_` non-empty and front() is valid.
        arrived_.signal();
    }
    std::optional<common::Result<platform::ipc::Message>> next() {
        if (!arrived_.waitFor(kReplyTimeout)) return std::nullopt;
        return queue_.syncValue([&] {
            auto event = std::move(events_.front());
            events_.pop_front();
            return event;
        });
    }

private:
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.merrowd.client.replies");
    platform::Semaphore arrived_;
    std::deque<common::Result<platform::ipc::Message>> events_;
};

int answer(const common::Value& reply, common::Value* result, const CommandCallback& callback, bool& done) {
    done = true;
    const common::Value* status = reply.find("IPCStatus");
    if (!status || !status->string()) {
        kLog.error("Status missing from response");
        return kCommandError;
    }
    const std::string& text = *status->string();
    if (text == "Complete") {
        if (result) {
            const common::Value* results = reply.find("Results");
            *result = results ? *results : common::Value();
        }
        return 0;
    }
    if (text == "Callback") {
        // The callback gets the caller's slot as it stands, which may be null; this reply's own
        // contents are not copied into it.
        if (callback) callback(result);
        done = false;
        return 0;
    }
    if (text == "Failed") {
        kLog.error("Failed Status from Server");
        return kCommandFailed;
    }
    if (text == "Error") {
        kLog.error("Error from server");
        return kCommandError;
    }
    if (text == "PermFail") {
        kLog.error("Entitlement check failed in merrowd for  program(%d): %s", static_cast<int>(::getpid()),
                   program_invocation_short_name);
        return kCommandNotPermitted;
    }
    kLog.error("Unrecognized return status");
    return kCommandError;
}

}  // namespace

int perform_command(std::string_view command, common::Value* result, const CommandCallback& callback,
                    const std::vector<std::pair<std::string, std::optional<common::Value>>>& pairs) {
    common::Dictionary request{{"Command", common::Value(command)}};
    for (const auto& [key, value] : pairs) {
        // Assigned by key, so a repeated key keeps its last value and a pair named "Command" would
        // replace the command itself.
        if (value) request[key] = *value;
    }

    // Shared with the event handler, so an event that arrives after this function has returned
    // still has a live stream to land in.
    auto stream = std::make_shared<ReplyStream>();
    const auto connection = platform::ipc::Connection::toService(std::string(kServiceName));
    connection.setEventHandler([stream](common::Result<platform::ipc::Message> event) { stream->push(std::move(event)); });
    connection.activate();
    connection.send(common::Value(std::move(request)));

    int status = kCommandError;
    for (bool done = false; !done;) {
        auto event = stream->next();
        if (!event || !*event) {
            kLog.error("Could not receive response from proxy");
            break;
        }
        status = answer((*event)->body(), result, callback, done);
    }
    connection.cancel();
    return status;
}

std::int32_t merrowdMigrateFS() {
    kLog.debug("Starting merrowdMigrator");
    struct stat st {};
    // lstat does not follow a link, and a failure for whatever reason counts as no work file.
    if (::lstat(common::fs::hostPath(kWorkFile).c_str(), &st) != 0) {
        kLog.log("Merrowd not running as workfile does not exist, exiting");
        return 0;
    }
    common::Value results;
    std::int32_t status = perform_command("MigrateAB", &results, nullptr);
    if (status == 0) {
        const common::Integer* number = results.integer();
        // Keeps the low 32 bits, so a "Results" of -7 comes back as -7.
        status = number ? static_cast<std::int32_t>(number->bits) : 0;
    }
    kLog.log("Ending merrowdMigrator:%d", status);
    return status;
}

}  // namespace merrowd
