#pragma once
// The telephony server's carrier-bundle install, as the installation proxy hands it a package.
// Simulated: a package is a carrier bundle folder whose Info.plist names it
// (CFBundleIdentifier); the server copies it to "<kInstalledCarrierBundlesFolder>/<identifier>.bundle",
// replacing an earlier install of the same bundle, and notes each install in the device's
// shared telephony state, which installedCarrierBundles reads back.
//
//   auto server = TelephonyServerConnection::create();
//   CarrierBundleInstallStatus status = server->installCarrierBundle("file:///var/mobile/Media/x.bundle");
//   if (status.domain != 0) ... failed with status.code

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"

namespace platform::telephony {

inline constexpr std::string_view kInstalledCarrierBundlesFolder = "/var/mobile/Library/Carrier Bundles/Overlay";

// Domain 0 is success; otherwise the domain says where the failure came from and the code
// which it was.
struct CarrierBundleInstallStatus {
    int domain = 0;
    int code = 0;
};
inline constexpr int kCarrierBundleErrorDomainPOSIX = 1;    // code: the errno of the copy
inline constexpr int kCarrierBundleErrorDomainPackage = 2;  // code: kPackage...
inline constexpr int kPackageNotFileURL = 1;
inline constexpr int kPackageNotABundle = 2;  // no readable Info.plist with CFBundleIdentifier

class TelephonyServerConnection {
public:
    static common::Result<TelephonyServerConnection> create();
    CarrierBundleInstallStatus installCarrierBundle(const std::string& fileURL) const;
};

struct InstalledCarrierBundle {
    std::string identifier;
    std::string package;   // device path the package came from
    std::string location;  // device path of the installed copy
};
common::Result<std::vector<InstalledCarrierBundle>> installedCarrierBundles();

}  // namespace platform::telephony
