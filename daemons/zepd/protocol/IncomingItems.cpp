#include "daemons/zepd/protocol/IncomingItems.h"

#include <limits>
#include <string_view>

#include "common/core/Time.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "common/plist/Unicode.h"

namespace zepd {
namespace {

enum class Kind { Unsigned, Text, Data, Expiry, Capabilities };

struct ItemRow {
    std::uint8_t command;
    std::uint8_t item;
    int length;  // exact length; kAnyLength, or kNonEmpty for "1 or more"
    Kind kind;
    std::string_view key;
};

constexpr int kAnyLength = -1;
constexpr int kNonEmpty = -2;

// clang-format off
constexpr ItemRow kItemRows[] = {
    {8, 1, 1, Kind::Unsigned, key::ZEPProtocolConnectedResponseKey},
    {8, 2, kAnyLength, Kind::Text, key::ZEPProtocolRedirectHostKey},
    {8, 3, kAnyLength, Kind::Data, key::ZEPProtocolTokenKey},
    {8, 4, 2, Kind::Unsigned, key::ZEPProtocolMessageSizeKey},
    {8, 6, 4, Kind::Capabilities, key::ZEPProtocolCapabilitiesKey},
    {8, 7, 8, Kind::Unsigned, key::ZEPProtocolServerTimeForBadNonceKey},
    {8, 8, 2, Kind::Unsigned, key::ZEPProtocolLargeMessageSizeKey},
    {8, 9, kAnyLength, Kind::Text, key::ZEPProtocolRedirectReasonKey},
    {8, 10, 8, Kind::Unsigned, key::ZEPProtocolServerTimeKey},
    {8, 11, kAnyLength, Kind::Text, key::ZEPProtocolZuvRegionKey},
    {10, 1, kAnyLength, Kind::Data, key::ZEPProtocolTokenKey},
    {10, 2, kAnyLength, Kind::Data, key::ZEPProtocolTopicHashKey},
    {10, 3, kAnyLength, Kind::Data, key::ZEPProtocolPayloadKey},
    {10, 4, kAnyLength, Kind::Data, key::ZEPProtocolMessageIDKey},
    {10, 5, 4, Kind::Expiry, key::ZEPProtocolMessageExpiryKey},
    {10, 6, 8, Kind::Unsigned, key::ZEPProtocolMessageTimestampKey},
    {10, 9, 1, Kind::Unsigned, key::ZEPProtocolMessageStorageFlagsKey},
    {10, 13, 1, Kind::Unsigned, key::ZEPProtocolMessagePriorityKey},
    {10, 15, kAnyLength, Kind::Data, key::ZEPProtocolBaseTokenKey},
    {10, 21, kAnyLength, Kind::Data, key::ZEPProtocolMessageTracingUUIDKey},
    {10, 24, kAnyLength, Kind::Text, key::ZEPProtocolMessageCorrelationIdentifierKey},
    {10, 26, 4, Kind::Unsigned, key::ZEPProtocolMessageZEVFlagsKey},
    {11, 8, 1, Kind::Unsigned, key::ZEPProtocolDeliveryStatusKey},
    {13, 1, 1, Kind::Unsigned, key::ZEPProtocolKeepAliveResponseKey},
    {14, 1, kNonEmpty, Kind::Data, key::ZEPProtocolDestinationKey},
    {15, 1, 2, Kind::Unsigned, key::ZEPProtocolFlushWantPaddingKey},
    {18, 1, 1, Kind::Unsigned, key::ZEPProtocolAppTokenGenerateResponseKey},
    {18, 2, kAnyLength, Kind::Data, key::ZEPProtocolAppTokenGenerateResponseTokenKey},
    {18, 3, 20, Kind::Data, key::ZEPProtocolAppTokenGenerateResponseTopicHashKey},
    {18, 4, 2, Kind::Unsigned, key::ZEPProtocolAppTokenGenerateResponseAppIdKey},
    {23, 2, kAnyLength, Kind::Text, key::ZEPProtocolRedirectHostKey},
    {23, 9, kAnyLength, Kind::Text, key::ZEPProtocolRedirectReasonKey},
};

enum class NumberKind { Unsigned, LittleEndianData, Capabilities, Expiry };

struct NumberRow {
    std::uint8_t command;
    std::uint8_t item;
    int rangeBits;  // the packed value must fit a signed integer of this width (64: any)
    NumberKind kind;
    std::string_view key;
};

constexpr NumberRow kNumberRows[] = {
    {8, 1, 8, NumberKind::Unsigned, key::ZEPProtocolConnectedResponseKey},
    {8, 4, 16, NumberKind::Unsigned, key::ZEPProtocolMessageSizeKey},
    {8, 6, 32, NumberKind::Capabilities, key::ZEPProtocolCapabilitiesKey},
    {8, 7, 64, NumberKind::Unsigned, key::ZEPProtocolServerTimeForBadNonceKey},
    {8, 8, 16, NumberKind::Unsigned, key::ZEPProtocolLargeMessageSizeKey},
    {8, 10, 64, NumberKind::Unsigned, key::ZEPProtocolServerTimeKey},
    {10, 4, 32, NumberKind::LittleEndianData, key::ZEPProtocolMessageIDKey},
    {10, 5, 0, NumberKind::Expiry, key::ZEPProtocolMessageExpiryKey},
    {10, 6, 64, NumberKind::Unsigned, key::ZEPProtocolMessageTimestampKey},
    {10, 9, 8, NumberKind::Unsigned, key::ZEPProtocolMessageStorageFlagsKey},
    {10, 13, 8, NumberKind::Unsigned, key::ZEPProtocolMessagePriorityKey},
    {10, 26, 32, NumberKind::Unsigned, key::ZEPProtocolMessageZEVFlagsKey},
    {11, 8, 8, NumberKind::Unsigned, key::ZEPProtocolDeliveryStatusKey},
    {13, 1, 8, NumberKind::Unsigned, key::ZEPProtocolKeepAliveResponseKey},
    {15, 1, 16, NumberKind::Unsigned, key::ZEPProtocolFlushWantPaddingKey},
    {18, 1, 8, NumberKind::Unsigned, key::ZEPProtocolAppTokenGenerateResponseKey},
    {18, 4, 16, NumberKind::Unsigned, key::ZEPProtocolAppTokenGenerateResponseAppIdKey},
};
// clang-format on

common::Value unsignedOfWidth(std::uint64_t value, int bytes) {
    switch (bytes) {
        case 1: return common::Value::uint8(static_cast<std::uint8_t>(value));
        case 2: return common::Value::uint16(static_cast<std::uint16_t>(value));
        case 4: return common::Value::uint32(static_cast<std::uint32_t>(value));
        default: return common::Value::uint64(value);
    }
}

void setCapabilities(common::Dictionary& parameters, std::uint32_t capabilities) {
    parameters.insert_or_assign(std::string(key::ZEPProtocolCapabilitiesKey), common::Value::uint32(capabilities));
    parameters.insert_or_assign(std::string(key::ZEPProtocolDualChannelSupportKey), (capabilities & 1) != 0);
    parameters.insert_or_assign(std::string(key::ZEPProtocolReportLastReversePushRTTKey), (capabilities & 2) != 0);
}

void setExpiry(common::Dictionary& parameters, std::uint64_t secondsSince1970) {
    parameters.insert_or_assign(std::string(key::ZEPProtocolMessageExpiryKey),
                                common::dateFromUnix(static_cast<double>(secondsSince1970)));
}

template <class Row>
const Row* findRow(std::span<const Row> rows, std::uint8_t command, std::uint8_t item) {
    for (const Row& row : rows)
        if (row.command == command && row.item == item) return &row;
    return nullptr;
}

}  // namespace

void setSerialItemInParameters(common::Dictionary& parameters, std::uint8_t command, std::uint8_t item,
                               std::span<const std::uint8_t> data) {
    const ItemRow* row = findRow<ItemRow>(kItemRows, command, item);
    if (!row) return;
    if (row->length >= 0 && data.size() != static_cast<std::size_t>(row->length)) return;
    if (row->length == kNonEmpty && data.empty()) return;

    std::uint64_t number = 0;
    if (row->length > 0)  // the fixed-length kinds, all 8 bytes or fewer
        for (std::uint8_t byte : data) number = (number << 8) | byte;
    std::string key(row->key);
    switch (row->kind) {
        case Kind::Unsigned:
            parameters.insert_or_assign(std::move(key), unsignedOfWidth(number, static_cast<int>(data.size())));
            break;
        case Kind::Text: {
            std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
            if (common::plist::isValidUtf8(text)) parameters.insert_or_assign(std::move(key), common::Value(text));
            break;
        }
        case Kind::Data:
            parameters.insert_or_assign(std::move(key), common::Bytes(data.begin(), data.end()));
            break;
        case Kind::Expiry:
            setExpiry(parameters, number);
            break;
        case Kind::Capabilities:
            setCapabilities(parameters, static_cast<std::uint32_t>(number));
            break;
    }
}

void setSerialNumberInParameters(common::Dictionary& parameters, std::uint8_t command, std::uint8_t item,
                                 std::int64_t value) {
    const NumberRow* row = findRow<NumberRow>(kNumberRows, command, item);
    if (!row) return;
    if (row->kind == NumberKind::Expiry) {
        // Seconds since 1970 in the serial item's 32-bit range.
        if (value >= 0 && value <= std::numeric_limits<std::uint32_t>::max())
            setExpiry(parameters, static_cast<std::uint64_t>(value));
        return;
    }
    if (row->rangeBits < 64) {
        const std::int64_t limit = std::int64_t{1} << (row->rangeBits - 1);
        if (value < -limit || value >= limit) return;
    }
    const auto bits = static_cast<std::uint64_t>(value);
    std::string key(row->key);
    switch (row->kind) {
        case NumberKind::Unsigned:
            parameters.insert_or_assign(std::move(key), unsignedOfWidth(bits, row->rangeBits / 8));
            break;
        case NumberKind::LittleEndianData: {
            common::Bytes identifier(4);
            for (int i = 0; i < 4; ++i) identifier[i] = static_cast<std::uint8_t>(bits >> (8 * i));
            parameters.insert_or_assign(std::move(key), std::move(identifier));
            break;
        }
        case NumberKind::Capabilities:
            setCapabilities(parameters, static_cast<std::uint32_t>(bits));
            break;
        case NumberKind::Expiry:
            break;
    }
}

}  // namespace zepd
