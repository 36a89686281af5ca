#pragma once
// brockeld's listeners: the local stream socket and the TCP sockets of port 62078. Each accepted
// socket is classified and served by its own request loop on the default global queue.
//
// On the local socket the peer is identified by its process's entitlements: the USB multiplexer
// and the companion proxy carry their own, every other process is a local client. Everything
// accepted on TCP is a network connection.

#include <string_view>

namespace brockeld {

struct brockel_platform;
struct data_ark;

inline constexpr int kBrockelPort = 62078;
inline constexpr std::string_view kUnixSocketName = "MyUnixSocket";
inline constexpr std::string_view kIPv4SocketName = "MyIPv4Socket";
inline constexpr std::string_view kIPv6SocketName = "MyIPv6Socket";
inline constexpr std::string_view kEntitlementUsbMultiplexer = "com.tamsor.private.brockel.usb-multiplexer";
inline constexpr std::string_view kEntitlementCompanionProxy = "com.tamsor.private.brockel.companion-proxy";

enum class brockel_listener_kind { Local, Network };

// The launch service's descriptor for one of the job's "Sockets" entries, or -1.
int checkin_with_zideved(std::string_view name);
// A listening TCP socket on loopback with address and port reuse; -1 on failure.
int create_inet_sock(int port, int family);

// Accepts on `listener` (owned) until it fails; returns at once.
void brockel_serve_listener(int listener, brockel_listener_kind kind, data_ark* store, brockel_platform* platform);

}  // namespace brockeld
