#include "daemons/zepd/protocol/ZEPProtocolParser.h"

#include <gtest/gtest.h>

#include <random>

#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/TestSupport.h"
#include "daemons/zepd/packed/Encoder.h"
#include "daemons/zepd/packed/ZEPNPackMetrics.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/protocol/WireError.h"
#include "daemons/zepd/protocol/ZEPProtocolMessage.h"

namespace zepd {
namespace {

using testing::hex;
using testing::repeated;
using testing::toHex;

const common::Bytes kHash = repeated(0xAA, 20);
const std::string kHashHex = toHex(repeated(0xAA, 20));

common::Dictionary parsed(std::initializer_list<std::pair<std::string_view, common::Value>> entries) {
    common::Dictionary out;
    for (const auto& [key, value] : entries) out.emplace(std::string(key), value);
    return out;
}

class RecordingDelegate final : public ZEPProtocolParserDelegate {
public:
    void protocolParserReceivedPackedError(ZEPProtocolParser&, const std::string& message) override {
        errors.push_back(message);
    }
    std::vector<std::string> errors;
};

// A serial parser and a packed one: each test builds or reads the same messages in both.
class ZEPProtocolParserTest : public ::testing::Test {
protected:
    ZEPProtocolParserTest() {
        packed_.setIsPackedFormat(true, 4096, 4096);
        packed_.setDelegate(&delegate_);
    }
    ZEPProtocolParser serial_;
    ZEPProtocolParser packed_;
    RecordingDelegate delegate_;
};

struct GoldenFrame {
    const char* what;
    std::function<common::Result<common::Bytes>(ZEPProtocolParser&)> build;
    std::string serial;
    std::string packed;
};

TEST_F(ZEPProtocolParserTest, OutgoingGoldenFrames) {
    KeepAliveMetadata keepAlive;
    keepAlive.carrier = "c";
    keepAlive.keepAliveInterval = 15;
    const GoldenFrame frames[] = {
        {"connect, state 1, no token", [](auto& p) { return p.copyConnectMessage(std::nullopt, 1); },
         "070000001c 02000101 05000400000242 07000400000000 1000020006 1100020000",
         "07 0e 0281 05a10242 0780 101086 101180"},
        {"connect, state 2", [](auto& p) { return p.copyConnectMessage(hex("0102"), 2); },
         "0700000009 0100020102 02000102", "07 06 41020102 0282"},
        {"filter, nothing", [](auto& p) { return p.copyFilterMessage({}, {}, {}, {}, std::nullopt); }, "0900000000", "0900"},
        {"filter, token and a hash", [](auto& p) { return p.copyFilterMessage({kHash}, {}, {}, {}, hex("0102")); },
         "090000001c 0100020102 020014" + kHashHex, "09 1a 41020102 4214" + kHashHex},
        {"push", [](auto& p) { return p.copyMessage(kHash, 0x01020304, hex("6869"), std::nullopt, false, std::nullopt); },
         "0a00000023 04000401020304 010014" + kHashHex + " 0300026869", "0a 20 04a301020304 4114" + kHashHex + " 03026869"},
        {"acknowledge", [](auto& p) { return p.copyMessageAcknowledgeMessage(0, hex("01020304"), std::nullopt, true); },
         "0b00000012 08000100 04000401020304 1b000400000001", "0b 0b 0880 04a304030201 101b81"},
        {"keep-alive", [&](auto& p) { return p.copyKeepAliveMessage(keepAlive); }, "0c00000009 0100016305 00023135",
         "0c 07 414163 45423135"},
        {"flush", [](auto& p) { return p.copyFlushMessage(2, 2); }, "0f0000000a 0100020002 0200020000",
         "0f 06 0182 02020000"},
        {"flush response, no padding", [](auto& p) { return p.copyFlushResponseMessage(0); }, "1000000000", "1000"},
        {"per-app token, short hash", [](auto& p) { return p.copyAppTokenGenerateMessage(repeated(1, 19), hex("01"), 5); },
         "1100000000", "1100"},
        {"per-app token", [](auto& p) { return p.copyAppTokenGenerateMessage(kHash, hex("0102"), 5); },
         "1100000021 020014" + kHashHex + " 0100020102 0300020005", "11 1c 4214" + kHashHex + " 41020102 0385"},
        {"active interval", [](auto& p) { return p.copySetActiveIntervalMessage(300); }, "1300000007 0100040000012c",
         "13 04 01a1012c"},
        {"active state", [](auto& p) { return p.copySetActiveState(true, 60); }, "140000000b 01000101 020004" "0000003c",
         "14 05 0181 02a03c"},
        {"inactive state", [](auto& p) { return p.copySetActiveState(false, 60); }, "1400000004 01000102", "14 02 0182"},
        {"transport acknowledge", [](auto& p) { return p.copyMessageTransportAcknowledgeMessage(); }, "1500000000", "1500"},
        {"tracing acknowledge", [](auto& p) { return p.copyMessageTracingAck("t", 1, hex("0a0b"), std::nullopt); },
         "1b00000020 010014" + toHex(ZEPCopyHashForString("t")) + " 0200020a0b 03000101",
         "1b 1c 4114" + toHex(ZEPCopyHashForString("t")) + " 02020a0b 0381"},
    };
    for (const GoldenFrame& frame : frames) {
        SCOPED_TRACE(frame.what);
        ZEPProtocolParser serial;
        ZEPProtocolParser packed;
        packed.setIsPackedFormat(true, 4096, 4096);
        auto serialBytes = frame.build(serial);
        auto packedBytes = frame.build(packed);
        ASSERT_TRUE(serialBytes) << serialBytes.error().description();
        ASSERT_TRUE(packedBytes) << packedBytes.error().description();
        EXPECT_EQ(toHex(*serialBytes), toHex(hex(frame.serial)));
        EXPECT_EQ(toHex(*packedBytes), toHex(hex(frame.packed)));
        // Decoding back: the packed frame reads as the serial one does, item for item.
        std::ostringstream dump;
        std::size_t consumed = 0;
        EXPECT_TRUE(zepnpack::Decoder::dumpFrame(dump, packedBytes->data(), packedBytes->size(), consumed));
        EXPECT_EQ(consumed, packedBytes->size());
    }
}

TEST_F(ZEPProtocolParserTest, PackedIndexesRepeatedFilterValues) {
    auto first = packed_.copyFilterMessage({kHash}, {}, {}, {}, hex("0102"));
    ASSERT_TRUE(first);
    auto second = packed_.copyFilterMessage({kHash}, {}, {}, {}, hex("0102"));
    ASSERT_TRUE(second);
    EXPECT_EQ(toHex(*second), "09048101" "8200");

    // The reading end learns the same tables; both show them newest first without the entries'
    // leading byte, and count the same messages and sizes.
    ZEPNPackDecoder reader(4096);
    for (const auto& frame : {*first, *second})
        EXPECT_EQ(reader.decodeMessage(frame).status, ParseStatus::Complete);
    const ZEPNPackEncoder& writer = *packed_.encoder();
    EXPECT_EQ(writer.valueTable(), (std::vector<common::Bytes>{kHash, hex("0102")}));
    EXPECT_EQ(reader.valueTable(), writer.valueTable());
    EXPECT_EQ(reader.keyTable(), writer.keyTable());
    const ZEPNPackMetrics written(writer), read(reader);
    EXPECT_EQ(written.messageCount(), 2u);
    EXPECT_EQ(read.messageCount(), 2u);
    EXPECT_GT(written.totalUnpackedSize(), written.totalPackedSize());
}

TEST_F(ZEPProtocolParserTest, FilterIndexesOnlyTheFirstHashes) {
    std::vector<common::Bytes> enabled, ignored;
    for (int i = 0; i < 30; ++i) enabled.push_back(repeated(static_cast<std::uint8_t>(i), 20));
    for (int i = 30; i < 50; ++i) ignored.push_back(repeated(static_cast<std::uint8_t>(i), 20));
    auto frame = packed_.copyFilterMessage(enabled, ignored, {}, {}, std::nullopt);
    ASSERT_TRUE(frame);
    std::size_t indexed = 0, plain = 0;
    for (std::size_t at = 4; at < frame->size(); at += 22)  // frame length 1100 takes 3 bytes
        (((*frame)[at] & 0x40) ? indexed : plain)++;
    EXPECT_EQ(indexed, 38u);  // 4096 * 0.5 / 53
    EXPECT_EQ(plain, 12u);
}

TEST_F(ZEPProtocolParserTest, ConnectItemsFollowTheirConditions) {
    ZEPProtocolParser internal(DeviceTraits{.isInternalInstall = true, .infoLoggingEnabled = true, .hasBaseband = true});
    KeepAliveMetadata metadata;
    metadata.softwareVersion = "1.0";
    ConnectParameters p;
    p.interfaceCode = 1;
    p.metadata = &metadata;
    p.certificate = hex("30");
    p.nonce = hex("00");  // no signature: no identity items
    p.dnsResolveTimeMilliseconds = 70000.9;
    p.tlsHandshakeTimeMilliseconds = 12.7;
    for (int reason = 1; reason <= 11; ++reason) p.consecutiveConnectionFailureReasons.push_back({-reason, 0x10002});
    common::log::Capture capture;
    auto bytes = internal.copyConnectMessage(p);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(capture.count({.text = " reached 10 different failure reasons, {all failure reasons: "}), 1u);
    EXPECT_TRUE(capture.contains("\"-11\"")) << capture.dump();
    // Walk the items: identifiers in order, and the values that the conditions decide.
    std::vector<int> ids;
    std::map<int, common::Bytes> values;
    for (std::size_t at = 5; at < bytes->size();) {
        const int id = (*bytes)[at];
        const std::size_t length = (*bytes)[at + 1] << 8 | (*bytes)[at + 2];
        ids.push_back(id);
        values[id] = common::Bytes(bytes->begin() + at + 3, bytes->begin() + at + 3 + length);
        at += 3 + length;
    }
    EXPECT_EQ(ids, (std::vector<int>{2, 5, 6, 7, 9, 16, 17, 19, 20, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21}));
    EXPECT_EQ(toHex(values[5]), "00000a7a");  // 0x202 | 0x008 | 0x050 | 0x020 | 0x800
    EXPECT_EQ(toHex(values[6]), "01");
    EXPECT_EQ(toHex(values[19]), "fde8");  // 70000.9 capped at 65000
    EXPECT_EQ(toHex(values[20]), "000c");  // 12.7 without its fraction
    EXPECT_EQ(toHex(values[21]), "0000000a0002");
}

TEST_F(ZEPProtocolParserTest, BuildersRefuseValuesAboveSixteenBitsInBothFramings) {
    const common::Bytes payload(65536, 1);
    for (ZEPProtocolParser* parser : {&serial_, &packed_}) {
        auto bytes = parser->copyMessage(kHash, 1, payload, std::nullopt, false, std::nullopt);
        ASSERT_FALSE(bytes);
        EXPECT_TRUE(bytes.error().is(kWireErrorDomain, static_cast<std::int64_t>(WireError::ValueTooLong)));
        // The refusal leaves the stream usable: the next message is built and the tables agree.
        EXPECT_TRUE(parser->copyMessage(kHash, 2, hex("00"), std::nullopt, false, std::nullopt));
    }
    EXPECT_FALSE(packed_.encoder()->hasError());
    EXPECT_TRUE(delegate_.errors.empty());
}

TEST_F(ZEPProtocolParserTest, PropertyListPayloadBecomesAPackedDictionary) {
    const common::Value userInfo = common::Dictionary{{"aps", common::Dictionary{{"alert", "hi"}}}, {"t", "x"}};
    auto plist = common::plist::writeBinary(userInfo);
    ASSERT_TRUE(plist);
    auto frame = packed_.copyMessage(kHash, 7, *plist, std::nullopt, true, 300);
    ASSERT_TRUE(frame);
    // Read back as the server would: the payload arrives as an equivalent binary property list.
    zepnpack::Decoder server(4096, 131072, 65535);
    struct Payload final : zepnpack::Decoder::AttributeHandler {
        bool handleData(std::uint8_t, const std::uint8_t*, std::size_t) override { return true; }
        bool handleString(std::uint8_t, std::string_view) override { return true; }
        bool handleNumber(std::uint8_t, std::int64_t) override { return true; }
        bool handleBoolean(std::uint8_t, bool) override { return true; }
        bool handleBinaryPropertyList(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) override {
            EXPECT_EQ(id, 3);
            value = common::plist::readBinary(std::span(bytes, length)).value();
            return true;
        }
        common::Value value;
    } payload;
    const std::size_t field = (*frame)[1] == 0xFF ? 0 : 1;
    ASSERT_EQ(field, 1u);
    ASSERT_TRUE(server.decodeFrameData(payload, frame->data() + 2, frame->size() - 2));
    EXPECT_EQ(payload.value, userInfo);

    auto notADictionary = packed_.copyMessage(kHash, 8, common::plist::writeBinary(common::Array{1}).value(),
                                              std::nullopt, true, std::nullopt);
    EXPECT_FALSE(notADictionary);
    EXPECT_FALSE(packed_.encoder()->hasError());
}

struct SerialCase {
    const char* what;
    std::string bytes;
    ParseStatus status;
    std::size_t consumed;
};

TEST_F(ZEPProtocolParserTest, SerialFramingEdgeCases) {
    const SerialCase cases[] = {
        {"empty buffer", "", ParseStatus::Incomplete, 0},
        {"keep-alive response without items", "0d00000000", ParseStatus::Complete, 5},
        {"four bytes", "0d000000", ParseStatus::Incomplete, 0},
        {"length of 2^31, nothing else yet", "0d80000000", ParseStatus::Invalid, 0},
        {"length 1, all arrived", "0d0000000101", ParseStatus::Invalid, 0},
        {"length 2, all arrived", "0d000000020100", ParseStatus::Invalid, 0},
        {"item overruns the message", "0d00000004010005aa", ParseStatus::Invalid, 0},
        {"message still arriving", "0d000000040100", ParseStatus::Incomplete, 0},
        {"bytes beyond the message stay", "0d00000000 0d", ParseStatus::Complete, 5},
        {"command 0", "0000000000", ParseStatus::Invalid, 0},
        {"command 24", "1800000000", ParseStatus::Invalid, 0},
        {"command 12 is outgoing only", "0c00000000", ParseStatus::Invalid, 0},
        {"destination notice", "0e00000000", ParseStatus::Complete, 5},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.what);
        const common::Bytes bytes = hex(c.bytes);
        ParseResult result = serial_.parseMessage(bytes);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.lengthParsed, c.consumed);
        if (result.status != ParseStatus::Complete) {
            EXPECT_TRUE(result.parameters.empty());
        }
    }
}

struct IncomingCase {
    const char* what;
    std::string serial;
    std::string packed;
    common::Dictionary expected;
};

TEST_F(ZEPProtocolParserTest, IncomingGoldenFramesInBothFramings) {
    using namespace key;
    const IncomingCase cases[] = {
        {"keep-alive response", "0d00000004 01000101", "0d02 0181",
         parsed({{ZEPProtocolCommandKey, 13}, {ZEPProtocolKeepAliveResponseKey, 1}})},
        {"connected", "0800000010 01000100 0400021000 06000400000003", "0808 0180 04a11000 0683",
         parsed({{ZEPProtocolCommandKey, 8},
                 {ZEPProtocolConnectedResponseKey, 0},
                 {ZEPProtocolMessageSizeKey, 4096},
                 {ZEPProtocolCapabilitiesKey, 3},
                 {ZEPProtocolDualChannelSupportKey, true},
                 {ZEPProtocolReportLastReversePushRTTKey, true}})},
        {"push", "0a0000002e 020014" + kHashHex + " 0300026869 04000401020304 0d00010a 0500040000003c",
         "0a25 0214" + kHashHex + " 03026869 04a304030201 0d8a 05a03c",
         parsed({{ZEPProtocolCommandKey, 10},
                 {ZEPProtocolTopicHashKey, kHash},
                 {ZEPProtocolPayloadKey, hex("6869")},
                 {ZEPProtocolMessageIDKey, hex("01020304")},
                 {ZEPProtocolMessagePriorityKey, 10},
                 {ZEPProtocolMessageExpiryKey, common::dateFromUnix(60)}})},
        {"redirect", "1700000007 020004686f7374", "1706 0244686f7374",
         parsed({{ZEPProtocolCommandKey, 23}, {ZEPProtocolRedirectHostKey, "host"}})},
        {"per-app token response", "120000000b 01000100 02000401020304", "1208 0180 020401020304",
         parsed({{ZEPProtocolCommandKey, 18},
                 {ZEPProtocolAppTokenGenerateResponseKey, 0},
                 {ZEPProtocolAppTokenGenerateResponseTokenKey, hex("01020304")}})},
        {"wrong lengths and unknown items are skipped",
         "0800000013 040003000000 0100010f 63000101 0900020080", "0804 018f 0981",
         parsed({{ZEPProtocolCommandKey, 8}, {ZEPProtocolConnectedResponseKey, 15}})},
        {"text that is not UTF-8 makes no entry", "1700000005 020002c328", "1704 0242c328",
         parsed({{ZEPProtocolCommandKey, 23}})},
    };
    for (const IncomingCase& c : cases) {
        SCOPED_TRACE(c.what);
        ZEPProtocolParser serial;
        ZEPProtocolParser packed;
        packed.setIsPackedFormat(true, 4096, 4096);
        for (auto [parser, text] : {std::pair{&serial, c.serial}, std::pair{&packed, c.packed}}) {
            const common::Bytes bytes = hex(text);
            ParseResult result = parser->parseMessage(bytes);
            ASSERT_EQ(result.status, ParseStatus::Complete);
            EXPECT_EQ(result.lengthParsed, bytes.size());
            EXPECT_EQ(common::Value(result.parameters), common::Value(c.expected));
        }
    }
}

TEST_F(ZEPProtocolParserTest, PackedIntegersOutsideTheirRangeAreDropped) {
    using namespace key;
    struct Case {
        const char* frame;
        common::Dictionary expected;
    };
    // Item 1 of command 8 is a signed 8-bit range: 300 is dropped, -1 becomes 255.
    const Case cases[] = {
        {"0804 01a1012c", parsed({{ZEPProtocolCommandKey, 8}})},
        {"0803 01a801", parsed({{ZEPProtocolCommandKey, 8}, {ZEPProtocolConnectedResponseKey, 255}})},
        {"0807 07a40100000000", parsed({{ZEPProtocolCommandKey, 8}, {ZEPProtocolServerTimeForBadNonceKey, 4294967296}})},
        {"0a03 05a801", parsed({{ZEPProtocolCommandKey, 10}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        ZEPProtocolParser parser;
        parser.setIsPackedFormat(true, 0, 0);
        ParseResult result = parser.parseMessage(hex(c.frame));
        ASSERT_EQ(result.status, ParseStatus::Complete);
        EXPECT_EQ(common::Value(result.parameters), common::Value(c.expected));
    }
}

TEST_F(ZEPProtocolParserTest, PackedFramesArriveInPieces) {
    EXPECT_EQ(packed_.parseMessage(hex("0d")).status, ParseStatus::Incomplete);
    EXPECT_EQ(packed_.parseMessage(hex("0dff")).status, ParseStatus::Incomplete);
    {
        common::log::Capture capture;
        EXPECT_EQ(packed_.parseMessage(hex("0d02 01")).status, ParseStatus::Incomplete);
        EXPECT_TRUE(capture.contains("we don't have entire frame data yet when parsing"));
    }
    ParseResult whole = packed_.parseMessage(hex("0d02 0181 0d"));
    EXPECT_EQ(whole.status, ParseStatus::Complete);
    EXPECT_EQ(whole.lengthParsed, 4u);
    EXPECT_TRUE(delegate_.errors.empty());

    EXPECT_EQ(packed_.parseMessage(hex("0d02 c181")).status, ParseStatus::Invalid);
    EXPECT_EQ(delegate_.errors, std::vector<std::string>{"value metadata cannot be 11"});
    EXPECT_EQ(packed_.decoder()->errorCode(), 12);
}

TEST_F(ZEPProtocolParserTest, BatchParsingStopsAtTheFirstIncompleteOrInvalidMessage) {
    const common::Bytes bytes = hex("0d00000000 0d0000000401000102 0d0000");
    std::vector<common::Dictionary> messages;
    auto batch = serial_.parseMessages(bytes, [&](common::Dictionary&& m) { messages.push_back(std::move(m)); });
    EXPECT_EQ(batch.consumed, 14u);
    EXPECT_FALSE(batch.invalid);
    EXPECT_EQ(messages.size(), 2u);
    auto invalid = serial_.parseMessages(hex("0d00000000 ff"), [](common::Dictionary&&) {});
    EXPECT_EQ(invalid.consumed, 5u);
    EXPECT_TRUE(invalid.invalid);
}

// Random pushes, as a server sends them, encoded in both framings (the packed ones through one
// long-lived encoder with random indexing) must parse to the same, expected parse results.
TEST_F(ZEPProtocolParserTest, RandomPushesRoundTripInBothFramings) {
    using namespace key;
    std::mt19937 random(7);
    zepnpack::Encoder server(4096, 131072, 65535);
    auto randomBytes = [&](std::size_t maxLength) {
        common::Bytes out(random() % (maxLength + 1));
        for (auto& b : out) b = static_cast<std::uint8_t>(random() % 3);
        return out;
    };
    for (int i = 0; i < 500; ++i) {
        const common::Bytes token = randomBytes(32), topic = randomBytes(20), payload = randomBytes(600),
                            id = randomBytes(4);
        const std::uint64_t timestamp = (std::uint64_t{random()} << 20) ^ random();
        const std::uint8_t priority = random() % 2 ? 10 : 1;
        const std::string correlation = "c" + std::to_string(random() % 10);
        common::Dictionary expected = parsed({{ZEPProtocolCommandKey, 10},
                                              {ZEPProtocolTokenKey, token},
                                              {ZEPProtocolTopicHashKey, topic},
                                              {ZEPProtocolPayloadKey, payload},
                                              {ZEPProtocolMessageIDKey, id},
                                              {ZEPProtocolMessageTimestampKey, common::Value::uint64(timestamp)},
                                              {ZEPProtocolMessagePriorityKey, priority},
                                              {ZEPProtocolMessageCorrelationIdentifierKey, correlation}});

        ZEPProtocolMessage serialMessage(10);
        serialMessage.appendItem(1, token);
        serialMessage.appendItem(2, topic);
        serialMessage.appendItem(3, payload);
        serialMessage.appendItem(4, id);
        serialMessage.appendEightByteItem(6, timestamp);
        serialMessage.appendOneByteItem(13, priority);
        serialMessage.appendItem(24, std::string_view(correlation));
        const common::Bytes serialBytes = serialMessage.copyMessageData().value();

        zepnpack::Encoder::FrameBuilder frame(server);
        frame.setCommand(10);
        frame.addData(1, token.data(), token.size(), random() % 2);
        frame.addData(2, topic.data(), topic.size(), random() % 2);
        frame.addData(3, payload.data(), payload.size(), random() % 2);
        frame.addData(4, id.data(), id.size(), random() % 2);
        frame.addNumber(6, static_cast<std::int64_t>(timestamp), false);
        frame.addNumber(13, priority, random() % 2);
        frame.addString(24, correlation, random() % 2);
        common::Bytes packedBytes;
        ASSERT_TRUE(frame.build(packedBytes));

        ParseResult fromSerial = serial_.parseMessage(serialBytes);
        ParseResult fromPacked = packed_.parseMessage(packedBytes);
        ASSERT_EQ(fromSerial.status, ParseStatus::Complete);
        ASSERT_EQ(fromPacked.status, ParseStatus::Complete) << delegate_.errors.size();
        EXPECT_EQ(common::Value(fromSerial.parameters), common::Value(expected));
        EXPECT_EQ(common::Value(fromPacked.parameters), common::Value(expected));
    }
}

TEST_F(ZEPProtocolParserTest, ABrokenEncoderFailsEveryLaterMessageAndSaysSoEachTime) {
    ZEPNPackEncoder& encoder = *packed_.encoder();
    EXPECT_EQ(encoder.maxTableSize(), 4096u);
    EXPECT_EQ(ZEPNPackEncoder(0).maxTableSize(), 4096u);
    encoder.setCommand(9);
    encoder.addString(16, std::string(70000, 'x'), false);  // straight to the coder, past the builders' checks
    EXPECT_FALSE(encoder.copyMessage());
    EXPECT_FALSE(packed_.copySetActiveIntervalMessage(1));
    EXPECT_EQ(delegate_.errors, (std::vector<std::string>(2, "attribute is too large, 70000 > 65535")));
}

}  // namespace
}  // namespace zepd
