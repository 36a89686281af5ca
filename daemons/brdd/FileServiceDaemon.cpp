#include "daemons/brdd/FileServiceDaemon.h"

#include <filesystem>
#include <system_error>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "libs/fileconduit/FileConduitServer.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/Transaction.h"

namespace brdd {
namespace {

const common::Log kLog{"com.tamsor.brdd", "server"};

constexpr std::string_view kGroupContainer = "systemgroup.com.tamsor.deverideduz";
constexpr std::size_t kMaxPath = 1024;

}  // namespace

FileServiceDaemon& FileServiceDaemon::shared() {
    static FileServiceDaemon* daemon = new FileServiceDaemon();
    return *daemon;
}

std::optional<int> FileServiceDaemon::chooseRoot(bool crashReporter) {
    std::string root(kMediaRoot);
    if (crashReporter) {
        root = std::string(kCrashReporterRoot);
        auto lock = platform::device::Device::shared().lockState();
        if (lock && lock->deviceMode == "MultiUser") {
            std::uint64_t error = 0;
            auto group = platform::containermanager::container_system_group_path_for_identifier(std::nullopt, std::string(kGroupContainer), &error);
            if (!group) {
                kLog.error("Failed to retrieve group container %s", std::string(kGroupContainer));
                return 1;
            }
            root = *group + "/Library/Logs/DiagnosticReports";
        }
    }
    const auto host = common::fs::hostPath(root);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(host, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        kLog.error("could not stat directory %s: %d", root, ec.value());
        return 1;
    }
    if (status.type() == std::filesystem::file_type::symlink) {
        kLog.error("Path %s is a symlink.", root);
        return 1;
    }
    if (status.type() == std::filesystem::file_type::not_found) {
        std::filesystem::create_directories(host, ec);
        std::filesystem::permissions(host, std::filesystem::perms(0755), ec);
        if (!std::filesystem::is_directory(host)) {
            kLog.error("could not create directory %s (%d)", root, ec.value());
            return 1;
        }
        rootPath_ = root;
    } else {
        auto real = common::fs::realDevicePath(root);
        if (!real) {
            kLog.error("realpath(%s) failure: %@", root, real.error());
            return 1;
        }
        rootPath_ = *real;
    }
    if (rootPath_.size() > kMaxPath) {
        kLog.error("realpath(%s) failure: %s", root, "the path is too long");
        return 1;
    }
    kLog.info("Serving directory %s", rootPath_);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(common::fs::hostPath(rootPath_), ec))) {
        kLog.error("path %s is not a directory", rootPath_);
        return 1;
    }
    // Every host path is opened beneath this descriptor: the tree is the service's whole world.
    auto opened = common::fs::Directory::open(common::fs::hostPath(rootPath_));
    if (!opened) {
        kLog.error("failed to load sandbox: %@", opened.error());
        return 1;
    }
    root_ = std::move(*opened);
    return std::nullopt;
}

std::optional<int> FileServiceDaemon::start(bool crashReporter) {
    kLog.info("brdd starting");
    if (auto failed = chooseRoot(crashReporter)) return failed;
    const std::string_view service = crashReporter ? kCrashReporterServiceName : kServiceName;
    kLog.info("Ready to start");
    kLog.info("Creating XPC service %s", std::string(service));
    auto listener = platform::ipc::takeListener(service);
    if (!listener) {
        kLog.error("Could not create XPC listener.");
        return 1;
    }
    listener_ = std::move(*listener);
    listener_.setConnectionHandler(listenerQueue_, [this](platform::ipc::Connection connection) {
        kLog.debug("Handle XPC connection");
        connection.setEventHandler([this, connection](common::Result<platform::ipc::Message> event) {
            if (!event) {
                if (event.error().is(common::PlatformError::Invalid))
                    kLog.debug("The connection is now invalid.");
                else
                    kLog.error("Got XPC error on xpc connection: %@", event.error());
                connection.cancel();
                return;
            }
            handleEvent(connection, *event);
        });
        kLog.debug("Resuming connection");
        connection.activate();
        kLog.debug("handle connection done");
    });
    listener_.activate();
    return std::nullopt;
}

void FileServiceDaemon::handleEvent(const platform::ipc::Connection& connection, const platform::ipc::Message& message) {
    kLog.debug("event handler");
    kLog.debug("Processing checkin");
    common::Value info;
    if (hostlink::brockel_copy_checkin_info(message, &info) != 0) {
        kLog.error("Should not get XPC message after checkin.");
        connection.cancel();
        return;
    }
    kLog.debug("Handle brockel message");
    hostlink::brockel_connection* host = nullptr;
    common::Value reply;
    int rc = 0;
    {
        platform::ScopedBlockingWait blocking;  // the check-in waits for the host to connect
        rc = hostlink::secure_brockel_checkin(&host, &info, &reply);
    }
    std::string path;
    if (const std::string* given = reply.stringAt(hostlink::kBrockelCheckinPath)) path = given->substr(0, kMaxPath);
    if (rc != 0 || !host) {
        kLog.error("Could not check in with brockel at '%s': %d", path, rc);
        std::exit(1);
    }
    kLog.info("Checked in with brockel on path '%s' socket %d with%s SSL", path, hostlink::brockel_get_socket(host),
              hostlink::brockel_get_securecontext(host) ? "" : "out");

    kLog.info("run_connection for root %s", rootPath_);
    platform::ipc::beginTransaction();
    auto root = root_.dup();
    if (!root) {
        kLog.error("no memory: %@", root.error());
        std::exit(1);
    }
    kLog.debug("Using async dispatch queue");
    servers_.enter();
    kLog.debug("Running server thread");
    fileconduit::serveRoot(host, std::move(*root), platform::Queue::serial("brdd server", platform::QualityOfService::Background),
                           [this, host](common::Result<void> served) {
                               if (!served) kLog.error("serving ended: %@", served.error());
                               hostlink::brockel_disconnect(host);
                               kLog.debug("Server thread finished");
                               platform::ipc::endTransaction();
                               servers_.leave();
                           });
    servers_.notify(listenerQueue_, [] { kLog.debug("Dispatch group is now idle."); });
    kLog.debug("Brockel message handled");
    kLog.debug("Checkin handled");
    connection.cancel();
}

}  // namespace brdd
