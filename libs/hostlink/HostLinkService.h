#pragma once
// The host-link service library: how a service started by brockeld takes over its host's
// connection and talks to it in the host-link framing (a 4-byte big-endian length, then a
// property list of at most 1,048,576 bytes).
//
// Check-in: brockeld sends the service a start message holding a listening socket made for one
// host. The library accepts on it within a bounded wait, keeps only a connection from the
// host's address (loopback when the host came through the multiplexer or the companion proxy),
// and runs the TLS server side when the check-in dictionary carries the device's identity
// (the host's certificate must chain to the host root certificate alone). Start messages are
// taken from root (brockeld) only.
//
// A connection may be used by one sending and one receiving thread at the same time. No byte
// is read past a received message, so a service may switch to raw reads after one. When the
// host ends TLS between messages the connection goes on in plain text, as brockeld's does.
//
// No host holds a thread for good: the accept and the TLS handshake of each host's check-in run
// on read sources within the check-in wait, one host's never waiting for another's; a message
// the host stops sending midway, or output it leaves unread, fails the connection after
// kBrockelMessageWaitMs; brockel_receive_messages serves a connection with no thread waiting
// for the host at all.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::ipc {
class Message;
}
namespace platform::security {
class TlsStream;
}

namespace hostlink {

struct brockel_connection;

// Keys of the check-in dictionary that services see (the handler's argument, the secure
// check-in's reply, and its request).
inline constexpr std::string_view kBrockelCheckinClientNameKey = "ClientName";
inline constexpr std::string_view kBrockelCheckinPath = "Path";
inline constexpr std::string_view kBrockelCheckinConnectionInfoKey = "ConnectionInfo";

inline constexpr int kBrockelMessageFormatXml = 100;
inline constexpr int kBrockelMessageFormatBinary = 200;

inline constexpr std::string_view kBrockelNotificationHostDetached = "com.tamsor.mobile.brockel.host_detached";

// How long a check-in waits for the start message or for the host to connect (and finish the
// TLS handshake).
inline constexpr int kBrockelCheckinWaitMs = 30000;
// How long a host may pause in the middle of a message it sends, or leave what the device
// sends it unread, before its connection fails. Between messages it may stay silent as long
// as it likes.
inline constexpr int kBrockelMessageWaitMs = 60000;

enum brockel_status : int {
    kBrockelSuccess = 0,
    kBrockelInvalidArgument = -1,
    kBrockelCheckinFailed = -2,   // no usable start message, or the listener could not be taken
    kBrockelCheckinTimeout = -3,  // no start message or no host within the wait
    kBrockelTlsFailed = -4,
    kBrockelClosed = -5,          // the host closed the connection before a whole message
    kBrockelBadMessage = -6,      // a length out of range or a property list that does not parse
    kBrockelIoError = -7,
    kBrockelRefused = -8,         // brockeld answered a request with an error
    kBrockelTimeout = -9,         // the host stopped in the middle of a message (kBrockelMessageWaitMs)
    // brockel_copy_checkin_info: the message is no start message (a process on the device sent it).
    kBrockelNotStartMessage = 8,
};

// Runs once per host connection, with the connection (the handler owns it) and the check-in
// reply (client name, path and the host's details).
using brockel_checkin_handler = std::function<void(brockel_connection*, common::Value checkin)>;

// Listens under `service_name` and runs `handler` for each start message; `queue` (default: a
// serial queue of the library's) is where the handler runs. 0 once listening.
int brockel_checkin_xpc(std::string_view service_name, int flags, std::optional<platform::Queue> queue,
                        brockel_checkin_handler handler);
// For services with a listener of their own: the connection info of a start message, as
// {kBrockelCheckinConnectionInfoKey: ...}, to pass to secure_brockel_checkin.
// kBrockelNotStartMessage for a message without the start tag (a device process's request);
// kBrockelCheckinFailed for a start message that is not brockeld's or not whole.
int brockel_copy_checkin_info(const platform::ipc::Message& start_message, common::Value* info);
// Takes the host's connection. With no request, waits (bounded) for the start message under the
// service name of $BROCKEL_MACH_SERVICE. `reply` (optional) gets the check-in reply.
int secure_brockel_checkin(brockel_connection** connection, const common::Value* request, common::Value* reply);

int brockel_receive_message(brockel_connection* connection, common::Value* message);
// Serves a connection without a thread waiting for its host: `handler` runs on `queue` with
// each whole message (kBrockelSuccess) as it arrives, and the next is read once the handler
// has returned true; false stops the reading there. A stream that ends runs it once more with
// the status (kBrockelClosed, kBrockelBadMessage, kBrockelIoError, kBrockelTimeout) and a null
// message, and never again. The connection stays the caller's: it may disconnect it in a run
// that stops or ends the stream, or later.
using brockel_message_handler = std::function<bool(int status, common::Value message)>;
void brockel_receive_messages(brockel_connection* connection, platform::Queue queue, brockel_message_handler handler);

// A device-local client of brockeld, over its local socket: sets one value (no domain: the top
// level), as the client's fine-grained set entitlement allows. 0, or a brockel_status.
inline constexpr std::string_view kBrockelLocalSocketPath = "/var/run/brockeld.socket";
inline constexpr std::string_view kBrockelDeviceNameKey = "DeviceName";
brockel_connection* brockel_connect();
int brockel_set_value(brockel_connection* connection, const std::optional<std::string>& domain, std::string_view key,
                      const common::Value& value);
// Asks brockeld to delete every host's pairing record ("ResetPairing" without a full reset), as
// the client's reset-pairing entitlement allows. 0, or a brockel_status.
int brockel_delete_pair_records();
int brockel_send_message(brockel_connection* connection, const common::Value& message, int format);
// Bytes moved; 0 when the host closed; negative on error.
ssize_t brockel_recv(brockel_connection* connection, void* buffer, std::size_t length);
ssize_t brockel_send(brockel_connection* connection, const void* bytes, std::size_t length);
int brockel_get_socket(const brockel_connection* connection);
// None when the connection is plain, also once the host ended TLS.
platform::security::TlsStream* brockel_get_securecontext(const brockel_connection* connection);
void brockel_disconnect(brockel_connection* connection);

}  // namespace hostlink
