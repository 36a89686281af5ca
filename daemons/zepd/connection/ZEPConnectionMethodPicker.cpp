#include "daemons/zepd/connection/ZEPConnectionMethodPicker.h"

#include "platform/network/SystemProxies.h"

namespace zepd {

namespace {
bool enabled(const common::Dictionary& settings, std::string_view key) {
    auto it = settings.find(key);
    if (it == settings.end()) return false;
    if (auto b = it->second.asBool()) return *b;
    return it->second.asInt64().value_or(0) != 0;
}
}  // namespace

void ZEPConnectionMethodPicker::chooseAlternateMethod(std::int64_t interface) {
    if (interface != 1) return;
    proxyPropertyName_.reset();
    proxyPropertyValue_.reset();
    const auto settings = platform::network::copySystemProxies();
    if (!settings) {
        connectionType_ = 0;
        return;
    }
    namespace net = platform::network;
    auto socksOrDirect = [&] {
        if (enabled(*settings, net::kProxiesSOCKSEnable)) {
            proxyPropertyName_ = std::string(kZEPStreamPropertySOCKSProxy);
            proxyPropertyValue_ = *settings;
            connectionType_ = 3;
        } else {
            connectionType_ = 0;
        }
    };
    switch (connectionType_) {
    case 0: connectionType_ = 1; break;
    case 1: {
        auto host = settings->find(net::kProxiesHTTPSProxy);
        auto port = settings->find(net::kProxiesHTTPSPort);
        if (enabled(*settings, net::kProxiesHTTPSEnable) && host != settings->end() && port != settings->end()) {
            common::Dictionary value = *settings;
            value.insert_or_assign(std::string(kZEPStreamPropertyCONNECTProxyHost), host->second);
            value.insert_or_assign(std::string(kZEPStreamPropertyCONNECTProxyPort), port->second);
            proxyPropertyName_ = std::string(kZEPStreamPropertyCONNECTProxy);
            proxyPropertyValue_ = std::move(value);
            connectionType_ = 2;
        } else {
            socksOrDirect();
        }
        break;
    }
    case 2: socksOrDirect(); break;
    case 3: connectionType_ = 0; break;
    default: break;
    }
}

}  // namespace zepd
