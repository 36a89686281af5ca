#pragma once
// The daemon's side of the paired-device push proxy manager: what the daemon calls on it and
// what it tells the daemon. The manager itself (the messaging transport to the paired device)
// is made through ZEPDaemonOptions::makeProxyManager; without a maker the daemon has none.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace zepd {

// A paired device's presence relayed by the proxy manager, to be asserted on its behalf.
struct ZEPProxyPresence {
    std::string guid;
    std::optional<common::Bytes> token;
    std::optional<std::string> hwVersion;
    std::optional<common::Bytes> certificate;
    std::optional<common::Bytes> nonce;
    std::optional<common::Bytes> signature;
};

class ZEPWYNProxyManager;

class ZEPWYNProxyManagerDelegate {
public:
    virtual ~ZEPWYNProxyManagerDelegate() = default;
    virtual void proxyManagerCanUseProxyChanged(ZEPWYNProxyManager& manager, bool canUseProxy) = 0;
    virtual void proxyManagerIncomingPresence(ZEPWYNProxyManager& manager, const ZEPProxyPresence& presence,
                                              const std::string& environmentName) = 0;
};

class ZEPWYNProxyManager {
public:
    virtual ~ZEPWYNProxyManager() = default;
    // Not owned; cleared (nullptr) before the delegate goes away.
    virtual void setDelegate(ZEPWYNProxyManagerDelegate* delegate) = 0;
};

using ZEPProxyManagerMaker = std::function<std::unique_ptr<ZEPWYNProxyManager>()>;

}  // namespace zepd
