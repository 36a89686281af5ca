/*
 * Tests the array behind repeated scalar fields together with the field hashes it relies on. The
 * array tests cover operations whose source is the array itself, the bounds error, the agreement
 * of hash and equality, and the conversion to a list. The last test pins scalar hashes to
 * worked-out numbers, so a changed formula fails there.
 */
#include "platform/pb/RepeatedValues.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <cmath>
#include <limits>

namespace platform::pb {
namespace {

TEST(RepeatedValuesTest, SetAndAppendMayUseTheArrayItself) {
    RepeatedInt32 values;
    for (int v : {1, 2, 3}) values.add(v);
    // append fixes the count before it adds; otherwise the loop would chase its own growing end.
    // The result is 1 2 3 1 2 3.
    values.append(values);
    EXPECT_EQ(values.count(), 6u);
    EXPECT_EQ(values.at(5), 3);
    // The source is the array's own tail, 2 and 3. set copies it before giving up the old storage,
    // so the pointer stays valid long enough.
    values.set(values.data() + 4, 2);
    ASSERT_EQ(values.count(), 2u);
    EXPECT_EQ(values.at(0), 2);
    EXPECT_EQ(values.at(1), 3);
    values.clear();
    EXPECT_TRUE(values.empty());
}

TEST(RepeatedValuesTest, AnIndexAtOrPastTheCountIsOutOfRange) {
    RepeatedValues<std::int32_t> values;
    values.add(5);
    values.add(7);
    EXPECT_EQ(values.at(1), 7);
    try {
        // The count itself is the first invalid index. If the call returns normally, the next line
        // fails the test.
        values.at(2);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "idx (2) is out of range (2)");
    }
}

TEST(RepeatedValuesTest, EqualityAndHash) {
    RepeatedDouble zero, negativeZero, notANumber;
    zero.add(0.0);
    negativeZero.add(-0.0);
    notANumber.add(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(zero.hash(), negativeZero.hash());
    // Even an array compared with itself is unequal here, since its elements are compared and NaN
    // equals nothing.
    EXPECT_FALSE(notANumber == notANumber);

    RepeatedUInt64 ab, ba;
    ab.add(1);
    ab.add(2);
    ba.add(2);
    ba.add(1);
    EXPECT_FALSE(ab == ba);
    EXPECT_NE(ab.hash(), ba.hash());
    // The hash starts from the count, so a single 0 gives 1 * 31 + 0 = 31, while the empty array
    // gives 0.
    EXPECT_NE(RepeatedUInt64().hash(), [] {
        RepeatedUInt64 one;
        one.add(0);
        return one.hash();
    }());
}

TEST(RepeatedValuesTest, ListKeepsTheValueKinds) {
    RepeatedFloat floats;
    floats.add(1.5f);
    RepeatedUInt64 large;
    large.add(UINT64_MAX);
    RepeatedBool flags;
    flags.add(true);
    EXPECT_TRUE(floats.toList().array()->at(0).real()->isFloat);
    // This value fits neither a signed 64-bit integer nor a double exactly, so it survives only if
    // the list keeps it unsigned.
    EXPECT_EQ(large.toList().array()->at(0).asUInt64(), UINT64_MAX);
    EXPECT_TRUE(flags.toList().array()->at(0).isBool());
    EXPECT_EQ(RepeatedInt32().toList(), common::Value(common::Array{}));
}

TEST(FieldValuesTest, ScalarHashes) {
    struct Case {
        const char* what;
        std::uint32_t hash;
        std::uint32_t expected;
    };
    // Products wrap modulo 2^32. For 2.25 the rounded part is 2, and the remainder 0.25 *
    // 4294967295 = 1073741823.75 is cut to 1073741823.
    const Case cases[] = {
        {"bool true", fieldHash(true), 2654435761u},
        {"uint64 keeps the low 32 bits", fieldHash(std::uint64_t{0x100000002}), 2u * 2654435761u},
        {"int32 -1", fieldHash(std::int32_t{-1}), 0xFFFFFFFFu * 2654435761u},
        {"float 0", fieldHash(0.0f), 0u},
        {"float 1.5 rounds up, remainder negative", fieldHash(1.5f), 2u * 2654435761u},
        {"double 2.25", fieldHash(2.25), 2u * 2654435761u + 1073741823u},
        {"double -2.25 as its magnitude", fieldHash(-2.25), 2u * 2654435761u + 1073741823u},
        {"infinity", fieldHash(std::numeric_limits<double>::infinity()), 0u},
        {"not a number", fieldHash(std::numeric_limits<double>::quiet_NaN()), 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.hash, c.expected);
    }
    // The explicit string_view matters: a bare literal is a pointer, which would convert to bool
    // and select that overload.
    EXPECT_EQ(fieldHash(std::string_view("ab")), fieldHash(common::Bytes{'a', 'b'}));
    EXPECT_NE(fieldHash(std::string_view("ab")), fieldHash(std::string_view("ba")));
}

}  // namespace
}  // namespace platform::pb
