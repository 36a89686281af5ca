#pragma once
// The two host-link relays of the live stream: "com.tamsor.os_trace_relay" answers one request
// (start streaming entry messages, or the process list) and "com.tamsor.syslog_relay" streams
// log and trace messages as syslog-style lines from check-in on. A streaming relay is a stream
// client whose entries are written on the relay queue; the first short write fails it, and its
// client is removed.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace hostlink {
struct brockel_connection;
}

namespace quessardd {

class StreamFanout;
class ModeClients;

inline constexpr const char* kByteRelayService = "com.tamsor.os_trace_relay";
inline constexpr const char* kTextRelayService = "com.tamsor.syslog_relay";

struct RelayConnection {
    enum class Form { Bytes, Text };
    hostlink::brockel_connection* connection = nullptr;
    std::string clientName;
    Form form = Form::Bytes;
    bool errorSent = false;
    std::atomic<bool> failed{false};

    // Writes one stream entry in the relay's form; false once the relay has failed.
    bool write(const common::Value& entry);
    void release();
    // A type-1 message; true when sent or the relay failed already.
    bool sendMessage(const common::Value& message);
    void sendError(const char* code);

private:
    bool sendAll(const common::Bytes& bytes, const char* function, int line);
};

class HostRelays {
public:
    HostRelays(StreamFanout& fanout, ModeClients& modes) : fanout_(fanout), modes_(modes) {}
    // Checks in both services with brockeld's library.
    void start();

private:
    void handleByteRelay(hostlink::brockel_connection* connection, const common::Value& checkin);
    // The byte relay's initial message, `rc` its receive's status.
    void setUpByteRelay(const std::shared_ptr<RelayConnection>& relay, int rc, const common::Value& message);
    void handleTextRelay(hostlink::brockel_connection* connection, const common::Value& checkin);
    void sendPidList(RelayConnection& relay);
    void startStream(const std::shared_ptr<RelayConnection>& relay, std::int64_t pid, std::uint32_t flags, std::uint32_t types);

    StreamFanout& fanout_;
    ModeClients& modes_;
    // Where byte relays are set up, as their initial messages arrive.
    platform::Queue setUpQueue_ = platform::Queue::serial("com.tamsor.quessardd.relay-setup");
};

// A relay failure as the daemon logs it: "<function>:<line> <message>".
void relayLog(const char* function, int line, const std::string& message);

}  // namespace quessardd
