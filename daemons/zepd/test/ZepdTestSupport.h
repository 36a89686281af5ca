#pragma once
// What the push daemon's tests share: the topic and token they use, and the device token put
// where the daemon reads it (the keychain item of the production environment).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "platform/push/PushProtocol.h"
#include "platform/security/Keychain.h"

namespace zepd::testing {

inline constexpr const char* kTestTopic = "com.example.topic";
inline const common::Bytes kToken{0x70, 0x75, 0x73, 0x68, 0x01, 0x02, 0x03, 0x04, 0xa0, 0xb0, 0xc0, 0xd0};

inline std::string hexOf(const common::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A client that may connect and use the test topic.
inline common::Dictionary clientEntitlements() {
    return {{std::string(platform::push::entitlements::kConnectionInitiate), common::Value(true)},
            {std::string(platform::push::entitlements::kAllowedTopics),
             common::Value(common::Array{common::Value(kTestTopic)})}};
}

inline common::Result<void> storeDeviceToken(const common::Bytes& token) {
    TRY_ASSIGN(auto keychain, platform::security::Keychain::open());
    platform::security::KeychainItem item;
    item.service = ZEPDeploymentEndpoints().productionDomain;
    item.accessGroup = std::string(platform::push::kBundleIdentifier);
    item.accessibility = platform::security::Accessibility::AlwaysThisDeviceOnly;
    item.data = token;
    return keychain->add(item);
}

}  // namespace zepd::testing
