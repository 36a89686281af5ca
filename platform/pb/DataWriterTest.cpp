#include "platform/pb/DataWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/pb/tests/HexBytes.h"

namespace platform::pb {
namespace {

using pbtest::hexBytes;
using pbtest::hexString;

TEST(DataWriterTest, FieldEncodings) {
    struct Case {
        const char* what;
        std::function<void(DataWriter&)> write;
        const char* expected;
    };
    const Case cases[] = {
        {"uint64", [](DataWriter& w) { writeUint64Field(w, 300, 1); }, "08 AC 02"},
        {"uint64 max", [](DataWriter& w) { writeUint64Field(w, UINT64_MAX, 1); }, "08 FF FF FF FF FF FF FF FF FF 01"},
        {"int64 negative", [](DataWriter& w) { writeInt64Field(w, -1, 2); }, "10 FF FF FF FF FF FF FF FF FF 01"},
        {"uint32", [](DataWriter& w) { writeUint32Field(w, 0xFFFFFFFF, 3); }, "18 FF FF FF FF 0F"},
        {"int32 negative is sign-extended", [](DataWriter& w) { writeInt32Field(w, -2, 4); },
         "20 FE FF FF FF FF FF FF FF FF 01"},
        {"bool", [](DataWriter& w) { writeBoolField(w, true, 5); }, "28 01"},
        {"float", [](DataWriter& w) { writeFloatField(w, 1.0f, 6); }, "35 00 00 80 3F"},
        {"double", [](DataWriter& w) { writeDoubleField(w, 1.0, 7); }, "39 00 00 00 00 00 00 F0 3F"},
        {"sfixed64", [](DataWriter& w) { writeSfixed64Field(w, -2, 8); }, "41 FE FF FF FF FF FF FF FF"},
        {"string", [](DataWriter& w) { writeStringField(w, "hi", 9); }, "4A 02 68 69"},
        {"empty data", [](DataWriter& w) { writeDataField(w, {}, 10); }, "52 00"},
        {"two-byte tag", [](DataWriter& w) { writeUint64Field(w, 0, 22); }, "B0 01 00"},
        {"largest field number", [](DataWriter& w) { writeBoolField(w, false, 536870911); }, "F8 FF FF FF 0F 00"},
        {"no tag writes the bare value", [](DataWriter& w) {
             writeUint64Field(w, 300, kNoTag);
             writeFloatField(w, 1.0f, kNoTag);
         }, "AC 02 00 00 80 3F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataWriter writer;
        c.write(writer);
        EXPECT_EQ(hexString(writer.data()), hexString(hexBytes(c.expected)));
    }
}

TEST(DataWriterTest, PackedRecordLengths) {
    struct Case {
        std::size_t values;
        const char* lengthPrefix;
    };
    // One-byte values: the length equals the count and widens past 127 and 16383.
    for (const Case& c : {Case{0, "4A 00"}, Case{127, "4A 7F"}, Case{128, "4A 80 01"}, Case{16384, "4A 80 80 01"}}) {
        SCOPED_TRACE(c.values);
        DataWriter writer;
        WriteMark mark;
        placeMark(writer, mark, 9);
        for (std::size_t index = 0; index < c.values; ++index) writeUint32Field(writer, 1, kNoTag);
        recallMark(writer, mark);
        writeBoolField(writer, true, 1);
        const common::Bytes prefix = hexBytes(c.lengthPrefix);
        ASSERT_EQ(writer.size(), prefix.size() + c.values + 2);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), writer.data().begin()));
        EXPECT_EQ(hexString(common::Bytes(writer.data().end() - 2, writer.data().end())), "08 01");
    }
}

TEST(DataWriterTest, NestedMarksWidenInnerAndOuterLengths) {
    DataWriter writer;
    WriteMark outer, inner;
    placeMark(writer, outer, 1);
    placeMark(writer, inner, 2);
    for (int index = 0; index < 200; ++index) writeBoolField(writer, false, kNoTag);
    recallMark(writer, inner);
    recallMark(writer, outer);
    // Outer: tag, length 203 (two bytes); inner: tag, length 200 (two bytes), values.
    EXPECT_EQ(hexString(common::Bytes(writer.data().begin(), writer.data().begin() + 6)), "0A CB 01 12 C8 01");
    EXPECT_EQ(writer.size(), 206u);
}

}  // namespace
}  // namespace platform::pb
