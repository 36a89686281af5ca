#pragma once
// brockeld's listeners: the local stream socket and the TCP sockets of port 62078, each a read
// source on the workers queue whose handler accepts and classifies one connection and hands it
// to the connection's own read source (HostConnection.h).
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
// A listening TCP socket on loopback (address and port reuse for a fixed port); -1 on failure.
int create_inet_sock(int port, int family);

// Accepts on `listener` (owned) for the life of the process; returns at once.
void brockel_serve_listener(int listener, brockel_listener_kind kind, data_ark* store, brockel_platform* platform);

}  // namespace brockeld
