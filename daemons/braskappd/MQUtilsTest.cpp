// The daemon's helpers: client identifiers and their kinds, the unique numbers, colours,
// archives and fonts, the main-queue helpers and the UI queries, the error table.

#include <gtest/gtest.h>

#include "common/archive/ArchivedArray.h"
#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedString.h"
#include "common/log/Capture.h"
#include "daemons/braskappd/MQError.h"
#include "daemons/braskappd/MQFont.h"
#include "daemons/braskappd/MQUtils.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/LayoutDirection.h"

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

TEST(MQUtilsTest, ArchivesAdmitOnlyTheirClassesAndAFontComesBackInItsWrapperPlace) {
    EXPECT_FALSE(mqUtils_archiveObject(nullptr));
    EXPECT_EQ(mqUtils_unarchiveObjectOfClasses(std::nullopt, mqUtils_userActivityArchiveClasses()), nullptr);
    const auto& classes = mqUtils_userActivityArchiveClasses();
    EXPECT_EQ(classes.size(), 10u);
    EXPECT_FALSE(classes.contains("NSArray"));

    // An array is not among the user-activity classes; a dictionary of text is.
    common::archive::ArchivedArray array(common::archive::Mutability::Immutable,
                                         {std::make_shared<common::archive::ArchivedString>("a")});
    auto arrayBytes = mqUtils_archiveObject(&array);
    ASSERT_TRUE(arrayBytes);
    EXPECT_EQ(mqUtils_unarchiveObjectOfClasses(arrayBytes, classes), nullptr);
    EXPECT_EQ(mqUtils_unarchiveObjectOfClasses(common::Bytes{1, 2, 3}, classes), nullptr);

    struct Case {
        platform::ui::Font font;
    };
    for (const Case& c : {Case{platform::ui::Font::system(17, platform::ui::FontWeight::Semibold)},
                          Case{*platform::ui::Font::forLanguage("fr", 12)}}) {
        SCOPED_TRACE(c.font.description());
        MQFont wrapper(c.font);
        auto bytes = mqUtils_archiveObject(&wrapper);
        ASSERT_TRUE(bytes);
        auto decoded = mqUtils_unarchiveObjectOfClasses(bytes, {std::string(kMQFontClassName)});
        ASSERT_NE(decoded, nullptr);
        auto substituted = MQFont::unarchiverDidDecodeObject(decoded);
        ASSERT_TRUE(std::holds_alternative<platform::ui::Font>(substituted));
        EXPECT_EQ(std::get<platform::ui::Font>(substituted), c.font);
        // Not allowed, not decoded.
        EXPECT_EQ(mqUtils_unarchiveObjectOfClasses(bytes, classes), nullptr);
    }
    auto text = std::make_shared<common::archive::ArchivedString>("x");
    auto unchanged = MQFont::unarchiverDidDecodeObject(text);
    ASSERT_TRUE(std::holds_alternative<common::archive::ObjectPtr>(unchanged));
    EXPECT_EQ(std::get<common::archive::ObjectPtr>(unchanged), text);
    EXPECT_FALSE(MQFont::fontWithDescriptorAttributes({{"NSFontTraitsAttribute", common::Dictionary{}}}));
}

TEST(MQUtilsTest, MainQueueWorkRunsAtOnceWhenAlreadyThere) {
    // The test's thread is the main thread.
    ASSERT_TRUE(platform::Queue::main().isCurrent());
    std::vector<int> order;
    mqUtils_runOnMainQueueSync([&] { order.push_back(1); });
    mqUtils_runOnMainQueueAsync([&] { order.push_back(2); });
    order.push_back(3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

class GreeterBase : public platform::runtime::Object {};

TEST(MQUtilsTest, UIQueries) {
    platform::ui::setRightToLeftLayoutForTesting(true);
    EXPECT_TRUE(mqUtils_layoutIsRightToLeft());
    platform::ui::setRightToLeftLayoutForTesting(false);
    EXPECT_FALSE(mqUtils_layoutIsRightToLeft());
    platform::ui::setRightToLeftLayoutForTesting(std::nullopt);

    const std::string_view allowed = mqUtils_queryValueAllowedCharacters();
    EXPECT_EQ(allowed.find('='), std::string_view::npos);
    for (char c : std::string_view("aZ09-._~&+/?:@")) EXPECT_NE(allowed.find(c), std::string_view::npos) << c;
    for (char c : std::string_view(" #%\"\x7f")) EXPECT_EQ(allowed.find(c), std::string_view::npos) << c;

    auto& registry = platform::runtime::Registry::shared();
    auto& base = registry.registerClass("MQTestGreeterBase", "", [] { return std::make_shared<GreeterBase>(); });
    base.addMethod("greet", [](platform::runtime::Object&, const common::Array&) { return common::Value("base"); });
    auto& plain = registry.registerClass("MQTestGreeterPlain", "MQTestGreeterBase", [] { return std::make_shared<GreeterBase>(); });
    auto& own = registry.registerClass("MQTestGreeterOwn", "MQTestGreeterBase", [] { return std::make_shared<GreeterBase>(); });
    own.addMethod("greet", [](platform::runtime::Object&, const common::Array&) { return common::Value("own"); });
    EXPECT_FALSE(mqUtils_objectOverridesSelector(*plain.create(), "greet", base));
    EXPECT_TRUE(mqUtils_objectOverridesSelector(*own.create(), "greet", base));
    EXPECT_FALSE(mqUtils_objectOverridesSelector(*base.create(), "greet", base));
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
