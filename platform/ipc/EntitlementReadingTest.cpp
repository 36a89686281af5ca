#include <gtest/gtest.h>

#include "platform/ipc/Entitlements.h"

namespace platform::ipc {
namespace {

TEST(EntitlementReadingTest, BooleansNumbersAndStringsHaveABooleanReadingAndContainersNone) {
    struct Case {
        common::Value value;
        std::optional<bool> reading;
    } cases[] = {
        {common::Value(true), true},         {common::Value(false), false},
        {common::Value(1), true},            {common::Value(0), false},
        {common::Value(-2), true},           {common::Value(0.0), false},
        {common::Value("YES"), true},        {common::Value("yes"), true},
        {common::Value("true"), true},       {common::Value("T"), true},
        {common::Value("NO"), false},        {common::Value(""), false},
        {common::Value(" YES"), false},      {common::Value(common::Array{true}), std::nullopt},
        {common::Value(common::Dictionary{}), std::nullopt}, {common::Value(common::Bytes{1}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(booleanReading(c.value), c.reading) << c.value.description();
}

TEST(EntitlementReadingTest, TheNumberReadingIsTrueOnlyForTrueAndNonZeroNumbers) {
    struct Case {
        common::Value value;
        bool reading;
    } cases[] = {
        {common::Value(true), true},         {common::Value(false), false},
        {common::Value(1), true},            {common::Value(0), false},
        {common::Value(-2), true},           {common::Value(0.5), true},
        {common::Value(0.0), false},         {common::Value::uint8(7), true},
        {common::Value("YES"), false},       {common::Value("1"), false},
        {common::Value(common::Array{true}), false}, {common::Value(common::Dictionary{}), false},
        {common::Value(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(numberTrueReading(c.value), c.reading) << c.value.description();
}

}  // namespace
}  // namespace platform::ipc
