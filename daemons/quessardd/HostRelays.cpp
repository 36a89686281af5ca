#include "daemons/quessardd/HostRelays.h"

#include <unistd.h>

#include <filesystem>

#include "daemons/quessardd/DaemonLog.h"
#include "daemons/quessardd/ModeClients.h"
#include "daemons/quessardd/RelayFormats.h"
#include "daemons/quessardd/StreamClient.h"
#include "daemons/quessardd/StreamFanout.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/device/Device.h"
#include "platform/procinfo/ProcessPath.h"
#include "platform/procinfo/ProcessTable.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace quessardd {
namespace {

namespace rt = platform::traceruntime;

std::string clientNameOf(const common::Value& checkin) {
    const std::string* name = checkin.stringAt(hostlink::kBrockelCheckinClientNameKey);
    return name ? name->substr(0, 255) : "<unknown>";
}

std::optional<std::string> processNameOf(std::int32_t pid) {
    auto path = platform::procinfo::processPath(pid, 1024);
    if (!path) return std::nullopt;
    return std::filesystem::path(*path).filename().string();
}

std::string deviceHostName() {
    auto name = platform::device::Device::shared().property("DeviceName");
    const std::string* text = name ? name->string() : nullptr;
    return text ? text->substr(0, 256) : "localhost";
}

}  // namespace

void relayLog(const char* function, int line, const std::string& message) {
    if (message.size() > 1024) return logLine(kLogError, "Failed to construct log string");
    logLine(kLogError, "%s:%d %s", function, line, message);
}

bool RelayConnection::sendAll(const common::Bytes& bytes, const char* function, int line) {
    const ssize_t sent = hostlink::brockel_send(connection, bytes.data(), bytes.size());
    if (sent == static_cast<ssize_t>(bytes.size())) return true;
    relayLog(function, line, std::string(line == 178 ? "Failed to send message type" : "Failed to stream message") + "; brockel_send returned " +
                                 std::to_string(sent) + ", expected " + std::to_string(bytes.size()) + ": " + std::strerror(errno));
    return false;
}

bool RelayConnection::sendMessage(const common::Value& message) {
    if (failed) return true;
    if (!sendAll(common::Bytes{kRelayPlistMessage}, "secure_send_message", 178)) return false;
    if (const int rc = hostlink::brockel_send_message(connection, message, hostlink::kBrockelMessageFormatBinary); rc != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(rc));
        relayLog("secure_send_message", 184, std::string("Got error ") + code + " from brockel_send_message");
        return false;
    }
    return true;
}

void RelayConnection::sendError(const char* code) {
    if (errorSent) return;
    errorSent = true;
    if (!sendMessage(common::Value(common::Dictionary{{"Error", std::string(code)}})))
        relayLog("secure_send_error", 218, "Could not send error response to host");
}

bool RelayConnection::write(const common::Value& dictionary) {
    auto entry = rt::decodeStreamEntry(dictionary);
    if (!entry) return !failed;
    if (form == Form::Text) {
        static const std::string host = deviceHostName();
        if (auto line = syslogLine(*entry, host, processNameOf)) {
            const ssize_t sent = hostlink::brockel_send(connection, line->data(), line->size());
            if (sent != static_cast<ssize_t>(line->size())) failed = true;
        }
        return !failed;
    }
    const std::uint64_t now = rt::timesNow().wallNanos;
    auto message = entryMessage(*entry, static_cast<std::int64_t>(now / 1'000'000'000), static_cast<std::int32_t>(now % 1'000'000'000 / 1000), relayLog);
    if (message && !sendAll(*message, "secure_send_activity_stream_message", 151)) {
        relayLog("serialize_and_send_stream_entry", 650, "Failed to send buffer to client");
        failed = true;
    }
    return !failed;
}

void RelayConnection::release() { hostlink::brockel_disconnect(connection); }

void HostRelays::start() {
    auto byteRelay = hostlink::brockel_checkin_xpc(kByteRelayService, 0, std::nullopt, [this](hostlink::brockel_connection* connection, common::Value checkin) {
        handleByteRelay(connection, checkin);
    });
    if (byteRelay != 0) logLine(kLogError, "Could not check in %s: %d", kByteRelayService, byteRelay);
    auto textRelay = hostlink::brockel_checkin_xpc(kTextRelayService, 0, std::nullopt, [this](hostlink::brockel_connection* connection, common::Value checkin) {
        handleTextRelay(connection, checkin);
    });
    if (textRelay != 0) logLine(kLogError, "Could not check in %s: %d", kTextRelayService, textRelay);
}

// The initial message is read with no thread waiting for the host.
void HostRelays::handleByteRelay(hostlink::brockel_connection* connection, const common::Value& checkin) {
    auto relay = std::make_shared<RelayConnection>();
    relay->connection = connection;
    relay->clientName = clientNameOf(checkin);
    hostlink::brockel_receive_messages(connection, setUpQueue_, [this, relay](int rc, const common::Value& message) {
        setUpByteRelay(relay, rc, message);
        return false;
    });
}

void HostRelays::setUpByteRelay(const std::shared_ptr<RelayConnection>& relay, int rc, const common::Value& message) {
    hostlink::brockel_connection* connection = relay->connection;
    if (rc > 1) {
        char code[16];
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(rc));
        relayLog("secure_receive_message", 125, std::string("brockel_receive_message returned error ") + code);
    }
    const auto close = [&] { relay->release(); };
    if (rc != 0 || !message.isDictionary()) {
        relayLog("handle_os_trace_connection", 744, "Failed to receive initial message from client " + relay->clientName);
        relay->sendError("NoInitialMessage");
        return close();
    }
    const std::string* request = message.stringAt("Request");
    if (!request) {
        relayLog("handle_os_trace_connection", 751, "Invalid initial message from client " + relay->clientName + ": " + message.description());
        relay->sendError("MalformedSetupMessage");
        return close();
    }
    if (*request == "StartActivity") {
        const common::Value* pid = message.find("Pid");
        const std::uint32_t types = static_cast<std::uint16_t>(message.uint64At("MessageFilter").value_or(0));
        const std::uint32_t flags = static_cast<std::uint32_t>(message.uint64At("StreamFlags").value_or(0));
        // A pid that is no whole 64-bit number would otherwise become -1, every process's entries.
        if (!pid || !pid->asInt64()) {
            relayLog("set_up_activity", 674, "Missing pid in initial message from client " + relay->clientName + ": " + message.description());
            relay->sendError("MalformedSetupMessage");
            return close();
        }
        if (hostlink::brockel_get_socket(connection) < 0) {
            relayLog("set_up_activity", 686, "Failed to get socket for connection from client " + relay->clientName);
            relay->sendError("NoSocket");
            return close();
        }
        if (!relay->sendMessage(common::Value(common::Dictionary{{"Status", std::string("RequestSuccessful")}})))
            relayLog("secure_send_status", 203, "Could not send error response to host");
        return startStream(relay, *pid->asInt64(), flags & 0x3f, types);
    }
    if (*request == "PidList") {
        sendPidList(*relay);
        return close();
    }
    relayLog("handle_os_trace_connection", 764, "Invalid initial message from client " + relay->clientName + ": " + message.description());
    relay->sendError("MalformedSetupMessage");
    close();
}

void HostRelays::sendPidList(RelayConnection& relay) {
    common::Dictionary payload;
    auto table = platform::procinfo::processTable();
    if (!table) {
        relayLog("get_max_proc", 278, "Failed to get max proc count (" + table.error().description() + ")");
    } else {
        const pid_t self = ::getpid();
        for (const auto& process : *table) {
            if (process.pid == 0 || process.pid == self || !process.inDeviceRoot) continue;
            const std::string name = processNameOf(process.pid).value_or(process.command).substr(0, 1024);
            if (name.starts_with("brennowick") || name.starts_with("quessardd") || name.starts_with("syslog_relay")) continue;
            payload[std::to_string(process.pid)] = common::Value(common::Dictionary{{"ProcessName", name}});
        }
    }
    if (!relay.sendMessage(common::Value(common::Dictionary{{"Status", std::string("RequestSuccessful")}, {"Payload", std::move(payload)}})))
        relayLog("send_pid_list", 323, "Failed to send PID list");
}

void HostRelays::handleTextRelay(hostlink::brockel_connection* connection, const common::Value& checkin) {
    auto relay = std::make_shared<RelayConnection>();
    relay->connection = connection;
    relay->clientName = clientNameOf(checkin);
    relay->form = RelayConnection::Form::Text;
    // Log and trace messages of every process, never info or debug ones.
    startStream(relay, -1, 0x8c, kTypeTrace | kTypeLog);
}

void HostRelays::startStream(const std::shared_ptr<RelayConnection>& relay, std::int64_t pid, std::uint32_t flags, std::uint32_t types) {
    auto client = std::make_shared<StreamClient>();
    client->kind = StreamClient::Kind::Relay;
    client->flags = flags;
    client->types = types;
    client->pid = ::getpid();
    client->name = relay->clientName;
    client->relay = relay;
    if (pid != -1) {
        StreamFilter filter;
        filter.pids.insert(pid);
        client->filter = std::move(filter);
    }
    modes_.add(client, modeOf(flags));
    fanout_.insert(std::move(client));
}

}  // namespace quessardd
