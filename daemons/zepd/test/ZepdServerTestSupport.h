#pragma once
// What a device needs before its zepd can log in to the test push server: the server's root
// among the push roots, the device identity in the keychain (as the host-link service leaves
// it), short keep-alive and reconnect schedules, and the debug host of internal builds pointing
// at the server. Call before the daemon starts, in the device's root.

#include <filesystem>
#include <fstream>
#include <string>

#include "common/core/Result.h"
#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/config/DomainPreferences.h"
#include "daemons/zepd/connection/ZEPTCPStream.h"
#include "daemons/zepd/courier/ZEPClientIdentity.h"
#include "platform/connectiontimers/ConnectionManager.h"
#include "platform/security/Keychain.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace zepd::testing {

inline void writeDeviceFile(std::string_view devicePath, const common::Bytes& bytes) {
    const auto host = common::fs::hostPath(devicePath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// `deviceAuthority` issues the device identity (RSA: the nonce is signed with PKCS #1 v1.5).
inline common::Result<void> provisionForTestServer(const platform::security::Certificate& serverRoot,
                                                   platform::testkit::TestCertificateAuthority& deviceAuthority) {
    writeDeviceFile(kZEPCourierAnchorsPath, serverRoot.toPem());
    auto identity = deviceAuthority.issueClient("device-identity", platform::security::KeyType::Rsa);
    TRY_ASSIGN(auto keychain, platform::security::Keychain::open());
    TRY(ZEPAddIdentity(*keychain, ZEPIdentityItem::Device, identity.certificate, identity.key));
    // Keep-alives and reconnects in seconds of the device's clocks.
    const common::Dictionary settings{
        {"KeepAliveStages", common::Dictionary{{"WWAN", common::Array{common::Value(60.0), common::Value(120.0)}},
                                               {"NonCellular", common::Array{common::Value(60.0), common::Value(120.0)}}}},
        {"ReconnectBackOff", common::Array{common::Value(30.0), common::Value(240.0)}}};
    TRY_ASSIGN(auto plist, common::plist::writeXml(common::Value(settings)));
    writeDeviceFile(platform::connectiontimers::kSettingsFile, plist);
    return {};
}

inline common::Result<void> pointProductionAt(std::uint16_t port) {
    TRY_ASSIGN(auto prefs, DomainPreferences::forDomain(kZEPPreferencesDomain, common::prefs::User::Root));
    prefs.setValue("ZEPDebugProductionHost", common::Value("127.0.0.1:" + std::to_string(port)));
    prefs.synchronize();
    return {};
}

}  // namespace zepd::testing
