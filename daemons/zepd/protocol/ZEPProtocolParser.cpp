#include "daemons/zepd/protocol/ZEPProtocolParser.h"

#include <algorithm>
#include <cmath>

#include "common/log/Log.h"
#include "daemons/zepd/packed/PropertyList.h"
#include "daemons/zepd/protocol/IncomingItems.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/protocol/WireError.h"
#include "daemons/zepd/protocol/ZEPProtocolMessage.h"

namespace zepd {
namespace {

const common::Log kZEPProtocolParserLog{"com.tamsor.zepd", "protocol"};

constexpr std::uint32_t kSerialLengthLimit = 0x80000000u;
constexpr std::size_t kSerialHeaderLength = 5;
constexpr std::size_t kItemHeaderLength = 3;
constexpr double kMaxReportedMilliseconds = 65000;
constexpr std::size_t kTopicHashLength = 20;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

common::Bytes bigEndian(std::uint64_t value, int bytes) {
    common::Bytes out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    return out;
}

}  // namespace

// The items of one message, collected and checked before either framing sees any of them, so
// a refused message leaves the packed tables as they were.
class ZEPProtocolParser::Items {
public:
    enum class Kind {
        Data,
        String,
        UInt8,
        UInt16,
        UInt32,
        PropertyList,     // serial: data; packed: a packed dictionary
        LittleEndianId,   // serial: data; packed: a 32-bit number of the first four bytes, little-endian
    };
    struct Item {
        std::uint8_t id;
        Kind kind;
        std::span<const std::uint8_t> external;
        std::optional<common::Bytes> owned;
        std::uint64_t number;
        bool indexable;
        std::span<const std::uint8_t> bytes() const { return owned ? std::span<const std::uint8_t>(*owned) : external; }
    };

    void data(std::uint8_t id, std::span<const std::uint8_t> bytes, bool indexable, Kind kind = Kind::Data) {
        items_.push_back(Item{id, kind, bytes, std::nullopt, 0, indexable});
    }
    void ownedData(std::uint8_t id, common::Bytes bytes, bool indexable, Kind kind = Kind::Data) {
        items_.push_back(Item{id, kind, {}, std::move(bytes), 0, indexable});
    }
    void string(std::uint8_t id, std::string text, bool indexable) {
        items_.push_back(Item{id, Kind::String, {}, common::Bytes(text.begin(), text.end()), 0, indexable});
    }
    void number(std::uint8_t id, Kind kind, std::uint64_t value) {
        items_.push_back(Item{id, kind, {}, std::nullopt, value, false});
    }
    const std::vector<Item>& all() const { return items_; }

private:
    std::vector<Item> items_;
};

void ZEPProtocolParser::setIsPackedFormat(bool packed, std::uint32_t maxEncoderTableSize,
                                          std::uint32_t maxDecoderTableSize) {
    if (!isPackedFormat_ && packed) {
        encoder_ = std::make_unique<ZEPNPackEncoder>(maxEncoderTableSize);
        decoder_ = std::make_unique<ZEPNPackDecoder>(maxDecoderTableSize);
        encoder_->setDelegate(this);
        decoder_->setDelegate(this);
    }
    isPackedFormat_ = packed;
}

void ZEPProtocolParser::packEncoderReceivedError(ZEPNPackEncoder& encoder, int) {
    if (&encoder == encoder_.get() && delegate_) delegate_->protocolParserReceivedPackedError(*this, encoder.errorMessage());
}

void ZEPProtocolParser::packDecoderReceivedError(ZEPNPackDecoder& decoder, int) {
    if (&decoder == decoder_.get() && delegate_) delegate_->protocolParserReceivedPackedError(*this, decoder.errorMessage());
}

common::Result<common::Bytes> ZEPProtocolParser::write(std::uint8_t command, const Items& items) {
    std::uint64_t unpackedSize = kSerialHeaderLength;
    for (const Items::Item& item : items.all()) {
        const std::size_t length = item.bytes().size();
        if (length > ZEPProtocolMessage::kMaxValueLength)
            return common::fail(wireError(WireError::ValueTooLong, "item " + std::to_string(item.id) + " of command " +
                                                                       std::to_string(command) + " holds " +
                                                                       std::to_string(length) + " bytes, above 65535"));
        unpackedSize += length + kItemHeaderLength;
    }

    if (!usesPackedFormat()) {
        ZEPProtocolMessage message(command);
        for (const Items::Item& item : items.all()) {
            switch (item.kind) {
                case Items::Kind::UInt8: message.appendOneByteItem(item.id, static_cast<std::uint8_t>(item.number)); break;
                case Items::Kind::UInt16: message.appendTwoByteItem(item.id, static_cast<std::uint16_t>(item.number)); break;
                case Items::Kind::UInt32: message.appendFourByteItem(item.id, static_cast<std::uint32_t>(item.number)); break;
                default: message.appendItem(item.id, item.bytes()); break;
            }
        }
        return message.copyMessageData();
    }

    if (unpackedSize > ZEPNPackEncoder::kMaxFrameSize)
        return common::fail(wireError(WireError::ValueTooLong, "command " + std::to_string(command) + " of " +
                                                                   std::to_string(unpackedSize) +
                                                                   " unpacked bytes exceeds the frame limit"));
    for (const Items::Item& item : items.all()) {
        if (item.kind != Items::Kind::PropertyList) continue;
        auto plist = zepnpack::readBinaryPropertyList(item.bytes());
        if (!plist || !plist->isDictionary())
            return common::fail(wireError(WireError::PackedEncoder, "payload is not a binary property list dictionary"));
    }
    ZEPNPackEncoder& encoder = *encoder_;
    encoder.setCommand(command);
    for (const Items::Item& item : items.all()) {
        switch (item.kind) {
            case Items::Kind::Data: encoder.addData(item.id, item.bytes(), item.indexable); break;
            case Items::Kind::String: {
                const auto bytes = item.bytes();
                encoder.addString(item.id, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, item.indexable);
                break;
            }
            case Items::Kind::UInt8: encoder.addInt8(item.id, static_cast<std::uint8_t>(item.number), false); break;
            case Items::Kind::UInt16: encoder.addInt16(item.id, static_cast<std::uint16_t>(item.number), false); break;
            case Items::Kind::UInt32: encoder.addInt32(item.id, static_cast<std::uint32_t>(item.number), false); break;
            case Items::Kind::PropertyList: encoder.addBinaryPropertyList(item.id, item.bytes()); break;
            case Items::Kind::LittleEndianId: {
                std::uint32_t value = 0;
                const auto bytes = item.bytes();
                for (std::size_t i = 0; i < std::min<std::size_t>(4, bytes.size()); ++i)
                    value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
                encoder.addInt32(item.id, value, false);
                break;
            }
        }
    }
    auto frame = encoder.copyMessage();
    if (!frame) {
        common::Error error = wireError(WireError::PackedEncoder, encoder.errorMessage());
        error.setDetail("PackedErrorCode", encoder.errorCode());
        return common::fail(std::move(error));
    }
    return std::move(*frame);
}

common::Result<common::Bytes> ZEPProtocolParser::copyConnectMessage(const ConnectParameters& p) {
    Items items;
    if (p.token) items.data(1, *p.token, true);
    items.number(2, Items::Kind::UInt8, static_cast<std::uint64_t>(p.state));
    if (p.state != 2) {
        std::uint32_t flags = p.presenceFlags | 0x202;
        if (p.interfaceCode == 1) flags |= 0x008;
        flags |= traits_.isInternalInstall ? 0x050 : 0x040;
        if (traits_.infoLoggingEnabled) flags |= 0x020;
        if (p.interfaceCode == 0) flags |= 0x400;
        if (p.interfaceCode == 1 && traits_.hasBaseband) flags |= 0x800;
        items.number(5, Items::Kind::UInt32, flags);
        if (p.interfaceCode == 0 || p.interfaceCode == 1)
            items.number(6, Items::Kind::UInt8, p.interfaceCode == 0 ? 0 : 1);
        items.number(7, Items::Kind::UInt32, p.activeInterval);
        if (p.metadata) {
            const std::pair<std::uint8_t, const std::string*> texts[] = {{8, &p.metadata->carrier},
                                                                         {9, &p.metadata->softwareVersion},
                                                                         {10, &p.metadata->softwareBuild},
                                                                         {11, &p.metadata->hardwareVersion}};
            for (const auto& [id, text] : texts)
                if (!text->empty()) items.data(id, bytesOf(*text), false, Items::Kind::String);
        }
        if (p.certificate && p.nonce && p.signature) {
            items.data(12, *p.certificate, false);
            items.data(13, *p.nonce, false);
            items.data(14, *p.signature, false);
        }
        items.number(16, Items::Kind::UInt16, 6);
        items.number(17, Items::Kind::UInt16, p.redirectCount);
        for (const auto& [id, milliseconds] : {std::pair<std::uint8_t, double>{19, p.dnsResolveTimeMilliseconds},
                                               std::pair<std::uint8_t, double>{20, p.tlsHandshakeTimeMilliseconds}}) {
            if (milliseconds >= 0)
                items.number(id, Items::Kind::UInt16,
                             static_cast<std::uint64_t>(std::min(std::floor(milliseconds), kMaxReportedMilliseconds)));
        }
        std::size_t reasons = 0;
        for (const auto& [reason, count] : p.consecutiveConnectionFailureReasons) {
            common::Bytes value = bigEndian(static_cast<std::uint64_t>(reason < 0 ? -reason : reason), 4);
            const common::Bytes occurrences = bigEndian(count & 0xFFFF, 2);
            value.insert(value.end(), occurrences.begin(), occurrences.end());
            items.ownedData(21, std::move(value), false);
            if (++reasons == kMaxFailureReasons) {
                common::Dictionary all;
                for (const auto& [r, n] : p.consecutiveConnectionFailureReasons) all[std::to_string(r)] = common::Value::uint64(n);
                kZEPProtocolParserLog.log("<ZEPProtocolParser: %p> reached 10 different failure reasons, {all failure reasons: %{public}@} ",
                                          static_cast<const void*>(this), common::Value(std::move(all)));
                break;
            }
        }
    }
    return write(static_cast<std::uint8_t>(Command::Connect), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copyConnectMessage(const std::optional<common::Bytes>& token,
                                                                    std::int64_t state) {
    ConnectParameters parameters;
    parameters.token = token;
    parameters.state = state;
    return copyConnectMessage(parameters);
}

common::Result<common::Bytes> ZEPProtocolParser::copyFilterMessage(const std::vector<common::Bytes>& enabledHashes,
                                                                   const std::vector<common::Bytes>& ignoredHashes,
                                                                   const std::vector<common::Bytes>& opportunisticHashes,
                                                                   const std::vector<common::Bytes>& pausedHashes,
                                                                   const std::optional<common::Bytes>& token) {
    Items items;
    if (token) items.data(1, *token, true);
    // Only the first hashes go into the value table, so they cannot crowd out everything else.
    const std::size_t limit = encoder_ ? static_cast<std::size_t>(encoder_->maxTableSize() * 0.5) / 53 : 0;
    std::size_t counter = 0;
    const std::pair<std::uint8_t, const std::vector<common::Bytes>*> sets[] = {
        {2, &enabledHashes}, {3, &ignoredHashes}, {4, &opportunisticHashes}, {5, &pausedHashes}};
    for (const auto& [id, hashes] : sets) {
        for (const common::Bytes& hash : *hashes) {
            if (encoder_ && counter == limit)
                kZEPProtocolParserLog.log("Stopped indexing hashes at index %zu {token: %@, enabledHashes.count: %zu, ignoredHashes.count: %zu, "
                         "opportunisticHashes.count: %zu, pausedHashes.count: %zu}",
                         counter, token ? common::Value(*token) : common::Value(), enabledHashes.size(),
                         ignoredHashes.size(), opportunisticHashes.size(), pausedHashes.size());
            items.data(id, hash, counter++ < limit);
        }
    }
    return write(static_cast<std::uint8_t>(Command::Filter), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copyMessage(const common::Bytes& topicHash, std::uint32_t identifier,
                                                             const common::Bytes& payload,
                                                             const std::optional<common::Bytes>& token,
                                                             bool isPlistFormat, std::optional<std::uint64_t> lastRTT) {
    Items items;
    items.number(4, Items::Kind::UInt32, identifier);
    items.data(1, topicHash, true);
    if (token) items.data(2, *token, true);
    items.data(3, payload, false, isPlistFormat ? Items::Kind::PropertyList : Items::Kind::Data);
    if (lastRTT) items.number(25, Items::Kind::UInt16, *lastRTT & 0xFFFF);
    return write(static_cast<std::uint8_t>(Command::Message), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copyMessageAcknowledgeMessage(
    std::uint8_t response, const std::optional<common::Bytes>& messageId, const std::optional<common::Bytes>& token,
    std::optional<bool> underFirstUnlock) {
    Items items;
    items.number(8, Items::Kind::UInt8, response);
    if (messageId) items.data(4, *messageId, false, Items::Kind::LittleEndianId);
    if (token) items.data(1, *token, true);
    if (underFirstUnlock) items.number(27, Items::Kind::UInt32, *underFirstUnlock ? 1 : 0);
    return write(static_cast<std::uint8_t>(Command::MessageAcknowledge), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copyKeepAliveMessage(const KeepAliveMetadata& metadata) {
    Items items;
    const std::pair<std::uint8_t, const std::string*> texts[] = {
        {1, &metadata.carrier}, {2, &metadata.softwareVersion}, {3, &metadata.softwareBuild}, {4, &metadata.hardwareVersion}};
    for (const auto& [id, text] : texts)
        if (!text->empty()) items.data(id, bytesOf(*text), true, Items::Kind::String);
    items.string(5, std::to_string(metadata.keepAliveInterval), true);
    if (metadata.delayedResponseInterval >= 1) items.string(6, std::to_string(metadata.delayedResponseInterval), true);
    return write(static_cast<std::uint8_t>(Command::KeepAlive), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copyFlushMessage(std::uint16_t wantPaddingLength,
                                                                  std::uint16_t paddingLength) {
    Items items;
    if (wantPaddingLength != 0) items.number(1, Items::Kind::UInt16, wantPaddingLength);
    if (paddingLength != 0) items.ownedData(2, common::Bytes(paddingLength, 0), false);
    return write(static_cast<std::uint8_t>(Command::Flush), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copyFlushResponseMessage(std::uint16_t paddingLength) {
    Items items;
    if (paddingLength != 0) items.ownedData(2, common::Bytes(paddingLength, 0), false);
    return write(static_cast<std::uint8_t>(Command::FlushResponse), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copyAppTokenGenerateMessage(const common::Bytes& topicHash,
                                                                             const std::optional<common::Bytes>& baseToken,
                                                                             std::uint16_t appId) {
    Items items;
    if (topicHash.size() >= kTopicHashLength) {
        items.data(2, std::span(topicHash).first(kTopicHashLength), true);
        if (baseToken) items.data(1, *baseToken, true);
        if (appId != 0) items.number(3, Items::Kind::UInt16, appId);
    }
    return write(static_cast<std::uint8_t>(Command::AppTokenGenerate), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copySetActiveIntervalMessage(std::uint32_t interval) {
    Items items;
    items.number(1, Items::Kind::UInt32, interval);
    return write(static_cast<std::uint8_t>(Command::SetActiveInterval), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copySetActiveState(bool active, std::uint32_t interval) {
    Items items;
    items.number(1, Items::Kind::UInt8, active ? 1 : 2);
    if (active) items.number(2, Items::Kind::UInt32, interval);
    return write(static_cast<std::uint8_t>(Command::SetActiveState), items);
}

common::Result<common::Bytes> ZEPProtocolParser::copyMessageTransportAcknowledgeMessage() {
    return write(static_cast<std::uint8_t>(Command::MessageTransportAcknowledge), Items());
}

common::Result<common::Bytes> ZEPProtocolParser::copyMessageTracingAck(std::string_view topic, std::uint8_t status,
                                                                       const std::optional<common::Bytes>& tracingUUID,
                                                                       const std::optional<common::Bytes>& token) {
    Items items;
    items.ownedData(1, ZEPCopyHashForString(topic), true);
    if (tracingUUID) items.data(2, *tracingUUID, false);
    items.number(3, Items::Kind::UInt8, status);
    if (token) items.data(4, *token, true);
    return write(static_cast<std::uint8_t>(Command::MessageTracingAck), items);
}

ParseResult ZEPProtocolParser::parseMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return ParseResult{};
    if (!isIncomingCommand(bytes[0])) return ParseResult{ParseStatus::Invalid, 0, {}};
    return usesPackedFormat() ? decoder_->decodeMessage(bytes) : parseSerialMessage(bytes);
}

ParseResult ZEPProtocolParser::parseSerialMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kSerialHeaderLength) return ParseResult{};
    const std::uint32_t length = static_cast<std::uint32_t>(bytes[1]) << 24 | static_cast<std::uint32_t>(bytes[2]) << 16 |
                                 static_cast<std::uint32_t>(bytes[3]) << 8 | bytes[4];
    if (length >= kSerialLengthLimit) return ParseResult{ParseStatus::Invalid, 0, {}};
    const std::size_t end = std::size_t{length} + kSerialHeaderLength;
    if (bytes.size() < end) return ParseResult{};

    ParseResult result{ParseStatus::Complete, end, {}};
    const std::uint8_t command = bytes[0];
    result.parameters.emplace(std::string(key::ZEPProtocolCommandKey), common::Value::uint8(command));
    std::size_t position = kSerialHeaderLength;
    while (position < end) {
        if (end - position < kItemHeaderLength) return ParseResult{ParseStatus::Invalid, 0, {}};
        const std::uint8_t item = bytes[position];
        const std::size_t valueLength = static_cast<std::size_t>(bytes[position + 1]) << 8 | bytes[position + 2];
        position += kItemHeaderLength;
        if (end - position < valueLength) return ParseResult{ParseStatus::Invalid, 0, {}};
        setSerialItemInParameters(result.parameters, command, item, bytes.subspan(position, valueLength));
        position += valueLength;
    }
    return result;
}

ZEPProtocolParser::BatchResult ZEPProtocolParser::parseMessages(
    std::span<const std::uint8_t> bytes, const std::function<void(common::Dictionary&&)>& onMessage) {
    BatchResult batch;
    while (batch.consumed < bytes.size()) {
        ParseResult result = parseMessage(bytes.subspan(batch.consumed));
        if (result.status == ParseStatus::Invalid) {
            batch.invalid = true;
            break;
        }
        if (result.status == ParseStatus::Incomplete) break;
        batch.consumed += result.lengthParsed;
        onMessage(std::move(result.parameters));
    }
    return batch;
}

}  // namespace zepd
