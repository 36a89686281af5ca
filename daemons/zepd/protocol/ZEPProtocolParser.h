#pragma once
// Builds every wire message the daemon sends to the push server and reads the messages that
// arrive, in the serial framing or, once the channel negotiated it, the packed one. One parser
// per channel: the packed tables keep state across messages, so messages are built in the order
// they are written and parsed in the order they arrive. Lives on its courier's queue; the bytes
// it parses come from the network and are untrusted.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/zepd/packed/ZEPNPackDecoder.h"
#include "daemons/zepd/packed/ZEPNPackEncoder.h"
#include "daemons/zepd/protocol/KeepAliveMetadata.h"
#include "daemons/zepd/protocol/ParseResult.h"

namespace zepd {

class ZEPProtocolParser;

class ZEPProtocolParserDelegate {
public:
    virtual ~ZEPProtocolParserDelegate() = default;
    virtual void protocolParserReceivedPackedError(ZEPProtocolParser& parser, const std::string& message) = 0;
};

// Facts about the device that the connect message's presence flags carry.
struct DeviceTraits {
    bool isInternalInstall = false;
    bool infoLoggingEnabled = false;
    bool hasBaseband = false;
};

struct ConnectParameters {
    std::optional<common::Bytes> token;
    std::int64_t state = 1;  // 1 connect, 2 disconnect
    std::uint32_t presenceFlags = 0;
    std::int64_t interfaceCode = 3;  // None
    std::uint32_t activeInterval = 0;
    const KeepAliveMetadata* metadata = nullptr;
    std::optional<common::Bytes> certificate;
    std::optional<common::Bytes> nonce;
    std::optional<common::Bytes> signature;
    std::uint32_t redirectCount = 0;
    double dnsResolveTimeMilliseconds = -1;  // below 0: not measured
    double tlsHandshakeTimeMilliseconds = -1;
    // Distinct failure reasons with how often each occurred, in the order they are sent.
    std::vector<std::pair<std::int64_t, std::uint64_t>> consecutiveConnectionFailureReasons;
};

class ZEPProtocolParser final : ZEPNPackEncoderDelegate, ZEPNPackDecoderDelegate {
public:
    static constexpr std::size_t kMaxFailureReasons = 10;

    explicit ZEPProtocolParser(DeviceTraits traits = {}) : traits_(traits) {}

    // Switching to packed makes a fresh encoder and decoder with the given table sizes.
    void setIsPackedFormat(bool packed, std::uint32_t maxEncoderTableSize, std::uint32_t maxDecoderTableSize);
    bool isPackedFormat() const { return isPackedFormat_; }
    ZEPNPackEncoder* encoder() { return encoder_.get(); }
    ZEPNPackDecoder* decoder() { return decoder_.get(); }
    void setDelegate(ZEPProtocolParserDelegate* delegate) { delegate_ = delegate; }

    // Builders: the whole message in the channel's framing. They fail, leaving the stream and
    // the packed tables untouched, when a value exceeds 65,535 bytes or the frame its limit.
    common::Result<common::Bytes> copyConnectMessage(const ConnectParameters& parameters);
    common::Result<common::Bytes> copyConnectMessage(const std::optional<common::Bytes>& token, std::int64_t state);
    common::Result<common::Bytes> copyFilterMessage(const std::vector<common::Bytes>& enabledHashes,
                                                    const std::vector<common::Bytes>& ignoredHashes,
                                                    const std::vector<common::Bytes>& opportunisticHashes,
                                                    const std::vector<common::Bytes>& pausedHashes,
                                                    const std::optional<common::Bytes>& token);
    common::Result<common::Bytes> copyMessage(const common::Bytes& topicHash, std::uint32_t identifier,
                                              const common::Bytes& payload, const std::optional<common::Bytes>& token,
                                              bool isPlistFormat, std::optional<std::uint64_t> lastRTT);
    common::Result<common::Bytes> copyMessageAcknowledgeMessage(std::uint8_t response,
                                                                const std::optional<common::Bytes>& messageId,
                                                                const std::optional<common::Bytes>& token,
                                                                std::optional<bool> underFirstUnlock);
    common::Result<common::Bytes> copyKeepAliveMessage(const KeepAliveMetadata& metadata);
    common::Result<common::Bytes> copyFlushMessage(std::uint16_t wantPaddingLength, std::uint16_t paddingLength);
    common::Result<common::Bytes> copyFlushResponseMessage(std::uint16_t paddingLength);
    common::Result<common::Bytes> copyAppTokenGenerateMessage(const common::Bytes& topicHash,
                                                              const std::optional<common::Bytes>& baseToken,
                                                              std::uint16_t appId);
    common::Result<common::Bytes> copySetActiveIntervalMessage(std::uint32_t interval);
    common::Result<common::Bytes> copySetActiveState(bool active, std::uint32_t interval);
    common::Result<common::Bytes> copyMessageTransportAcknowledgeMessage();
    common::Result<common::Bytes> copyMessageTracingAck(std::string_view topic, std::uint8_t status,
                                                        const std::optional<common::Bytes>& tracingUUID,
                                                        const std::optional<common::Bytes>& token);

    // Reads one message from the front of `bytes`.
    ParseResult parseMessage(std::span<const std::uint8_t> bytes);

    // Reads every complete message of `bytes` in turn, by offset, handing each to `onMessage`.
    struct BatchResult {
        std::size_t consumed = 0;  // bytes of the complete messages
        bool invalid = false;      // stopped at a message that cannot be read
    };
    BatchResult parseMessages(std::span<const std::uint8_t> bytes,
                              const std::function<void(common::Dictionary&&)>& onMessage);

private:
    class Items;
    bool usesPackedFormat() const { return isPackedFormat_ && encoder_ && decoder_; }
    common::Result<common::Bytes> write(std::uint8_t command, const Items& items);
    ParseResult parseSerialMessage(std::span<const std::uint8_t> bytes);

    void packEncoderReceivedError(ZEPNPackEncoder& encoder, int errorCode) override;
    void packDecoderReceivedError(ZEPNPackDecoder& decoder, int errorCode) override;

    DeviceTraits traits_;
    bool isPackedFormat_ = false;
    std::unique_ptr<ZEPNPackEncoder> encoder_;
    std::unique_ptr<ZEPNPackDecoder> decoder_;
    ZEPProtocolParserDelegate* delegate_ = nullptr;  // not owned: the channel's connection
};

}  // namespace zepd
