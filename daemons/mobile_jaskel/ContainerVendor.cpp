#include "daemons/mobile_jaskel/ContainerVendor.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/log/Log.h"
#include "libs/fileconduit/FileConduitServer.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/dispatch/Dispatch.h"

namespace jaskel {
namespace {

const common::Log kLog{"com.tamsor.mobile.jaskel", "vend"};

const char* yesNo(bool value) { return value ? "true" : "false"; }

void sendReply(hostlink::brockel_connection* connection, const common::Value& reply) {
    if (const int rc = hostlink::brockel_send_message(connection, reply, hostlink::kBrockelMessageFormatXml); rc != 0)
        kLog.error("Failed to send message (%@) to host: 0x%08x", reply, static_cast<unsigned>(rc));
}

}  // namespace

ContainerVendor& ContainerVendor::shared() {
    static ContainerVendor* vendor = new ContainerVendor();
    return *vendor;
}

bool ContainerVendor::start() {
    kLog.info("starting jaskel");
    const int rc = hostlink::brockel_checkin_xpc(kServiceName, 0, platform::Queue::main(), [](hostlink::brockel_connection* connection, common::Value) {
        ContainerVendor::shared().handleConnection(connection);
    });
    if (rc != 0) {
        kLog.error("Failed to checkin with brockel: 0x%08x", static_cast<unsigned>(rc));
        return false;
    }
    return true;
}

void ContainerVendor::finish(hostlink::brockel_connection* connection) {
    kLog.info("closing connection");
    hostlink::brockel_disconnect(connection);
    std::exit(0);
}

void ContainerVendor::handleConnection(hostlink::brockel_connection* connection) {
    common::Value request;
    if (const int rc = hostlink::brockel_receive_message(connection, &request); rc != 0) {
        kLog.error("Failed to receive request from host: 0x%08x", static_cast<unsigned>(rc));
        finish(connection);
    }
    kLog.info("Received request: %@", request);
    std::optional<std::string> error;
    const std::string* command = request.stringAt("Command");
    const std::string* identifier = request.stringAt("Identifier");
    if (!request.isDictionary()) {
        kLog.error("Request is invalid");
        error = "MissingCommand";
    } else if (!command) {
        kLog.error("Request did not contain a command");
        error = "MissingCommand";
    } else if (!identifier) {
        kLog.error("Request did not contain an identifier");
        error = "MissingIdentifier";
    } else if (*command == "VendContainer") {
        kLog.info("vend container");
        error = vend(connection, *identifier, VendMode::Container);
    } else if (*command == "VendDocuments") {
        kLog.info("vend documents");
        error = vend(connection, *identifier, VendMode::Documents);
    } else {
        kLog.error("Received unknown command: %@", *command);
        error = "UnknownCommand";
    }
    if (!error) return;  // serving; the instance ends with it
    sendReply(connection, common::Value(common::Dictionary{{"Error", common::Value(*error)}}));
    finish(connection);
}

std::optional<std::string> ContainerVendor::vend(hostlink::brockel_connection* connection, const std::string& identifier, VendMode mode) {
    auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(
        identifier, platform::appregistry::Placeholders::Exclude);
    if (!app) {
        kLog.error("failed to lookup application for %@", identifier);
        return "ApplicationLookupFailed";
    }
    if (app->applicationType.value_or("") != platform::appregistry::kUserApplicationType) {
        kLog.error("invalid application type for %@: %@", identifier, app->applicationType.value_or(""));
        return "InstallationLookupFailed";
    }
    if (mode == VendMode::Documents && !app->fileSharingEnabled) {
        kLog.error("file sharing is not enabled for %@", identifier);
        return "InstallationLookupFailed";
    }
    if (mode == VendMode::Container) {
        if (!app->profileValidated && !app->isAdHocCodeSigned) {
            kLog.error("unsupported code signature for %@ (validated profile: %@, ad-hoc signed: %@)", identifier,
                       yesNo(app->profileValidated), yesNo(app->isAdHocCodeSigned));
            return "InstallationLookupFailed";
        }
        if (app->UPPValidated) {
            kLog.error("unsupported code signature for %@ (UPP validated profile: %@)", identifier, yesNo(true));
            return "InstallationLookupFailed";
        }
    }
    if (!app->dataContainerURL) {
        kLog.error("failed to retrieve data container for %@", identifier);
        return "MissingContainer";
    }
    const std::string& container = *app->dataContainerURL;
    std::error_code ec;
    const auto status = std::filesystem::status(common::fs::hostPath(container), ec);
    if (!std::filesystem::exists(status)) {
        kLog.error("missing data container for %@ (%@)", identifier, container);
        return "PathMissing";
    }
    if (!std::filesystem::is_directory(status)) {
        kLog.error("invalid data container for %@ (%@)", identifier, container);
        return "InvalidPath";
    }

    // The folder is opened before the reply, so a refusal can still be told; the reply goes
    // out before the first byte of the file protocol, on the same connection.
    const std::string root = mode == VendMode::Documents ? container + "/Documents" : container;
    auto served = common::fs::Directory::open(common::fs::hostPath(root));
    if (!served) {
        kLog.error("%@ does not exist", root);
        return "PathMissing";
    }
    sendReply(connection, common::Value(common::Dictionary{{"Status", common::Value("Complete")}}));
    kLog.info("serving %@, w/ sandbox path %@", container, root);
    fileconduit::serveRoot(connection, std::move(*served), platform::Queue::serial("com.tamsor.mobile.jaskel.serve"),
                           [connection](common::Result<void> outcome) {
                               if (outcome)
                                   kLog.info("closing brd connection");
                               else
                                   kLog.error("BRDServe failed: %@", outcome.error());
                               finish(connection);
                           });
    return std::nullopt;
}

}  // namespace jaskel
