// The daemon's helpers: client identifiers and their kinds, the unique numbers, colours, the
// error table.

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/braskappd/MQError.h"
#include "daemons/braskappd/MQUtils.h"

namespace braskappd {
namespace {

TEST(MQUtilsTest, UniqueNumbersUseTheWholePidAndWrapTheCounter) {
    mqUtils_setUniqueNumberStateForTesting(0x1F4, 0);
    EXPECT_EQ(mqUtils_processUniqueHexString(), "1F40001");
    mqUtils_setUniqueNumberStateForTesting(0x1F4, 65534);
    EXPECT_EQ(mqUtils_processUniqueHexString(), "1F4FFFF");
    EXPECT_EQ(mqUtils_processUniqueHexString(), "1F40000");
    EXPECT_EQ(mqUtils_processUniqueHexString(), "1F40001");
    // A pid past 16 bits keeps its high bits.
    mqUtils_setUniqueNumberStateForTesting(0x3FFFFF, 0);
    EXPECT_EQ(mqUtils_processUniqueHexString(), "3FFFFF0001");
}

TEST(MQUtilsTest, ClientIdentifiersTellTheirKind) {
    mqUtils_setUniqueNumberStateForTesting(0x1F4, 0);
    EXPECT_EQ(mqUtils_extensionConnectionClientIdentifier(true, false, false), "1F40001");
    EXPECT_EQ(mqUtils_extensionConnectionClientIdentifier(false, true, false), "1F40002-");
    EXPECT_EQ(mqUtils_extensionConnectionClientIdentifier(false, false, true), "1F40003=");
    EXPECT_EQ(mqUtils_extensionConnectionClientIdentifier(false, false, false), "1F40004_");
    common::log::Capture capture;
    EXPECT_EQ(mqUtils_extensionConnectionClientIdentifier(true, true, false), "1F40005-");
    EXPECT_TRUE(capture.contains("No more than one of these should be YES"));

    EXPECT_FALSE(mqUtils_clientIdentifierIsApplication("_abc-"));
    EXPECT_TRUE(mqUtils_clientIdentifierIsNotification("_abc-"));
    EXPECT_TRUE(mqUtils_clientIdentifierIsApplication("12AB"));
    EXPECT_TRUE(mqUtils_clientIdentifierIsInProcess("12AB"));
    EXPECT_TRUE(mqUtils_clientIdentifierIsInProcess("12AB="));
    EXPECT_FALSE(mqUtils_clientIdentifierIsInProcess("12AB-"));
    EXPECT_TRUE(mqUtils_clientIdentifierIsComplication("12AB_"));
}

TEST(MQUtilsTest, ColoursComeFromTheTableOrHexadecimal) {
    struct Case {
        const char* text;
        std::optional<MQColor> color;
    };
    const Case cases[] = {
        {"red@0.5", MQColor{1, 0, 0, 0.5}},
        {"red@", MQColor{1, 0, 0, 1}},
        {"red@7", MQColor{1, 0, 0, 1}},
        {"red@-3", MQColor{1, 0, 0, 0}},
        {"__blueColor", MQColor{0, 0, 1, 1}},
        {"ff0000", MQColor{1, 0, 0, 1}},
        {"80", MQColor{128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
        {"ff000080@0.1", MQColor{1, 0, 0, 128 / 255.0}},
        {"zz", std::nullopt},
        {"colorWithPatternImage:", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mqUtils_UIColorFromString(c.text), c.color);
    }
    common::log::Capture capture;
    EXPECT_FALSE(mqUtils_UIColorFromString("zz"));
    EXPECT_TRUE(capture.contains("unable to parse string"));
}

TEST(MQErrorTest, CodesMapToTheirKeysAndUnknownOnesToTheUnknownKey) {
    EXPECT_EQ(MQError::messageKey(25), "MQErrorAudioPLaybackConnectionLostMessage");
    for (std::int64_t code : {1, 11, 17, 26, -1, 1000}) EXPECT_EQ(MQError::messageKey(code), "MQErrorUnknownMessage") << code;
    const common::Error error = MQError::errorWithCode(MQErrorCode::NoFirstUnlock);
    EXPECT_EQ(error.domain(), "com.tamsor.wristel.errors");
    EXPECT_EQ(error.code(), 16);
    EXPECT_EQ(error.localizedDescription(), "No first unlock yet.");
    const common::Error reasoned = MQError::errorWithCode(21, "why");
    EXPECT_EQ(reasoned.failureReason(), "why");
    EXPECT_TRUE(MQError::isValidationErrorCode(5));
    EXPECT_FALSE(MQError::isValidationErrorCode(4));
}

}  // namespace
}  // namespace braskappd
