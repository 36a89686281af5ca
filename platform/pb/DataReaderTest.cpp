#include "platform/pb/DataReader.h"

#include <gtest/gtest.h>

#include "platform/pb/tests/HexBytes.h"

namespace platform::pb {
namespace {

using pbtest::hexBytes;

TEST(DataReaderTest, Varints) {
    struct Case {
        const char* input;
        std::uint64_t value;
        bool error;
        std::size_t position;
    };
    const Case cases[] = {
        {"00", 0, false, 1},
        {"7F", 127, false, 1},
        {"AC 02", 300, false, 2},
        {"FF FF FF FF FF FF FF FF FF 01", UINT64_MAX, false, 10},
        {"FF FF FF FF FF FF FF FF FF 7F", UINT64_MAX, false, 10},  // bits past the 64th dropped
        {"80 80 80 80 80 80 80 80 80 80 05", 0, false, 10},        // ten continuation bytes: 0, no error
        {"80", 0, true, 1},
        {"", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const common::Bytes bytes = hexBytes(c.input);
        DataReader reader(bytes);
        EXPECT_EQ(readVarint(reader), c.value);
        EXPECT_EQ(reader.error, c.error);
        EXPECT_EQ(reader.position, c.position);
    }
}

TEST(DataReaderTest, TagKeepsFieldNumberTo32Bits) {
    // Key (2^32 + 5) << 3 | 2: the field number loses its 33rd bit.
    const common::Bytes bytes = hexBytes("AA 80 80 80 80 01");
    DataReader reader(bytes);
    const Tag tag = readTag(reader);
    EXPECT_EQ(tag.fieldNumber, 5u);
    EXPECT_EQ(tag.wireType, WireType::LengthDelimited);
}

TEST(DataReaderTest, FixedValuesNeedAllTheirBytes) {
    const common::Bytes bytes = hexBytes("00 00 80 3F 01 02 03");
    DataReader reader(bytes);
    EXPECT_EQ(readFloat(reader), 1.0f);
    EXPECT_EQ(readFixed64(reader), 0u);
    EXPECT_TRUE(reader.error);
    EXPECT_EQ(reader.position, 4u);  // unmoved

    const common::Bytes doubles = hexBytes("00 00 00 00 00 00 F0 3F FE FF FF FF FF FF FF FF");
    DataReader second(doubles);
    EXPECT_EQ(readDouble(second), 1.0);
    EXPECT_EQ(readSfixed64(second), -2);
    EXPECT_FALSE(second.error);
}

TEST(DataReaderTest, NarrowIntegersKeepTheLow32Bits) {
    const common::Bytes bytes = hexBytes("FF FF FF FF FF FF FF FF FF 01 85 80 80 80 10");
    DataReader reader(bytes);
    EXPECT_EQ(readInt32(reader), -1);
    EXPECT_EQ(readUint32(reader), 5u);
}

TEST(DataReaderTest, TextAndBytes) {
    const common::Bytes bytes = hexBytes("02 68 69 00 03 01 02");
    DataReader reader(bytes);
    EXPECT_EQ(readString(reader), "hi");
    EXPECT_EQ(readData(reader), common::Bytes{});
    EXPECT_EQ(readData(reader), std::nullopt);  // three bytes announced, two left
    EXPECT_TRUE(reader.error);
}

TEST(DataReaderTest, SkipValueWithTag) {
    struct Case {
        const char* what;
        WireType wireType;
        const char* input;
        bool skipped;
        std::size_t position;
    };
    const Case cases[] = {
        {"varint", WireType::Varint, "AC 02 09", true, 2},
        {"fixed 64", WireType::Fixed64, "01 02 03 04 05 06 07 08 09", true, 8},
        {"fixed 64 cut short", WireType::Fixed64, "01 02 03", false, 0},
        {"fixed 32", WireType::Fixed32, "01 02 03 04 09", true, 4},
        {"length-delimited", WireType::LengthDelimited, "02 AA BB 09", true, 3},
        {"length past the end", WireType::LengthDelimited, "05 AA", false, 1},
        {"group up to its end", WireType::StartGroup, "08 01 1B 08 02 1C 0C 09", true, 7},  // field 1 group, nested group 3
        {"group ended by another field's end", WireType::StartGroup, "14", false, 1},
        {"group without an end", WireType::StartGroup, "08 01", false, 2},
        {"stray end of group", WireType::EndGroup, "", false, 0},
        {"undefined wire type 6", static_cast<WireType>(6), "00", false, 0},
        {"undefined wire type 7", static_cast<WireType>(7), "00", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const common::Bytes bytes = hexBytes(c.input);
        DataReader reader(bytes);
        EXPECT_EQ(skipValueWithTag(reader, 1, c.wireType), c.skipped);
        EXPECT_EQ(reader.position, c.position);
    }
}

TEST(DataReaderTest, DeeplyNestedGroupsAreRefused) {
    common::Bytes bytes(10000, 0x0B);  // field 1, start group, over and over
    DataReader reader(bytes);
    EXPECT_FALSE(skipValueWithTag(reader, 1, WireType::StartGroup));
}

TEST(DataReaderTest, MarksBoundNestedRecords) {
    const common::Bytes bytes = hexBytes("03 08 01 0C 10 02");
    DataReader reader(bytes);
    ReadMark mark;
    ASSERT_TRUE(placeMark(reader, mark));
    EXPECT_EQ(reader.end, 4u);
    EXPECT_EQ(readTag(reader).fieldNumber, 1u);
    // The nested reader stops early (say at an end of group); recalling still moves past it.
    recallMark(reader, mark);
    EXPECT_EQ(reader.position, 4u);
    EXPECT_EQ(reader.end, bytes.size());

    const common::Bytes tooLong = hexBytes("05 08 01");
    DataReader second(tooLong);
    EXPECT_FALSE(placeMark(second, mark));
    EXPECT_TRUE(second.error);
    EXPECT_EQ(second.end, tooLong.size());
}

}  // namespace
}  // namespace platform::pb
