#include "daemons/mobile_tosket/PowerAssertionAgent.h"

#include <chrono>

#include "common/log/Log.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/Transaction.h"

namespace tosket {
namespace {

const common::Log kLog{"com.tamsor.mobile.tosket", "main"};

constexpr std::string_view kCommandKey = "CommandKey";
constexpr std::string_view kCreateAssertion = "CommandCreateAssertion";
constexpr std::string_view kCreatedType = "PreventUserIdleSystemSleep";

const char* problem(const common::Value* value) { return value ? "Object was the wrong type" : "Object was NULL"; }

// The request's error code ("InvalidRequest"), or the assertion it asks for.
common::Result<AssertionRequest> parseRequest(const common::Value& request, const std::string& client) {
    auto invalid = [] { return common::fail(common::PlatformError::Malformed, "InvalidRequest"); };
    const common::Value* command = request.find(kCommandKey);
    if (!command || !command->isString()) {
        kLog.error("Incoming message from %@ is missing command. (%s)", client, problem(command));
        return invalid();
    }
    if (*command->string() != kCreateAssertion) {
        kLog.error("received unknown request from %@.", client);
        return invalid();
    }
    AssertionRequest out;
    const common::Value* type = request.find("AssertionTypeKey");
    if (!type || !type->isString()) {
        kLog.error("ASSERTION_TYPE_KEY from %@ is invalid (%s).", client, problem(type));
        return invalid();
    }
    if (*type->string() == "PreventUserIdleSystemSleep" || *type->string() == "PreventSystemSleep") {
        kLog.error("Workaround 11510010 for %@, ignoring %@ forcing %@.", client, *type->string(), kCreatedType);
    } else if (*type->string() != "VRQPowerAssertionTypeWirelessSync") {
        kLog.error("ASSERTION_TYPE_KEY from %@ is not one of the recognized types.", client);
        return invalid();
    }
    // Whatever was asked for, the power manager gets an idle-sleep assertion.
    out.type = std::string(kCreatedType);
    const common::Value* name = request.find("AssertionNameKey");
    if (!name || !name->isString()) {
        kLog.error("ASSERTION_NAME_KEY from %@ is invalid (%s).", client, problem(name));
        return invalid();
    }
    out.name = *name->string();
    if (const common::Value* details = request.find("AssertionDetailKey")) {
        if (!details->isString()) {
            kLog.error("ASSERTION_DETAILS_KEY from %@ is invalid (%s).", client, problem(details));
            return invalid();
        }
        out.details = *details->string();
    }
    const common::Value* timeout = request.find("AssertionTimeoutKey");
    if (!timeout || !timeout->isNumber()) {
        kLog.error("ASSERTION_TIMEOUT_KEY from %@ is invalid (%s).", client, problem(timeout));
        return invalid();
    }
    out.timeout = *timeout->asDouble();
    return out;
}

void sendError(hostlink::brockel_connection* connection, const char* code) {
    common::Value reply{common::Dictionary{}};
    reply.set("ErrorKey", code);
    if (const int rc = hostlink::brockel_send_message(connection, reply, hostlink::kBrockelMessageFormatBinary); rc != 0)
        kLog.error("brockel_send_message() failed: %d", rc);
}

// One held assertion and the wait for the host: whichever of the socket's readiness and the
// time limit comes first ends it, on the session's queue.
class AssertionHold : public std::enable_shared_from_this<AssertionHold> {
public:
    AssertionHold(hostlink::brockel_connection* connection, std::string client, std::optional<std::uint64_t> assertion)
        : connection_(connection), client_(std::move(client)), assertion_(assertion) {}

    void wait(double seconds) {
        const int socket = hostlink::brockel_get_socket(connection_);
        if (socket < 0) {
            kLog.error("brockel_get_socket() for %@ returned -1.", client_);
            finish();
            return;
        }
        auto self = shared_from_this();
        readable_ = platform::Source::read(common::BorrowedFd(socket), queue_);
        readable_.setEventHandler([self] {
            char bytes[10];
            const ssize_t read = hostlink::brockel_recv(self->connection_, bytes, sizeof bytes);
            if (read > 0)
                kLog.error("Read %ld bytes but expected none.", static_cast<long>(read));
            else if (read == 0)
                kLog.info("Connection closed for client %@.", self->client_);
            else
                kLog.error("select() for %@ failed: %s.", self->client_, "the host connection failed");
            self->finish();
        });
        timer_ = platform::Timer(queue_);
        timer_.setHandler([self] {
            kLog.info("select() timed out.");
            self->finish();
        });
        const auto limit = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
        timer_.schedule(platform::Deadline::after(limit), platform::Duration::zero());
        queue_.async([self] {
            self->readable_.activate();
            self->timer_.activate();
        });
    }

    // Releases the assertion and the host, once.
    void finish() {
        if (done_) return;
        done_ = true;
        readable_.cancel();
        timer_.cancel();
        if (assertion_) (void)platform::device::Device::shared().releaseAssertion(*assertion_);
        // The read source watches its own duplicate of the socket; disconnecting is safe now.
        hostlink::brockel_disconnect(connection_);
        connection_ = nullptr;
        readable_ = {};
        timer_ = {};
        platform::ipc::endTransaction();
    }

private:
    hostlink::brockel_connection* connection_;
    std::string client_;
    std::optional<std::uint64_t> assertion_;
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.mobile.tosket.hold");
    platform::Source readable_;
    platform::Timer timer_;
    bool done_ = false;
};

}  // namespace

PowerAssertionAgent& PowerAssertionAgent::shared() {
    static PowerAssertionAgent* agent = new PowerAssertionAgent();
    return *agent;
}

bool PowerAssertionAgent::start() {
    kLog.info("Starting up");
    // The wait's time limit runs on the device's clocks.
    (void)platform::device::Device::shared().followDeviceClocks();
    auto listener = platform::ipc::takeListener(kServiceName);
    if (!listener) {
        kLog.error("Could not listen on %{public}s: %@", std::string(kServiceName), listener.error());
        return false;
    }
    listener_ = std::move(*listener);
    listener_.setConnectionHandler(platform::Queue::main(), [](platform::ipc::Connection connection) {
        connection.setTargetQueue(platform::Queue::global());
        connection.setEventHandler([connection](common::Result<platform::ipc::Message> event) {
            if (!event) return;  // the connection went away
            platform::ipc::ScopedTransaction transaction;
            connection.cancel();
            PowerAssertionAgent::shared().handleStartMessage(*event);
        });
        connection.activate();
    });
    listener_.activate();
    return true;
}

void PowerAssertionAgent::handleStartMessage(const platform::ipc::Message& message) {
    common::Value info;
    if (const int rc = hostlink::brockel_copy_checkin_info(message, &info); rc != 0) {
        kLog.error("Unable to copy brockel checkin info: %d", rc);
        return;
    }
    hostlink::brockel_connection* connection = nullptr;
    common::Value reply;
    int rc = 0;
    {
        platform::ScopedBlockingWait blocking;  // the check-in waits for the host
        rc = hostlink::secure_brockel_checkin(&connection, &info, &reply);
    }
    if (!reply.isDictionary()) {
        kLog.error("Brockel checkin did not provide connection info: %d", rc);
        if (connection) hostlink::brockel_disconnect(connection);
        return;
    }
    const std::string* path = reply.stringAt(hostlink::kBrockelCheckinPath);
    const std::string where = path ? *path : "";
    if (rc != 0 || !connection) {
        kLog.error("Unable to check in with brockel at path '%@': %d", where, rc);
        return;
    }
    kLog.info("Checked in at path '%@'", where);
    const std::string* client = reply.stringAt(hostlink::kBrockelCheckinClientNameKey);
    if (!client) {
        kLog.error("Check in client name was bad at path '%@'.", where);
        hostlink::brockel_disconnect(connection);
        return;
    }

    common::Value request;
    const int received = hostlink::brockel_receive_message(connection, &request);
    if (received != 0 || !request.isDictionary()) {
        kLog.error("brockel_receive_message() failed: %d (%s).", received,
                   received != 0 ? "Object was NULL" : "Object was the wrong type");
        hostlink::brockel_disconnect(connection);
        return;
    }
    auto parsed = parseRequest(request, *client);
    if (!parsed) {
        sendError(connection, "InvalidRequest");
        hostlink::brockel_disconnect(connection);
        return;
    }
    common::Dictionary properties;
    properties["AssertName"] = common::Value(parsed->name);
    if (parsed->details) properties["Details"] = common::Value(*parsed->details);
    properties["TimeoutSeconds"] = common::Value(parsed->timeout);
    properties["TimeoutAction"] = common::Value("TimeoutActionTurnOff");
    auto assertion = platform::device::Device::shared().createAssertion(parsed->type, std::move(properties));
    if (!assertion) {
        kLog.error("IOPMAssertionCreateWithDescription() for %@ failed: 0x%x.", *client,
                   static_cast<unsigned>(assertion.error().code()));
        sendError(connection, "DriverError");
        hostlink::brockel_disconnect(connection);
        return;
    }
    kLog.info("Creating assertion %@ %@ %@ for %@.", parsed->type, parsed->name, parsed->details.value_or(""), *client);
    if (const int sent = hostlink::brockel_send_message(connection, common::Value(common::Dictionary{}),
                                                        hostlink::kBrockelMessageFormatBinary); sent != 0)
        kLog.error("brockel_send_message() failed: %d", sent);
    // The hold outlives this start message: it keeps the process's transaction until it ends.
    platform::ipc::beginTransaction();
    std::make_shared<AssertionHold>(connection, *client, *assertion)->wait(parsed->timeout);
}

}  // namespace tosket
