#pragma once
// Test helpers: a device stand-in that records what brockeld changes, and a host end of a
// socket pair that speaks the framing.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/HostConnection.h"
#include "daemons/brockeld/Requests.h"
#include "platform/appregistry/ApplicationProxy.h"
#include "platform/dispatch/Semaphore.h"

namespace brockeld::testing {

struct FakePlatform : brockel_platform {
    std::map<std::string, common::Value, std::less<>> properties;
    std::optional<std::string> computer_name = "Wrist";
    std::string host_name;
    bool name_change_allowed = true;
    std::optional<std::string> time_zone = "Europe/Paris";
    int lock = 0;
    std::map<std::string, common::Value, std::less<>> preferences;  // "domain/key", "/key" for global
    std::vector<std::string> posted;

    std::optional<common::Value> copy_property(std::string_view property) override {
        auto it = properties.find(property);
        return it == properties.end() ? std::nullopt : std::optional<common::Value>(it->second);
    }
    std::optional<std::string> copy_computer_name() override { return computer_name; }
    bool set_device_names(const std::string& computer, const std::string& host) override {
        computer_name = computer;
        host_name = host;
        return true;
    }
    bool device_name_change_allowed() override { return name_change_allowed; }
    bool app_install_allowed = true, app_delete_allowed = true, supervised = false, diagnostics_submitted = false;
    bool app_installation_allowed() override { return app_install_allowed; }
    bool app_removal_allowed() override { return app_delete_allowed; }
    bool is_supervised() override { return supervised; }
    bool diagnostic_submission_enabled() override { return diagnostics_submitted; }
    bool set_diagnostic_submission(bool allowed) override {
        diagnostics_submitted = allowed;
        return true;
    }
    std::optional<std::string> copy_time_zone() override { return time_zone; }
    bool set_time_zone(const std::string& zone) override {
        time_zone = zone;
        return true;
    }
    int lock_state() override { return lock; }
    static std::string prefKey(std::string_view key, std::optional<std::string_view> domain) {
        return std::string(domain.value_or("")) + "/" + std::string(key);
    }
    std::optional<common::Value> copy_preference(std::string_view key, std::optional<std::string_view> domain) override {
        auto it = preferences.find(prefKey(key, domain));
        return it == preferences.end() ? std::nullopt : std::optional<common::Value>(it->second);
    }
    bool set_preference(std::string_view key, const common::Value& value, std::optional<std::string_view> domain) override {
        preferences.insert_or_assign(prefKey(key, domain), value);
        return true;
    }
    void post_notification(const std::string& name) override { posted.push_back(name); }

    std::optional<double> clock;
    std::optional<common::Dictionary> nvram = common::Dictionary{};
    std::map<std::string, common::Array, std::less<>> services;  // by class
    std::optional<common::Array> system_languages = common::Array{"en", "fr", "de", "ja", "th"};
    std::map<std::string, common::Array, std::less<>> localizations;  // by bundle path

    bool set_clock(double seconds) override {
        clock = seconds;
        return true;
    }
    std::map<std::string, common::Dictionary, std::less<>> registry;  // properties by registry path
    std::optional<common::Value> copy_registry_property(std::string_view path, std::string_view property) override {
        auto entry = registry.find(path);
        if (entry == registry.end()) return std::nullopt;
        auto value = entry->second.find(property);
        return value == entry->second.end() ? std::nullopt : std::optional<common::Value>(value->second);
    }
    std::optional<common::Dictionary> copy_nvram() override { return nvram; }
    bool set_nvram(const std::string& name, const common::Value& value) override {
        if (!nvram) return false;
        nvram->insert_or_assign(name, value);
        return true;
    }
    common::Array match_services(std::string_view service_class) override {
        auto it = services.find(service_class);
        return it == services.end() ? common::Array{} : it->second;
    }
    std::optional<common::Array> copy_system_languages() override { return system_languages; }
    std::map<std::uint64_t, std::string> assertions;  // held ones: id -> name
    std::uint64_t next_assertion = 1;
    std::optional<std::uint64_t> create_power_assertion(const std::string& type, const std::string& name) override {
        if (type != "PreventUserIdleSystemSleep") return std::nullopt;
        assertions.emplace(next_assertion, name);
        return next_assertion++;
    }
    void release_power_assertion(std::uint64_t id) override { assertions.erase(id); }
    std::optional<common::Array> copy_bundle_localizations(std::string_view bundle) override {
        auto it = localizations.find(bundle);
        return it == localizations.end() ? std::nullopt : std::optional<common::Array>(it->second);
    }
};

// The host end of a connection.
class HostEnd {
public:
    explicit HostEnd(int fd) : fd_(fd) {}
    ~HostEnd() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    bool sendRaw(const void* bytes, std::size_t length) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        for (std::size_t sent = 0; sent < length;) {
            const ssize_t n = ::send(fd_, p + sent, length - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool sendFrame(const common::Bytes& body) {
        const std::uint32_t header = htonl(static_cast<std::uint32_t>(body.size()));
        return sendRaw(&header, 4) && sendRaw(body.data(), body.size());
    }
    bool send(const common::Value& message) { return sendFrame(*common::plist::writeXml(message)); }

    // The next message, or none once brockeld closed the connection.
    std::optional<common::Value> receive() {
        std::uint32_t header;
        if (!readAll(&header, 4)) return std::nullopt;
        common::Bytes body(ntohl(header));
        if (!readAll(body.data(), body.size())) return std::nullopt;
        auto parsed = common::plist::read(body);
        return parsed ? std::optional<common::Value>(*parsed) : std::nullopt;
    }
    std::optional<common::Value> request(const common::Value& message) {
        if (!send(message)) return std::nullopt;
        return receive();
    }
    // True when the other end closed (or reset) without sending anything more.
    bool closedByPeer() {
        char byte;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    bool readAll(void* into, std::size_t length) {
        auto* p = static_cast<std::uint8_t*>(into);
        for (std::size_t got = 0; got < length;) {
            const ssize_t n = ::recv(fd_, p + got, length - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    int fd_;
};

// A message received as the connection receives it, polling while the rest has not arrived;
// none once the receive ended.
inline std::optional<common::Value> receiveMessage(brockelconn* conn) {
    for (;;) {
        common::Value message;
        const auto receipt = brockelconn_receive_message(conn, &message);
        if (receipt == brockel_receipt::Message) return message;
        if (receipt == brockel_receipt::Ended) return std::nullopt;
        pollfd ready{brockelconn_get_socket(conn), POLLIN, 0};
        ::poll(&ready, 1, -1);
    }
}

inline std::pair<int, int> socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    return {fds[0], fds[1]};
}

// One brockeld connection served as the listener serves it, on the workers queue.
class ServedConnection {
public:
    ServedConnection(data_ark* store, brockel_platform* platform, int type, int device,
                     std::optional<common::Dictionary> entitlements = {}, bool session = false,
                     int wait_ms = kReadinessWaitMs) {
        auto state = std::make_unique<conn_state>();
        state->store = store;
        state->platform = platform;
        state->connection_type = type;
        state->conn = brockelconn_create(device, type);
        state->conn->wait_ms = wait_ms;
        if (session) state->session_id = "session";
        brockel_serve_connection(std::move(state), std::move(entitlements), [ended = ended_] { ended->signal(); });
    }
    ~ServedConnection() { waitForEnd(); }
    // Waits for the end-of-connection work (the host end closes first, or the device ends it).
    void waitForEnd() {
        if (waited_) return;
        ended_->wait();
        waited_ = true;
    }

private:
    std::shared_ptr<platform::Semaphore> ended_ = std::make_shared<platform::Semaphore>(0);
    bool waited_ = false;
};

// A served connection whose host end speaks the framing by hand.
class Served {
public:
    Served(data_ark* store, brockel_platform* platform, int type, std::optional<common::Dictionary> entitlements = {},
           bool session = false) {
        auto [device, host] = socketPair();
        host_ = std::make_unique<HostEnd>(host);
        served_ = std::make_unique<ServedConnection>(store, platform, type, device, std::move(entitlements), session);
    }
    ~Served() { finish(); }
    HostEnd& host() { return *host_; }
    // Ends the connection and waits for the end-of-connection work.
    void finish() {
        host_->close();
        served_.reset();
        host_ = std::make_unique<HostEnd>(-1);
    }

private:
    std::unique_ptr<HostEnd> host_;
    std::unique_ptr<ServedConnection> served_;
};

// Writes brockeld's job file `from` to `to` (the same file will do) with the launcher's TCP
// listener moved from the usual port, which the machine's own device may hold, to `port`.
inline void writeJobOnPort(const std::filesystem::path& from, const std::filesystem::path& to, std::uint16_t port) {
    std::string job;
    {
        std::ifstream in(from);
        job.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string usual = "62078", chosen = std::to_string(port);
    for (std::size_t at = 0; (at = job.find(usual, at)) != std::string::npos; at += chosen.size()) job.replace(at, usual.size(), chosen);
    std::filesystem::create_directories(to.parent_path());
    std::ofstream(to) << job;
}

inline common::Value dict(std::initializer_list<std::pair<const char*, common::Value>> entries) {
    common::Value out{common::Dictionary{}};
    for (const auto& [k, v] : entries) out.set(k, v);
    return out;
}

// An installed app as the registry reports it, with its bundle's and its data's bytes.
inline platform::appregistry::ApplicationProxy appUsing(const char* identifier, std::uint64_t bundle, std::uint64_t data) {
    platform::appregistry::ApplicationProxy proxy;
    proxy.bundleIdentifier = identifier;
    proxy.staticDiskUsage = bundle;
    proxy.dynamicDiskUsage = data;
    return proxy;
}

}  // namespace brockeld::testing
