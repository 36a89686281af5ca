#include "daemons/brockeld/services/StartService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelListener.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/EnvironmentQueue.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "daemons/brockeld/services/ServiceArk.h"
#include "libs/hostlink/StartMessage.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/launch/Launch.h"

namespace brockeld {

namespace {

using common::Value;

start_service_environment gStartEnvironment;  // on the environment queue only

bool unlockedSinceBoot() {
    const auto unlocked = brockel_environment_queue().syncValue([] { return gStartEnvironment.unlocked_since_boot; });
    return unlocked && unlocked();
}

// Services a USB or proxied host may start without a session.
bool startsWithoutSession(const std::string& service, int connection_type) {
    return (connection_type == kConnUSB || connection_type == kConnProxied) &&
           (service == "com.tamsor.mobile.insecure_divorez_proxy" || service == "com.tamsor.foreshellservice_v2");
}

// Admission: the entry, and whether an instance was reserved for it.
struct Admission {
    Value entry;
    std::optional<std::uint64_t> instance;
};

std::optional<Admission> admit(conn_state* state, service_ark* ark, const std::string& service, std::string* error) {
    auto entry = service_ark_copy_entry(ark, service);
    if (!entry) {
        brockel_log_as("spawn_service_agent", "Failed to look up service in the map.");
        *error = "InvalidService";
        return std::nullopt;
    }
    const int type = state->connection_type;
    const char* refusal = nullptr;
    if (type == kConnLocal) refusal = "Internal clients are prohibited from starting services.";
    else if (entry->boolAt("USBOnlyService") == true) {
        if (type != kConnUSB) refusal = "Service '%@' is only allowed to run over USB.";
    } else if (type == kConnProxied) {
        if (entry->boolAt("AllowByProxy") != true) refusal = "Service '%@' must be proxyable.";
    } else if (type != kConnUSB) {
        refusal = "Neither Proxied nor USB, service '%@' prohibited.";
    }
    if (refusal) {
        std::string text(refusal);
        if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, service);
        brockel_log_as("spawn_service_agent", "%s", text);
        *error = "ServiceProhibited";
        return std::nullopt;
    }
    Admission admission{std::move(*entry), std::nullopt};
    if (const Value* limit = admission.entry.find("InstanceLimit")) {
        const auto count = limit->asInt64();
        std::uint64_t instance = 0;
        if (!count) {
            brockel_log_as("spawn_service_agent", "Invalid instance limit specified for '%@'", service);
            *error = "ServiceLimit";
            return std::nullopt;
        }
        if (!service_ark_reserve_instance(ark, service, *count, &instance)) {
            brockel_log_as("spawn_service_agent", "Too many instances of service '%@' already running.", service);
            *error = "ServiceLimit";
            return std::nullopt;
        }
        admission.instance = instance;
    }
    return admission;
}

// The entry's program as a one-shot job of the launch service; its label names its service.
std::optional<std::string> register_zideved_job(const std::string& service, const Value& entry) {
    const common::Array* arguments = entry.arrayAt("ProgramArguments");
    if (!arguments || arguments->empty()) {
        brockel_log("No ProgramArguments for %@", service);
        return std::nullopt;
    }
    platform::launch::JobSubmission job;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    job.label = "brockel." + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "." + service;
    for (const Value& argument : *arguments) {
        if (!argument.string()) {
            brockel_log("bad service info");
            return std::nullopt;
        }
        job.programArguments.push_back(*argument.string());
    }
    job.environment[hostlink::kOneShotServiceVariable] = job.label;
    job.serviceNames = {job.label};
    if (const std::string* user = entry.stringAt("UserName")) job.userName = *user;
    if (auto submitted = platform::launch::submitJob(job); !submitted) {
        brockel_log("SMJobSubmit failed for %@: %@", service, submitted.error());
        return std::nullopt;
    }
    return job.label;
}

// A listening socket for the host: on the interface a network host reached us through, else on
// loopback in the host's family.
common::UniqueFd create_service_socket(const brockelconn* conn, bool ipv6) {
    if (brockelconn_get_type(conn) != kConnNetwork) return common::UniqueFd(create_inet_sock(0, ipv6 ? AF_INET6 : AF_INET));
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(brockelconn_get_socket(conn), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    if (local.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
    else if (local.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
    else return {};
    common::UniqueFd fd(::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), length) != 0 || ::listen(fd.get(), 1) != 0)
        return {};
    return fd;
}

int socketPort(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return -1;
}

// The service log, rotated once it has grown to the limit; none when it cannot be opened.
common::UniqueFd open_service_log_fd() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockeld.log");
    return queue.syncValue([] {
        const auto path = common::fs::hostPath(kServiceLogPath);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && info.st_size >= kServiceLogRotationBytes) {
            const std::string older = path.string() + ".1";
            ::unlink(older.c_str());
            ::rename(path.c_str(), older.c_str());
        }
        auto fd = common::fs::openBeneath(kServiceLogPath, O_CREAT | O_APPEND | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (!fd || ::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            brockel_log_as("open_service_log_fd", "Failed to create %s.", std::string(kServiceLogPath));
            return common::UniqueFd();
        }
        return std::move(*fd);
    });
}

// Sends the start message to the service over a new connection; the connection's end releases
// the instance (once).
bool spawn_xpc_service(service_ark* ark, const std::string& service_name, const Value& entry, const Value& checkin,
                       common::UniqueFd socket, std::optional<std::uint64_t> instance, bool one_shot_job) {
    if (service_name.empty() || service_name.size() > 1024) {
        brockel_log("bad xpc name string");
        return false;
    }
    auto checkinBytes = common::plist::writeBinary(checkin);
    if (!checkinBytes) {
        brockel_log("Couldn't convert checkin info to xpc");
        return false;
    }
    Value start{common::Dictionary{}};
    start.set(std::string(hostlink::kStartCheckinInfoKey), std::string(hostlink::kStartCheckinInfoValue));
    const auto sinceReference = std::chrono::system_clock::now().time_since_epoch() - std::chrono::seconds(978307200);
    start.set(std::string(hostlink::kStartTimestampKey), Value(common::Date{std::chrono::duration<double>(sinceReference).count()}));
    start.set(std::string(hostlink::kStartCheckinDictKey), std::move(*checkinBytes));
    start.set(std::string(hostlink::kStartServiceSocketKey), platform::ipc::FileDescriptor::value(std::move(socket)));
    if (auto log = open_service_log_fd(); log.valid())
        start.set(std::string(hostlink::kStartServiceLogSocketKey), platform::ipc::FileDescriptor::value(std::move(log)));
    if (one_shot_job) start.set(std::string(hostlink::kStartShutdownListenerKey), true);
    if (instance) start.set(std::string(hostlink::kStartKeepConnectionAliveKey), true);

    platform::ipc::Connection connection;
    if (entry.boolAt("MultipleInstances") == true) {
        auto made = platform::launch::connectToInstance(service_name, common::Uuid::random());
        if (!made) {
            brockel_log("Couldn't create xpc connection for %@", service_name);
            return false;
        }
        connection = std::move(*made);
    } else {
        connection = platform::ipc::Connection::toService(service_name);
    }
    auto released = std::make_shared<std::atomic<bool>>(false);
    connection.setEventHandler([ark, instance, released, service_name, connection](common::Result<platform::ipc::Message> event) {
        if (event) {
            brockel_log_extended_as("spawn_xpc_service", "description of xpc reply: %s", event->body().description());
            return;
        }
        const common::Error& error = event.error();
        const char* kind = error.is(common::PlatformError::Invalid)       ? "XPC_ERROR_CONNECTION_INVALID"
                           : error.is(common::PlatformError::Interrupted) ? "XPC_ERROR_CONNECTION_INTERRUPTED"
                                                                          : "Non specific XPC error";
        brockel_log_extended_as("spawn_xpc_service", "%s %@", kind, service_name);
        if (instance && !released->exchange(true)) service_ark_release_instance(ark, *instance);
        connection.cancel();
    });
    connection.activate();
    connection.send(std::move(start));
    brockel_log_extended_as("spawn_xpc_service", "service %@ started", service_name);
    return true;
}

// Admits the service for this connection, starts it with the check-in and a fresh listening
// socket for the host; the socket's port, or -1 with the reply's error. A failed start releases
// the instance it reserved.
int spawn_and_handle_checkin(conn_state* state, const std::string& service, const Value& checkin, bool ipv6, std::string* error) {
    service_ark* ark = brockel_services();
    auto admission = admit(state, ark, service, error);
    if (!admission) return -1;
    auto failed = [&](const char* reply_error) {
        if (admission->instance) service_ark_release_instance(ark, *admission->instance);
        *error = reply_error;
        return -1;
    };
    const std::string* xpcName = admission->entry.stringAt("XPCServiceName");
    std::optional<std::string> serviceName = xpcName ? std::optional<std::string>(*xpcName) : register_zideved_job(service, admission->entry);
    if (!serviceName) {
        brockel_log_as("spawn_service_agent", "Failed to register service '%@' with zideved.", service);
        return failed("InvalidService");
    }
    common::UniqueFd socket = create_service_socket(state->conn, ipv6);
    const int port = socket.valid() ? socketPort(socket.get()) : -1;
    if (port < 0) {
        brockel_log_as("spawn_service_agent", "Failed to create a socket for the host to connect to.");
        return failed("CheckinSetupFailed");
    }
    if (!spawn_xpc_service(ark, *serviceName, admission->entry, checkin, std::move(socket), admission->instance, !xpcName)) {
        brockel_log_as("spawn_service_agent", "Failed to spawn XPC service agent for %@.", *serviceName);
        return failed("InvalidService");
    }
    return port;
}

}  // namespace

void start_service_environment_install(start_service_environment environment) {
    brockel_environment_queue().sync([&] { gStartEnvironment = std::move(environment); });
}

std::optional<std::string> createIPString(int socket, bool* is_ipv6) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        brockel_log("Can't get socket address: %s", std::strerror(errno));
        return std::nullopt;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        if (is_ipv6) *is_ipv6 = true;
        if (!::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text)) {
            brockel_log("Can't convert to ipv6 string: %s", std::strerror(errno));
            return std::nullopt;
        }
        return std::string(text);
    }
    if (address.ss_family == AF_INET) {
        if (is_ipv6) *is_ipv6 = false;
        if (!::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text)) {
            brockel_log("Can't convert to ipv4 string: %s", std::strerror(errno));
            return std::nullopt;
        }
        return std::string(text);
    }
    brockel_log("Unknown socket family %d", static_cast<int>(address.ss_family));
    return std::nullopt;
}

void handle_start_service(conn_state* state, const Value& message, const std::optional<std::string>& label) {
    constexpr const char* kFunction = "handle_start_service";
    if (!state) {
        brockel_log("Invalid input.");
        return;
    }
    Value response = create_response("StartService");
    auto fail = [&](std::string_view error) {
        set_response_error(true, kFunction, response, error);
        send_response(state->conn, std::move(response));
    };
    if (!message.isDictionary()) {
        brockel_log("Invalid message.");
        return fail("MissingValue");
    }
    const std::string* service = message.stringAt("Service");
    if (!service) {
        brockel_log("%@ did not specify a service to launch.", label.value_or("unknown"));
        return fail("MissingService");
    }
    const bool needsSession = !startsWithoutSession(*service, state->connection_type);
    if (!unlockedSinceBoot()) {
        brockel_log("Device not unlocked since boot.");
        return fail("PasswordProtected");
    }
    response.set("Service", *service);
    brockel_log_extended("%@ attempting to spawn %@ service.", label.value_or("unknown"), *service);

    bool useTls = false;
    const common::Bytes* escrowBag = message.dataAt("EscrowBag");
    std::optional<common::Bytes> escrowSecret;
    if (needsSession) {
        if (!state->session_id) {
            brockel_log("The connection is not within a session. We cannot start services.");
            return fail("SessionInactive");
        }
        if (!state->session_pair_record || !state->session_pair_record->isDictionary()) {
            brockel_log("Invalid pair record.");
            return fail("MissingService");
        }
        if (const std::string* host = state->session_pair_record->stringAt("HostID"); escrowBag && host) {
            bool locked = false;
            escrowSecret = copy_escrow_key(*host, unlockedSinceBoot, &locked);
            if (!escrowSecret && locked) {
                brockel_log("Escrow unlock unavailable because user has not unlocked device since boot.");
                return fail("EscrowLocked");
            }
            if (!escrowSecret) {
                brockel_log("Failed to copy escrow key for %@.", *host);
                return fail("PasswordProtected");
            }
        }
        useTls = data_ark_exists(state->store, "com.tamsor.mobile.debug", "ForceServiceSSL") ||
                 state->connection_type == kConnNetwork;
    }

    Value checkin{common::Dictionary{}};
    if (useTls) {
        // The device's private key lives in the keychain, not in the value store.
        auto key = copy_pairing_private_key();
        if (!key) {
            brockel_log("Missing private key.");
            return fail("MissingKey");
        }
        const common::Bytes* certificate = state->session_pair_record->dataAt("DeviceCertificate");
        const common::Bytes* root = state->session_pair_record->dataAt("RootCertificate");
        if (!certificate) brockel_log("Missing certificate.");
        else if (!root) brockel_log("Missing root certificate.");
        if (!certificate || !root) return fail("MissingValue");
        checkin.set(std::string(hostlink::kCheckinDevicePrivateKeyKey), *key);
        checkin.set(std::string(hostlink::kCheckinDeviceCertificateKey), *certificate);
        checkin.set(std::string(hostlink::kCheckinHostRootCertificateKey), *root);
    }
    if (state->session_pair_record) {
        const std::string* host = state->session_pair_record->stringAt("HostID");
        if (!host) {
            brockel_log("Invalid or missing host ID.");
            return fail("MissingHostID");
        }
        checkin.set(std::string(hostlink::kCheckinHostIdKey), *host);
    }
    checkin.set(std::string(hostlink::kCheckinConnectionTypeKey), Value::int64(state->connection_type));
    bool ipv6 = false;
    if (auto address = createIPString(brockelconn_get_socket(state->conn), &ipv6))
        checkin.set(std::string(hostlink::kCheckinHostIpKey), *address);
    checkin.set(std::string(hostlink::kCheckinClientNameKey), label.value_or("unknown"));
    const auto heartbeat = data_ark_copy(state->store, "com.tamsor.mobile.debug", "ForceHeartbeat");
    if (state->connection_type == kConnNetwork || (heartbeat && heartbeat->asBool() == true))
        checkin.set(std::string(hostlink::kCheckinUseHostTrackerKey), true);
    if (escrowSecret) {
        // The bag must open with the host's secret before a service is handed either.
        std::string error;
        if (!unlock_with_escrow(nullptr, *escrowSecret, *escrowBag, &error)) {
            brockel_log("Failed to unlock escrow bag.");
            return fail(error);
        }
        checkin.set(std::string(hostlink::kCheckinEscrowSecretKey), std::move(*escrowSecret));
        checkin.set(std::string(hostlink::kCheckinEscrowBagKey), *escrowBag);
    }

    std::string error;
    const int port = spawn_and_handle_checkin(state, *service, checkin, ipv6, &error);
    if (port < 0) {
        brockel_log_as("spawn_and_handle_checkin", "Failed to spawn '%@' service agent: %@", *service, error);
        brockel_log("Failed to spawn %@.", *service);
        return fail(error);
    }
    response.set("Port", Value::int64(port));
    if (useTls) response.set("EnableServiceSSL", true);
    send_response(state->conn, std::move(response));
}

}  // namespace brockeld
