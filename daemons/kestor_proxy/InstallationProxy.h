#pragma once
// kestor_proxy: lets a host install, upgrade and uninstall apps, look them up, list them in
// batches and check the device's capabilities. One process; each host connection is served
// request by request until the host stops sending.

#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/servicelog/ServiceLog.h"

namespace hostlink {
struct brockel_connection;
}

namespace kestorproxy {

inline constexpr std::string_view kServiceName = "com.tamsor.kestor_proxy";
inline constexpr std::string_view kMediaFolder = "/var/mobile/Media";

class InstallationProxy {
public:
    static InstallationProxy& shared();
    // Opens the log and checks in; false when the check-in fails.
    bool start();

    struct Request;

private:
    void handle_connection(hostlink::brockel_connection* connection, const common::Value& checkin);
    void handle(Request& request, const common::Value& message);
    // Hands a carrier bundle package to the telephony server.
    common::Result<void> installCarrierBundle(const std::string& path);

    platform::servicelog::MOLogHandle log_;
};

// The device path of a package named relative to the Media folder; none when it would leave it.
std::optional<std::string> packagePathBelowMedia(std::string_view packagePath);

}  // namespace kestorproxy
