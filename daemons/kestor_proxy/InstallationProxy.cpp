#include "daemons/kestor_proxy/InstallationProxy.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "daemons/kestor_proxy/ApplicationLookup.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/InstallOptions.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/install/KestorInstallerConnection.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/telephony/CarrierBundleInstaller.h"

namespace kestorproxy {

using common::Value;
using platform::servicelog::MOLogWrite;

struct InstallationProxy::Request {
    hostlink::brockel_connection* connection;
    std::string clientName;
    bool errorSent = false;
};

namespace {

bool prohibited(std::string_view feature) {
    return platform::profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(feature) ==
           platform::profiles::RestrictionManager::kNo;
}

}  // namespace

std::optional<std::string> packagePathBelowMedia(std::string_view packagePath) {
    // The host names a path inside the Media folder, leading slashes or not.
    while (!packagePath.empty() && packagePath.front() == '/') packagePath.remove_prefix(1);
    const std::string relative = std::filesystem::path(packagePath).lexically_normal().string();
    if (relative.empty() || relative == "." || relative == ".." || relative.starts_with("../")) return std::nullopt;
    const std::string path = std::string(kMediaFolder) + "/" + relative;
    // Links are resolved too: the package itself must lie below the Media folder.
    auto real = common::fs::realDevicePath(path);
    auto media = common::fs::realDevicePath(kMediaFolder);
    if (real && media && !real->starts_with(*media + "/")) return std::nullopt;
    return path;
}

InstallationProxy& InstallationProxy::shared() {
    static InstallationProxy* proxy = new InstallationProxy();
    return *proxy;
}

bool InstallationProxy::start() {
    log_ = platform::servicelog::MOLogOpen(kServiceName, 5);
    if (!log_) common::Log{"com.tamsor.kestor_proxy", "main"}.error("Failed to set up logging");
    const int rc = hostlink::brockel_checkin_xpc(kServiceName, 0, std::nullopt, [this](hostlink::brockel_connection* connection, Value checkin) {
        handle_connection(connection, checkin);
    });
    if (rc != 0) {
        MOLogWrite(log_, 3, "main", "Could not checkin with brockel: %d", rc);
        return false;
    }
    return true;
}

// Requests are served one after another until the host stops sending. Each host has a queue of
// its own, which an install blocks until it returns; no thread waits for the host meanwhile.
void InstallationProxy::handle_connection(hostlink::brockel_connection* connection, const Value& checkin) {
    const std::string* client = checkin.stringAt(hostlink::kBrockelCheckinClientNameKey);
    auto request = std::make_shared<Request>(Request{connection, client ? *client : ""});
    auto first = std::make_shared<bool>(true);
    hostlink::brockel_receive_messages(connection, platform::Queue::serial("com.tamsor.kestor_proxy.connection"),
                                       [this, request, first](int status, const Value& message) {
        if (status != hostlink::kBrockelSuccess || !message.isDictionary()) {
            if (*first) MOLogWrite(log_, 3, "handle_connection", "Could not receive request from host.");
            hostlink::brockel_disconnect(request->connection);
            return false;
        }
        *first = false;
        platform::ScopedBlockingWait blocking;
        handle(*request, message);
        return true;
    });
}

common::Result<void> InstallationProxy::installCarrierBundle(const std::string& path) {
    MOLogWrite(log_, 3, "install_carrier_bundle", "Trying to install carrier bundle directly");
    auto server = platform::telephony::TelephonyServerConnection::create();
    if (!server) {
        MOLogWrite(log_, 3, "install_carrier_bundle", "Failed to create a connection to Ringhall");
        return common::Unexpected(server.error());
    }
    if (path.empty() || path.front() != '/') {
        MOLogWrite(log_, 3, "install_carrier_bundle", "Failed to create URL from %@", path);
        return common::fail(common::PlatformError::Invalid, "no file URL for " + path);
    }
    const auto status = server->installCarrierBundle("file://" + path);
    if (status.domain == 0) return {};
    MOLogWrite(log_, 3, "install_carrier_bundle", "CTServerConnectionInstallCarrierBundle returned error domain %d, code %d",
               status.domain, status.code);
    return common::fail(common::PlatformError::Invalid, "the telephony server refused the carrier bundle (domain " +
                                                            std::to_string(status.domain) + ", code " + std::to_string(status.code) + ")");
}

void InstallationProxy::handle(Request& request, const Value& message) {
    auto send = [&](const Value& reply, const char* step, const char* failure) {
        if (hostlink::brockel_send_message(request.connection, reply, hostlink::kBrockelMessageFormatBinary) != 0)
            MOLogWrite(log_, 3, step, failure);
    };
    auto sendError = [&](const char* code) {
        if (request.errorSent) return;
        send(Value(common::Dictionary{{"Error", Value(code)}}), "secure_send_error", "Could not send error response to host");
    };
    auto sendComplete = [&] { send(Value(common::Dictionary{{"Status", Value("Complete")}}), "secure_send_status", "Could not send response to host"); };
    auto forward = [&](const Value& progress) {
        if (progress.contains("Error")) request.errorSent = true;
        send(progress, "installation_callback", "Could not send response");
    };
    auto forwardStatus = [&](const common::Dictionary& progress) { forward(Value(progress)); };
    auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();

    // A forwarded failure silences only its own request's error: a request without a command
    // after it still gets its answer.
    request.errorSent = false;
    const std::string* command = message.stringAt("Command");
    if (!command) return sendError("MissingCommand");
    const Value* options = message.find("ClientOptions");
    if (*command == "Install" || *command == "Upgrade") {
        if (prohibited(platform::profiles::kFeatureAppInstallationAllowed)) return sendError("InstallProhibited");
        const std::string* packagePath = message.stringAt("PackagePath");
        if (!packagePath) return sendError("MissingPackagePath");
        // The package must lie below the Media folder: a host names no other file.
        auto path = packagePathBelowMedia(*packagePath);
        if (!path) {
            MOLogWrite(log_, 3, "handle_install", "Package path %@ leaves the media folder", *packagePath);
            return sendError("PathCreationFailed");
        }
        if (options && options->stringAt("PackageType") && *options->stringAt("PackageType") == "CarrierBundle") {
            auto installed = installCarrierBundle(*path);
            if (installed) return sendComplete();
            MOLogWrite(log_, 3, "handle_install", "Installation failed: %@", installed.error());
            return sendError("APIInternalError");
        }
        common::Dictionary installOptions = options && options->dictionary() ? *options->dictionary() : common::Dictionary{};
        // Without client options the install gets no options at all.
        if (options) installOptions.insert_or_assign(std::string(platform::appregistry::kAllowInstallLocalProvisionedKey), Value(true));
        auto installed = workspace.installApplication(*path, installOptions, forwardStatus);
        if (!installed) {
            MOLogWrite(log_, 3, "handle_install", "Installation failed: %@", installed.error());
            return sendError("APIInternalError");
        }
        return sendComplete();
    }
    if (*command == "Uninstall") {
        if (prohibited(platform::profiles::kFeatureAppRemovalAllowed)) return sendError("UninstallProhibited");
        const std::string* identifier = message.stringAt("ApplicationIdentifier");
        if (!identifier) return sendError("MissingApplicationIdentifier");
        auto removed = workspace.uninstallApplication(*identifier, options && options->dictionary() ? *options->dictionary() : common::Dictionary{},
                                                      forwardStatus);
        if (!removed) {
            MOLogWrite(log_, 3, "handle_uninstall", "Uninstallation failed");
            return sendError("APIInternalError");
        }
        return sendComplete();
    }
    if (*command == "Lookup") {
        common::Dictionary found = _LookupApplications(options ? *options : Value(), request.clientName);
        return send(Value(common::Dictionary{{"Status", Value("Complete")}, {"LookupResult", Value(std::move(found))}}), "handle_lookup",
                    "Could not send response to host");
    }
    if (*command == "Browse") {
        _BrowseApplications(options ? *options : Value(), forward, request.clientName);
        return sendComplete();
    }
    if (*command == "Restore") {
        if (!message.stringAt("ApplicationIdentifier")) return sendError("MissingApplicationIdentifier");
        MOLogWrite(log_, 3, "handle_restore", "Restoring is no longer supported (asked by %@)", request.clientName);
        return sendError("APIInternalError");
    }
    if (*command == "CheckCapabilitiesMatch") {
        const Value* capabilities = message.find("Capabilities");
        if (!capabilities) return sendError("MissingCapabilities");
        auto answer = platform::install::KestorCheckCapabilitiesMatch(*capabilities, options && options->dictionary() ? *options->dictionary() : common::Dictionary{});
        if (!answer) {
            MOLogWrite(log_, 3, "handle_check_capabilities", "Check Capabilities failed");
            return sendError("APIInternalError");
        }
        return send(Value(common::Dictionary{{"Status", Value("Complete")}, {"LookupResult", Value(std::move(*answer))}}),
                    "handle_check_capabilities", "Could not send response to host");
    }
    sendError("UnknownCommand");
}

}  // namespace kestorproxy
