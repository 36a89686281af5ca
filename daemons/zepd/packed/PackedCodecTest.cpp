/*
 * Tests the packed format from both ends: the bytes the encoder writes, what the decoder makes of
 * them, and the errors each reports. The fixture pairs one encoder with one decoder; both keep
 * tables that carry over between frames, so frames must be decoded in the order they were built.
 * Where several failures are tried in a row, each gets a new encoder or decoder, because an error
 * sticks. Fixed bytes pin the wire format, and seeded random data checks that the two ends stay in
 * step.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "daemons/zepd/TestSupport.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/packed/Decoder.h"
#include "daemons/zepd/packed/Dump.h"
#include "daemons/zepd/packed/Encoder.h"
#include "daemons/zepd/packed/PackedTestSupport.h"

namespace zepnpack {
namespace {

using Attribute = Message::Attribute;
using RecordingHandler = Message::Builder;
using zepd::testing::hex;
using zepd::testing::toHex;

// Both ends must use the same table size, or an index could name different entries on each side.
// The value limit is about half the frame limit, so a single big attribute meets it first.
constexpr std::uint32_t kTableSize = 4096;
constexpr std::size_t kMaxFrame = 131072;
constexpr std::size_t kMaxValue = 65535;

// One encoder and the decoder that mirrors it, as the two ends of a connection.
class PackedCodecTest : public ::testing::Test {
protected:
    // Writes through encoder_, whose tables carry over, so a later frame may refer to entries from
    // an earlier one and cannot be decoded without it.
    common::Bytes frame(const std::function<void(Encoder::FrameBuilder&)>& add, std::uint8_t command = 10) {
        Encoder::FrameBuilder builder(encoder_);
        builder.setCommand(command);
        add(builder);
        common::Bytes out;
        EXPECT_TRUE(builder.build(out)) << encoder_.errorMessage();
        return out;
    }
    // Decodes a whole frame (command byte first) with decoder_.
    bool decode(const common::Bytes& bytes, RecordingHandler& handler) {
        std::uint64_t length = 0;
        std::size_t field = 0;
        // The size field starts after the command byte, so bytes must not be empty. For 0a 09 and
        // nine bytes of data, length is 9, field is 1 and the data begins at offset 2.
        if (!decoder_.decodeFrameSize(bytes.data() + 1, bytes.size() - 1, length, field)) return false;
        EXPECT_EQ(1 + field + length, bytes.size());
        return decoder_.decodeFrameData(handler, bytes.data() + 1 + field, length);
    }
    bool decodeData(const common::Bytes& data, RecordingHandler& handler) {
        return decoder_.decodeFrameData(handler, data.data(), data.size());
    }

    Encoder encoder_{kTableSize, kMaxFrame, kMaxValue};
    Decoder decoder_{kTableSize, kMaxFrame, kMaxValue};
};

TEST_F(PackedCodecTest, NumbersUseTheShortestForm) {
    struct Case {
        std::int64_t value;
        const char* encoded;
    };
    // From 0x80, the low five bits hold 0 to 31 directly. Otherwise the first byte is 0xa0, plus 8
    // for a negative number, plus the count of magnitude bytes less one: 256 gives a1 01 00, and
    // -1 gives a8 01. INT64_MIN needs all eight bytes, as its magnitude is 2^63.
    const Case cases[] = {{0, "80"}, {31, "9f"}, {32, "a020"}, {-1, "a801"}, {255, "a0ff"}, {256, "a10100"},
                          {INT64_MIN, "af8000000000000000"}, {INT64_MAX, "a77fffffffffffffff"}};
    for (const Case& c : cases) {
        common::Bytes out;
        Encoder::encodeNumber(out, c.value);
        EXPECT_EQ(toHex(out), c.encoded) << c.value;
        RecordingHandler handler;
        common::Bytes data = hex("01");
        data.insert(data.end(), out.begin(), out.end());
        ASSERT_TRUE(decodeData(data, handler));
        EXPECT_EQ(handler.message().attributes.at(0).value.asInt64(), c.value);
    }
    // The sign bit with magnitude 0 is not what the encoder writes for zero, but it must decode to
    // plain 0.
    RecordingHandler negativeZero;
    ASSERT_TRUE(decodeData(hex("01a800"), negativeZero));
    EXPECT_EQ(negativeZero.message().attributes.at(0).value.asInt64(), 0);
}

TEST_F(PackedCodecTest, UnsignedNumbersTravelAsSignedOfTheirWidth) {
    auto bytes = frame([](auto& b) {
        // The same bits are read as a signed number of equal width: 200 in eight bits is -56, so
        // it goes out as a8 38, and the largest uint32 becomes -1. The unsigned meaning is lost on
        // the wire.
        b.addNumber(1, std::uint8_t{200}, false).addNumber(2, std::uint32_t{4294967295u}, false).addNumber(3, std::uint8_t{255}, false);
    });
    EXPECT_EQ(toHex(bytes), "0a09" "01a838" "02a801" "03a801");
}

TEST_F(PackedCodecTest, KeysAboveFifteenAreLiteralOnceThenIndexed) {
    auto first = frame([](auto& b) { b.addBoolean(15, true).addBoolean(16, true).addBoolean(16, false); });
    // Key 15 fits in the low four bits of 0f. Key 16 goes out as 10 10, a one-byte literal that
    // also enters the key table, so its next use is 20, a reference to key entry 0.
    EXPECT_EQ(toHex(first), "0a07" "0fe1" "1010e1" "20e0");
    RecordingHandler handler;
    ASSERT_TRUE(decode(first, handler));
    EXPECT_EQ(handler.message().attributes, (std::vector<Attribute>{{15, true}, {16, true}, {16, false}}));
}

TEST_F(PackedCodecTest, IndexableValuesAreSentOnceThenReferenced) {
    auto first = frame([](auto& b) { b.addString(1, "carrier", true).addNumber(2, std::int32_t{1}, true); });
    auto second = frame([](auto& b) { b.addString(1, "carrier", true).addNumber(2, std::int32_t{1}, true); });
    EXPECT_EQ(toHex(first), "0a0b" "4147636172726965" "72" "0281");  // bit 6: literal, indexed; 1 byte: never
    EXPECT_EQ(toHex(second), "0a04" "8100" "0281");                  // bit 7: reference to entry 0
    RecordingHandler handler;
    // Order matters: 81 00 in the second frame resolves only after the first has put "carrier" in
    // the decoder's table. The handler keeps collecting, so attribute 2 is the first one of the
    // second frame.
    ASSERT_TRUE(decode(first, handler));
    ASSERT_TRUE(decode(second, handler));
    EXPECT_EQ(handler.message().attributes.at(2), (Attribute{1, "carrier"}));
}

TEST_F(PackedCodecTest, EncoderErrorsAreStickyAndLeaveTheCountsAlone) {
    Encoder::FrameBuilder builder(encoder_);
    // One byte over kMaxValue, yet well below kMaxFrame, so the attribute limit is the one
    // reported.
    const common::Bytes big(65536, 0);
    builder.addData(3, big.data(), big.size(), false);
    EXPECT_EQ(encoder_.errorCode(), Encoder::ErrorCode::AttributeTooLarge);
    EXPECT_EQ(encoder_.errorMessage(), "attribute is too large, 65536 > 65535");
    // The refused attribute is not counted; 5 is what a frame with no attributes comes to.
    EXPECT_EQ(builder.unpackedSize(), 5u);
    common::Bytes out;
    EXPECT_FALSE(builder.build(out));
    EXPECT_FALSE(builder.build(out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(encoder_.metrics().messageCount, 0u);
    encoder_.reset();
    EXPECT_FALSE(encoder_.hasError());
}

TEST_F(PackedCodecTest, PropertyListValuesTheEncoderRefuses) {
    struct Case {
        const char* what;
        common::Value value;
        Encoder::ErrorCode code;
        const char* message;
    };
    common::Value deep = common::Dictionary{{"k", 1}};
    // Five wraps around the first dictionary make six levels.
    for (int i = 0; i < 5; ++i) deep = common::Dictionary{{"k", deep}};
    const Case cases[] = {
        {"long key", common::Dictionary{{std::string(65, 'k'), 1}}, Encoder::ErrorCode::InvalidValue, "dictionary has invalid key"},
        {"float", common::Dictionary{{"f", 1.5}}, Encoder::ErrorCode::InvalidValue, "invalid number"},
        {"huge unsigned", common::Dictionary{{"u", common::Value::uint64(UINT64_MAX)}}, Encoder::ErrorCode::InvalidValue, "invalid number"},
        {"date", common::Dictionary{{"d", common::Date{1}}}, Encoder::ErrorCode::InvalidValue, "platform value with unsupported type date"},
        {"sixth level", deep, Encoder::ErrorCode::TooDeep, "dictionary is too deep"},
        {"null", common::Value(), Encoder::ErrorCode::InvalidReference, "value is null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new encoder for each case, since an error from the last one would stay and hide this
        // one's.
        Encoder encoder(kTableSize, kMaxFrame, kMaxValue);
        common::Bytes out;
        const std::uint8_t key[] = {3};
        EXPECT_FALSE(encoder.encodeCFTypeAttribute(out, key, c.value, 0, false));
        EXPECT_EQ(encoder.errorCode(), c.code);
        EXPECT_EQ(encoder.errorMessage().substr(0, std::string(c.message).size()), c.message);
    }
}

TEST_F(PackedCodecTest, FrameSizeNeedsMoreBytesOrFails) {
    std::uint64_t length = 0;
    std::size_t field = 0;
    // 0xff fills the eight-bit prefix and says that more bytes follow. A size cut short, or no
    // bytes at all, returns false without an error, so a caller can tell "wait for more" from a
    // size over the limit, which does set one.
    const common::Bytes continued = hex("ff");
    EXPECT_FALSE(decoder_.decodeFrameSize(continued.data(), continued.size(), length, field));
    EXPECT_FALSE(decoder_.decodeFrameSize(continued.data(), 0, length, field));
    EXPECT_FALSE(decoder_.hasError());
    common::Bytes tooLarge;
    Encoder::encodePrefixInteger(tooLarge, 0, 131073, 8);
    EXPECT_FALSE(decoder_.decodeFrameSize(tooLarge.data(), tooLarge.size(), length, field));
    EXPECT_EQ(decoder_.errorCode(), Decoder::ErrorCode::FrameTooLarge);
    EXPECT_EQ(decoder_.errorMessage(), "frame is too large");
}

TEST_F(PackedCodecTest, HostileFramesEndInTheirErrors) {
    struct Case {
        const char* what;
        const char* data;
        Decoder::ErrorCode code;
        const char* message;
    };
    // The top two bits of an attribute's first byte describe the value: 00 literal, 01 literal to
    // be indexed, 10 a table reference, 11 invalid. The next two describe the key: 00 a number in
    // the low four bits, 01 a literal whose length less one is there, 10 a table reference. So 11
    // 6162 is a two-byte literal key, and 81 05 is key 1 with value entry 5.
    const Case cases[] = {
        {"two-byte top-level key", "11 6162 81", Decoder::ErrorCode::InvalidKey, "top-level key is longer than 1 byte"},
        {"metadata 11", "c1 81", Decoder::ErrorCode::InvalidPrefix, "value metadata cannot be 11"},
        {"indexed key not there", "23 81", Decoder::ErrorCode::KeyNotFound, "key not found"},
        {"value index not there", "81 05", Decoder::ErrorCode::ValueNotFound, "value not found"},
        {"value index too large", "81 ff ffffff07", Decoder::ErrorCode::InvalidValueIndex, "value index is invalid"},
        {"top-level array, indexed", "41 d2 8182", Decoder::ErrorCode::InvalidValue, "invalid array"},
        {"top-level array", "01 d1 81", Decoder::ErrorCode::InvalidValue, "invalid array"},
        {"byte array past the end", "01 05 0102", Decoder::ErrorCode::ReadOverflow, "read overflow while reading byte array"},
        {"string past the end", "01 45 41", Decoder::ErrorCode::ReadOverflow, "read overflow while reading string"},
        {"integer past the end", "01 a3 0102", Decoder::ErrorCode::ReadOverflow, "read overflow while reading integer"},
        {"no value", "01", Decoder::ErrorCode::ReadOverflow, "read overflow while reading value's first byte"},
        {"literal key past the end", "13 6162", Decoder::ErrorCode::ReadOverflow, "read overflow while reading key"},
        {"key length overflow", "1f ffffffffffffffffffff", Decoder::ErrorCode::ReadOverflow, "read overflow while reading key length"},
        {"key of 65 bytes", "1f 31", Decoder::ErrorCode::InvalidKey, "key length is invalid"},
        {"value prefix 0x60", "01 60", Decoder::ErrorCode::InvalidPrefix, "invalid value prefix 96"},
        {"value prefix 0xe2", "01 e2", Decoder::ErrorCode::InvalidPrefix, "invalid value prefix 226"},
        {"dictionary too large", "01 cf f207", Decoder::ErrorCode::InvalidValue, "invalid dictionary size"},
        {"dictionary cut short", "01 c2 1061 81", Decoder::ErrorCode::ReadOverflow, "read overflow while reading attribute metadata"},
        {"invalid utf-8 dictionary key", "01 c1 10ff 81", Decoder::ErrorCode::InvalidValue, "invalid dictionary"},
    };
    // When a length prefix is full, the rest follows in seven-bit groups, low group first. Key
    // length 1f 31 is 15 + 49 + 1 = 65, and dictionary count cf f207 is 15 + 114 + 7 * 128 = 1025.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder decoder(kTableSize, kMaxFrame, kMaxValue);
        RecordingHandler handler;
        const common::Bytes data = hex(c.data);
        EXPECT_FALSE(decoder.decodeFrameData(handler, data.data(), data.size()));
        EXPECT_EQ(decoder.errorCode(), c.code);
        EXPECT_EQ(decoder.errorMessage(), c.message);
        EXPECT_FALSE(decoder.decodeFrameData(handler, nullptr, 0));  // sticky
    }
}

TEST_F(PackedCodecTest, NestingAndExpansionAreBounded) {
    // Twenty nested one-entry dictionaries: deeper than the decoder accepts.
    common::Bytes deep = hex("01");
    for (int i = 0; i < 20; ++i) {
        // c1 opens a dictionary of one entry with the literal key "k", and the next round supplies
        // its value; the final 81 is the number 1 at the bottom.
        deep.push_back(0xC1);
        deep.push_back(0x10);
        deep.push_back('k');
    }
    deep.push_back(0x81);
    RecordingHandler handler;
    EXPECT_FALSE(decodeData(deep, handler));
    EXPECT_EQ(decoder_.errorCode(), Decoder::ErrorCode::InvalidValue);
    EXPECT_EQ(decoder_.errorMessage(), "invalid dictionary");

    // An entry that refers to itself: X indexed, then {a: VALUE[0]} indexed, then VALUE[0].
    Decoder selfReference(kTableSize, kMaxFrame, kMaxValue);
    // Index 0 is the newest entry. When the dictionary arrives, its reference 0 means X; once the
    // dictionary is indexed, it is entry 0 itself, and the 0 inside it points back to it.
    // Following 83 00 without a bound would never end.
    const common::Bytes loop = hex("41 01ff  42 c1 9061 00  83 00");
    EXPECT_FALSE(selfReference.decodeFrameData(handler, loop.data(), loop.size()));
    EXPECT_EQ(selfReference.errorMessage(), "invalid dictionary");

    // A 4000-byte entry referenced by a thousand dictionary entries: a frame of 10 KB must not
    // expand to megabytes.
    Decoder expansion(kTableSize, kMaxFrame, kMaxValue);
    common::Bytes bomb = hex("41");
    Encoder::encodeData(bomb, common::Bytes(4000, 7));
    bomb.push_back(0x02);
    // By value bytes alone, 17 references already make 68000, past the 65535 of kMaxValue, so the
    // limit has to apply to the expanded size and not to the bytes received.
    Encoder::encodePrefixInteger(bomb, 0xC0, 1000, 4);
    for (int i = 0; i < 1000; ++i) {
        const std::string key = "k" + std::to_string(i);
        bomb.push_back(static_cast<std::uint8_t>(0x90 | (key.size() - 1)));  // literal key, indexed reference
        bomb.insert(bomb.end(), key.begin(), key.end());
        bomb.push_back(0x00);
    }
    EXPECT_FALSE(expansion.decodeFrameData(handler, bomb.data(), bomb.size()));
    EXPECT_EQ(expansion.errorCode(), Decoder::ErrorCode::AttributeTooLarge);
}

TEST_F(PackedCodecTest, UnpackedSizesAndMetrics) {
    auto bytes = frame([](auto& b) { b.addBoolean(1, true).addData(2, reinterpret_cast<const std::uint8_t*>("abc"), 3, false); });
    // Five for the frame, then each attribute's value size plus three: 3 + 1 for the boolean and 3
    // + 3 for the data.
    EXPECT_EQ(encoder_.metrics().totalUnpackedSize, 5u + 4u + 6u);  // a boolean counts 1 here
    RecordingHandler handler;
    ASSERT_TRUE(decode(bytes, handler));
    EXPECT_EQ(decoder_.metrics().totalUnpackedSize, 5u + 11u + 6u);  // and 8 here
    EXPECT_EQ(decoder_.metrics().totalPackedSize, bytes.size());
    EXPECT_EQ(decoder_.metrics().messageCount, 1u);
}

TEST_F(PackedCodecTest, DumpShowsReferencesWithoutTouchingTables) {
    // KEY[3] with VALUE[7]; item 1 a literal-indexed byte array; item 7 a dictionary.
    const common::Bytes bytes = hex("0a 0a a307 410141 07c1106281");
    std::ostringstream os;
    std::size_t consumed = 0;
    EXPECT_TRUE(Decoder::dumpFrame(os, bytes.data(), bytes.size(), consumed));
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(os.str(), "command = 10\nframe size = 10\n  KEY[3]: VALUE[7]\n  ( 01 ): ( 41 )\n  ( 07 ): { b: 1 }\n");
    std::ostringstream shortFrame;
    // One byte leaves no size field. With five, command and size can be printed, but only 3 of the
    // 10 data bytes are there.
    EXPECT_FALSE(Decoder::dumpFrame(shortFrame, bytes.data(), 1, consumed));
    EXPECT_EQ(shortFrame.str(), "Error: not enough bytes\n");
    std::ostringstream cut;
    EXPECT_FALSE(Decoder::dumpFrame(cut, bytes.data(), 5, consumed));
    EXPECT_EQ(cut.str(), "command = 10\nframe size = 10\nError: frame data does not have enough bytes\n");
}

TEST_F(PackedCodecTest, RandomFramesRoundTripThroughSharedTables) {
    std::mt19937 random(20261221);
    std::vector<Attribute> sent;
    // One handler collects the attributes of all 300 frames, so a single comparison at the end
    // checks their content and order. Commands are random but not compared.
    RecordingHandler received;
    for (int message = 0; message < 300; ++message) {
        Encoder::FrameBuilder builder(encoder_);
        builder.setCommand(static_cast<std::uint8_t>(random() % 256));
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            // Ids 0 to 39 lie on both sides of 15, so some keys are inline and others go through
            // the key table.
            const auto id = static_cast<std::uint8_t>(random() % 40);
            const bool indexable = random() % 2;
            switch (random() % 4) {
                case 0: {
                    // About one time in eight the length may reach 2999, otherwise at most 39;
                    // zero is possible. Seven attributes at full length count 5 + 7 * (3 + 2999) =
                    // 21019, far below kMaxFrame.
                    common::Bytes data(random() % (random() % 8 == 0 ? 3000 : 40), 0);
                    for (auto& b : data) b = static_cast<std::uint8_t>(random() % 4);  // repeats, so indexing hits
                    builder.addData(id, data.data(), data.size(), indexable);
                    sent.push_back({id, data});
                    break;
                }
                case 1: {
                    const std::string text = "topic." + std::to_string(random() % 20);
                    builder.addString(id, text, indexable);
                    sent.push_back({id, text});
                    break;
                }
                case 2: {
                    const auto value = static_cast<std::int64_t>(random()) - (1LL << 31);
                    builder.addNumber(id, static_cast<std::int64_t>(value % 100000), indexable);
                    sent.push_back({id, common::Value::int64(value % 100000)});
                    break;
                }
                default: {
                    const bool value = random() % 2;
                    builder.addBoolean(id, value);
                    sent.push_back({id, value});
                    break;
                }
            }
        }
        common::Bytes bytes;
        ASSERT_TRUE(builder.build(bytes)) << encoder_.errorMessage();
        ASSERT_TRUE(decode(bytes, received)) << decoder_.errorMessage();
    }
    EXPECT_EQ(received.message().attributes, sent);
    // Without a hit, the round trip could pass while never using a reference.
    EXPECT_GT(Encoder::valueTableGlobalMetrics().hits, 0u);
}

// Random property-list dictionaries, as push payloads, through addBinaryPropertyList and back:
// the decoder hands over a binary property list holding the same dictionary.
TEST_F(PackedCodecTest, RandomDictionariesRoundTrip) {
    std::mt19937 random(99);
    std::function<common::Value(int)> randomValue = [&](int depth) -> common::Value {
        // Containers are open only below depth 4. Starting at 1 inside the payload, this gives at
        // most four levels of nesting, under the six the encoder refuses, and it ends the
        // recursion.
        switch (random() % (depth < 4 ? 6 : 4)) {
            case 0: return common::Value::int64(static_cast<std::int64_t>(random()) - 1000);
            case 1: return common::Value("s" + std::to_string(random() % 5));
            case 2: return common::Value(random() % 2 == 0);
            case 3: return common::Value(common::Bytes(random() % 10, 0xAB));
            case 4: {
                common::Array elements;
                for (int i = random() % 4; i > 0; --i) elements.push_back(randomValue(depth + 1));
                return common::Value(std::move(elements));
            }
            default: {
                common::Dictionary entries;
                // Odd i takes the key "t", the one registered as indexable below; even i draws
                // from nine others.
                for (int i = random() % 5; i > 0; --i) entries.emplace(i % 2 ? "t" : "k" + std::to_string(random() % 9), randomValue(depth + 1));
                return common::Value(std::move(entries));
            }
        }
    };
    Encoder::setIndexableDictionaryKeys({"t"});
    for (int i = 0; i < 200; ++i) {
        common::Dictionary payload;
        for (int n = random() % 6; n >= 0; --n) payload.emplace("k" + std::to_string(n), randomValue(1));
        const common::Value value(payload);
        const common::Bytes plist = common::plist::writeBinary(value).value();
        auto bytes = frame([&](auto& b) { b.addBinaryPropertyList(3, plist.data(), plist.size()); });
        RecordingHandler handler;
        ASSERT_TRUE(decode(bytes, handler)) << decoder_.errorMessage();
        ASSERT_EQ(handler.message().attributes.size(), 1u);
        EXPECT_TRUE(handler.message().attributes[0].isBinaryPropertyList);
        // Compares parsed values, as two lists may hold the same dictionary in different bytes.
        EXPECT_EQ(common::plist::readBinary(*handler.message().attributes[0].value.data()).value(), value);
    }
    // The setting is static and belongs to no one encoder, so it is cleared for the tests that
    // follow.
    Encoder::setIndexableDictionaryKeys({});
}

TEST(PackedDumpTest, HexForms) {
    const common::Bytes bytes{0x0a, 0x1b, 0xff};
    std::ostringstream os;
    os << std::hex << 255 << ' ';
    dumpHexBytes(os, bytes.data(), bytes.data() + 3, 64);
    os << ' ' << 255;  // the stream's own format comes back
    // A limit of 0 prints no bytes, only the ellipsis and the full size.
    dumpHexBytes(os, bytes.data(), bytes.data() + 3, 0);
    EXPECT_EQ(os.str(), "ff ( 0a 1b ff ) ff( ... ) sz=3");
    std::ostringstream lines;
    // 19 bytes make one full row of 16 and one of 3, whose gap is padded to keep the text column
    // in line. The newline shows as a dot.
    const std::string text = "0123456789abcdefXY\n";
    dumpHexAsciiBytes(lines, reinterpret_cast<const std::uint8_t*>(text.data()),
                      reinterpret_cast<const std::uint8_t*>(text.data()) + text.size());
    EXPECT_EQ(lines.str(),
              "00000000   30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66   |0123456789abcdef|\n"
              "00000010   58 59 0a                                           |XY.|\n");
}

TEST_F(PackedCodecTest, DictionariesKeepTheLastOfARepeatedKeyAndAcceptLongKeys) {
    // Item 3: {"ab": 1, "ab": 2}; two-byte keys are fine below the top level.
    RecordingHandler handler;
    // c2 announces two entries. The first spells out "ab" and so puts it in the key table; the
    // second names it again with 20, key entry 0, and its value 2 replaces the 1.
    ASSERT_TRUE(decodeData(hex("03 c2 116162 81 20 82"), handler)) << decoder_.errorMessage();
    EXPECT_EQ(common::plist::readBinary(*handler.message().attributes.at(0).value.data()).value(),
              common::Value(common::Dictionary{{"ab", 2}}));
}

TEST_F(PackedCodecTest, PropertyListsTheEncoderCannotRead) {
    struct Case {
        const char* what;
        common::Bytes bytes;
        const char* message;
    };
    // 16385 characters still fit below kMaxValue, so it is the string check and not the size limit
    // that refuses them.
    const std::string long16385(16385, 'x');
    const Case cases[] = {
        {"not a binary property list", common::Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '1', 0}, "invalid bplist"},
        {"too short", common::Bytes{'b', 'p'}, "invalid bplist"},
        {"an array", common::plist::writeBinary(common::Array{1}).value(), "bplist is not a dictionary"},
        {"a string of 16385 units", common::plist::writeBinary(common::Dictionary{{"s", long16385}}).value(),
         "invalid CFString value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Encoder encoder(kTableSize, kMaxFrame, kMaxValue);
        Encoder::FrameBuilder builder(encoder);
        builder.addBinaryPropertyList(3, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(encoder.errorMessage(), c.message);
    }
}

TEST_F(PackedCodecTest, FrameLimitCountsFiveBytesAndThreePerAttribute) {
    // 5 + 3 + 100 = 108 is exactly full and still accepted: the limit is inclusive.
    Encoder encoder(kTableSize, 5 + 3 + 100, kMaxValue);
    const common::Bytes data(100, 1);
    Encoder::FrameBuilder fits(encoder);
    fits.addData(3, data.data(), data.size(), false);
    EXPECT_FALSE(encoder.hasError());
    Encoder::FrameBuilder over(encoder);
    over.addData(3, data.data(), 101, false);
    // Counted as 5 + 3 + 101 = 109. The 108 from the other builder is not added, so each builder
    // keeps its own count although they share the encoder.
    EXPECT_EQ(encoder.errorCode(), Encoder::ErrorCode::FrameTooLarge);
    EXPECT_EQ(encoder.errorMessage(), "frame is too large, 109 > 108");
}

}  // namespace
}  // namespace zepnpack
