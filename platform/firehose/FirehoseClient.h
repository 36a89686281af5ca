#pragma once
// A logging process's side of the firehose: its 256 KiB buffer shared with the system log
// daemon, records written into 4096-byte chunks per stream, flushed chunks announced with a
// push and taken back when the daemon reports them drained. Safe to use from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/firehose/FirehoseProtocol.h"

namespace platform::ipc {
class SendRight;
}

namespace platform::firehose {

class FirehoseClient {
public:
    struct Options {
        std::string_view service = kServiceName;
        // Images and subsystems handed over at registration (extra-information records).
        common::Bytes extraInformation;
    };
    // Registers a buffer with the daemon; fails when its service cannot be reached.
    static common::Result<std::shared_ptr<FirehoseClient>> connect(const Options& options);
    static common::Result<std::shared_ptr<FirehoseClient>> connect() { return connect(Options{}); }
    ~FirehoseClient();
    FirehoseClient(const FirehoseClient&) = delete;
    FirehoseClient& operator=(const FirehoseClient&) = delete;

    // Appends one tracepoint to the stream's current chunk (a new chunk when it is full):
    // namespace, type, flags and code as the head carries them, then `data`. False when the
    // record was dropped (no chunk came free, or it can never fit a chunk).
    bool write(Stream stream, std::uint8_t nameSpace, std::uint8_t type, std::uint16_t flags, std::uint32_t code,
               std::span<const std::uint8_t> data);
    // A log record: type = level, caller location 0, then the text.
    bool writeLog(Stream stream, std::uint8_t level, std::string_view text);
    // Hands the stream's current chunk to the daemon now.
    void flush(Stream stream);
    void flushAll();
    // Flushes everything and waits until the daemon has drained both sides; false when it
    // stopped answering (gone) or the buffer was found corrupted.
    bool pushAndWait();

    // The logging-preferences cache the daemon publishes (empty when none), asked for with
    // the preferences request; none when the daemon did not answer.
    std::optional<common::Bytes> preferences();

    struct Positions {
        std::uint64_t memory = 0, io = 0;
        bool quarantined = false;
    };
    // What the daemon last reported.
    Positions flushed() const;
    std::uint64_t dropped() const;

    // Test probes of the buffer and of the raw protocol.
    std::uint8_t* bufferForTesting() const;
    // The send right of one side's port, to send raw requests on it.
    std::shared_ptr<const ipc::SendRight> sideForTesting(Side side) const;

    struct State;
    explicit FirehoseClient(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform::firehose
