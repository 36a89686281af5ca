#pragma once
// OberinReverseProxy: byte streams from processes on the device to the host. The host keeps a
// control connection; a local client on "socks" makes the proxy signal the host, which opens a
// data connection back and greets it; the two are then relayed. "notify" tells local processes
// whether a host is there and lets them change the log level.
//
// Host connections come only from the host link (the services
// "com.tamsor.OberinReverseProxy.Ctrl" and "...Conn" that brockeld starts): a TCP control
// socket would admit any local process as the host.

#include <optional>
#include <set>
#include <string>

#include "daemons/OberinReverseProxy/RPSocket.h"

namespace oberin {

inline constexpr const char* kCtrlService = "com.tamsor.OberinReverseProxy.Ctrl";
inline constexpr const char* kConnService = "com.tamsor.OberinReverseProxy.Conn";
inline constexpr const char* kProxyOnlineNotification = "com.tamsor.OberinReverseProxy.ProxyOnline";
inline constexpr const char* kClientEntitlement = "com.tamsor.private.OberinReverseProxy.allowed";

class ReverseProxy {
public:
    static ReverseProxy& shared();
    // Takes the sockets and listeners and starts serving; the exit status on failure.
    std::optional<int> start();

private:
    RPSocketRef acceptConnection(const RPSocketRef& listener, int event, bool check);
    void controlConnected(const RPSocketRef& listener, int event);
    void controlEvent(const RPSocketRef& socket);
    void clientConnected(const RPSocketRef& listener, int event);
    void notifyConnected(const RPSocketRef& listener, int event);
    void notifyCommand(const RPSocketRef& client);
    void notifyAll(bool online);
    void sendANotification(const RPSocketRef& client, bool online);

    RPSocketRef notify_, socks_, ctrl_, conn_;
    bool entitlementRequired_ = true;
    platform::SectionLock controlLock_;
    RPSocketRef currentControl_;
    std::int32_t controlVersion_ = -1;
    platform::SectionLock notifyLock_;
    std::set<RPSocketRef> clients_;
};

}  // namespace oberin
