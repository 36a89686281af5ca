#include "libs/messages/systemsettings/SystemSettingsUsage.msg.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/pb/DataReader.h"
#include "platform/pb/tests/HexBytes.h"

namespace systemsettings {
namespace {

using pbtest::hexBytes;
using pbtest::hexString;

constexpr const char* kNewResponse = "08 00 10 00 1D 00 00 00 00 25 00 00 00 00 28 00 30 00";

std::shared_ptr<YSSUsageRespMsgAppUsage> appUsage(const std::string& name, std::uint64_t staticSize = 1) {
    auto app = std::make_shared<YSSUsageRespMsgAppUsage>();
    app->setName(name);
    app->setBundleIdentifier("b");
    app->setBundleVersion("c");
    app->setStaticSizeInBytes(staticSize);
    app->setDynamicSizeInBytes(2);
    app->setSharedSizeInBytes(3);
    return app;
}

std::shared_ptr<YSSUsageRespMsgBundleUsage> bundleUsage(const std::string& name) {
    auto bundle = std::make_shared<YSSUsageRespMsgBundleUsage>();
    bundle->setName(name);
    bundle->setBundleIdentifier("i");
    return bundle;
}

// A response with every kind of field set.
std::shared_ptr<YSSUsageRespMsg> fullResponse() {
    auto response = std::make_shared<YSSUsageRespMsg>();
    response->setUsedStorageInBytes(300);
    response->setUsageTimeInSeconds(1.0f);
    response->setTrusted(true);
    response->addAppUsages(appUsage("a"));
    response->setMoviesUsage(7);
    auto bundle = bundleUsage("n");
    auto category = std::make_shared<YSSUsageRespMsgBundleUsageCategory>();
    category->setName("x");
    category->setUsageInBytes(5);
    bundle->addCategories(category);
    bundle->setPurgeable(true);
    response->addBundleUsage(bundle);
    response->setMusicBundleIdentifier("m");
    return response;
}

bool decodeInto(platform::pb::Message& message, const std::string& hex) {
    const common::Bytes bytes = hexBytes(hex);
    platform::pb::DataReader reader(bytes);
    return message.readFrom(reader);
}

TEST(SystemSettingsUsageTest, Encodings) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<platform::pb::Message>()> build;
        const char* expected;
    };
    const Case cases[] = {
        {"new response: the six required fields", [] { return std::make_shared<YSSUsageRespMsg>(); }, kNewResponse},
        {"flagged zero is written",
         [] {
             auto r = std::make_shared<YSSUsageRespMsg>();
             r->setHasMoviesUsage(true);
             return r;
         },
         "08 00 10 00 1D 00 00 00 00 25 00 00 00 00 28 00 30 00 40 00"},
        {"cleared flag writes nothing",
         [] {
             auto r = std::make_shared<YSSUsageRespMsg>();
             r->setMoviesUsage(5);
             r->setHasMoviesUsage(false);
             return r;
         },
         kNewResponse},
        {"field 25 has a two-byte tag",
         [] {
             auto r = std::make_shared<YSSUsageRespMsg>();
             r->setPodcastsBundleIdentifier("a");
             return r;
         },
         "08 00 10 00 1D 00 00 00 00 25 00 00 00 00 28 00 30 00 CA 01 01 61"},
        {"bundle usage record has tag B2 01",
         [] {
             auto r = std::make_shared<YSSUsageRespMsg>();
             r->addBundleUsage(bundleUsage("n"));
             return r;
         },
         "08 00 10 00 1D 00 00 00 00 25 00 00 00 00 28 00 30 00 B2 01 06 0A 01 6E 12 01 69"},
        {"fields in ascending number, nested records in place",
         [] { return fullResponse(); },
         "08 AC 02 10 00 1D 00 00 80 3F 25 00 00 00 00 28 01 30 00 "
         "3A 0F 0A 01 61 12 01 62 1A 01 63 20 01 28 02 30 03 "
         "40 07 "
         "B2 01 0F 0A 01 6E 12 01 69 1A 05 0A 01 78 10 05 20 01 "
         "BA 01 01 6D"},
        {"request has no bytes", [] { return std::make_shared<YSSUsageReqMsg>(); }, ""},
        {"bundle usage without purgeable has no field 4", [] { return bundleUsage("n"); }, "0A 01 6E 12 01 69"},
        {"purgeable false writes 20 00",
         [] {
             auto b = bundleUsage("n");
             b->setPurgeable(false);
             return b;
         },
         "0A 01 6E 12 01 69 20 00"},
        {"category without name writes only field 2",
         [] {
             auto c = std::make_shared<YSSUsageRespMsgBundleUsageCategory>();
             c->setUsageInBytes(300);
             return c;
         },
         "10 AC 02"},
        {"absent required text is written empty",
         [] { return std::make_shared<YSSUsageRespMsgAppUsage>(); },
         "0A 00 12 00 1A 00 20 00 28 00 30 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hexString(c.build()->data()), hexString(hexBytes(c.expected)));
    }
}

TEST(SystemSettingsUsageTest, ClearedFlagKeepsTheValue) {
    YSSUsageRespMsg response;
    response.setMoviesUsage(5);
    response.setHasMoviesUsage(false);
    EXPECT_FALSE(response.hasMoviesUsage());
    EXPECT_EQ(response.moviesUsage(), 5u);
}

TEST(SystemSettingsUsageTest, Decoding) {
    struct Case {
        const char* what;
        const char* input;
        bool succeeds;
        std::function<void(const YSSUsageRespMsg&)> check;
    };
    const Case cases[] = {
        {"empty input leaves a new instance", "", true,
         [](const YSSUsageRespMsg& r) { EXPECT_TRUE(r.isEqual(YSSUsageRespMsg())); }},
        {"value missing after the tag", "08", false, [](const YSSUsageRespMsg& r) { EXPECT_EQ(r.usedStorageInBytes(), 0u); }},
        {"end of group ends decoding", "08 05 0C 10 07", true,
         [](const YSSUsageRespMsg& r) {
             EXPECT_EQ(r.usedStorageInBytes(), 5u);
             EXPECT_EQ(r.availableStorageInBytes(), 0u);
         }},
        {"end of group first reads nothing", "0C 08 05", true,
         [](const YSSUsageRespMsg& r) { EXPECT_EQ(r.usedStorageInBytes(), 0u); }},
        {"unknown field 99 is skipped", "98 06 01 08 07", true,
         [](const YSSUsageRespMsg& r) { EXPECT_EQ(r.usedStorageInBytes(), 7u); }},
        {"field 3 with wire type 0 is read as four fixed bytes", "18 00 00 80 3F 08 02", true,
         [](const YSSUsageRespMsg& r) {
             EXPECT_EQ(r.usageTimeInSeconds(), 1.0f);
             EXPECT_EQ(r.usedStorageInBytes(), 2u);
         }},
        {"optional scalar cut short is flagged with 0", "40", false,
         [](const YSSUsageRespMsg& r) {
             EXPECT_TRUE(r.hasMoviesUsage());
             EXPECT_EQ(r.moviesUsage(), 0u);
         }},
        {"float cut short", "1D 00 00", false, [](const YSSUsageRespMsg& r) { EXPECT_EQ(r.usageTimeInSeconds(), 0.0f); }},
        {"failing app usage stays in the list", "08 01 3A 02 0A 05", false,
         [](const YSSUsageRespMsg& r) {
             EXPECT_EQ(r.usedStorageInBytes(), 1u);
             ASSERT_EQ(r.appUsagesCount(), 1u);
             EXPECT_FALSE(r.appUsagesAtIndex(0)->name().has_value());
         }},
        {"nested record longer than the input", "3A 10 0A 01 61", false,
         [](const YSSUsageRespMsg& r) { EXPECT_EQ(r.appUsagesCount(), 1u); }},
        {"bool varint 2 is true", "28 02", true, [](const YSSUsageRespMsg& r) { EXPECT_TRUE(r.trusted()); }},
        {"singular field keeps the last value", "08 01 08 02", true,
         [](const YSSUsageRespMsg& r) { EXPECT_EQ(r.usedStorageInBytes(), 2u); }},
        {"known field with an undefined wire type is read by its type", "0F 08", true,
         [](const YSSUsageRespMsg& r) { EXPECT_EQ(r.usedStorageInBytes(), 8u); }},
        {"ten-byte tag reads as field 0 and is skipped", "FF FF FF FF FF FF FF FF FF FF 00 08 03", true,
         [](const YSSUsageRespMsg& r) { EXPECT_EQ(r.usedStorageInBytes(), 3u); }},
        {"unknown field with an undefined wire type fails", "9F 06 08 03", false,
         [](const YSSUsageRespMsg& r) { EXPECT_EQ(r.usedStorageInBytes(), 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YSSUsageRespMsg response;
        EXPECT_EQ(decodeInto(response, c.input), c.succeeds);
        c.check(response);
    }
}

TEST(SystemSettingsUsageTest, FullResponseRoundTrips) {
    const auto original = fullResponse();
    const auto decoded = YSSUsageRespMsg::fromData(original->data());
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->isEqual(*original));
    EXPECT_EQ(*decoded->bundleUsageAtIndex(0)->categoriesAtIndex(0)->name(), "x");
    EXPECT_TRUE(decoded->bundleUsageAtIndex(0)->purgeable());
    EXPECT_EQ(YSSUsageRespMsg::fromData(hexBytes("08")), nullptr);
}

TEST(SystemSettingsUsageTest, RequestDecodesAnyWellFormedInput) {
    for (const char* input : {"", "08 01 12 01 61", "3A 02 08 01", "0D 01 02 03 04"}) {
        SCOPED_TRACE(input);
        YSSUsageReqMsg request;
        EXPECT_TRUE(decodeInto(request, input));
        EXPECT_TRUE(request.data().empty());
    }
}

TEST(SystemSettingsUsageTest, Hash) {
    YSSUsageRespMsg response;
    EXPECT_EQ(response.hash(), 0u);
    response.setTrusted(true);
    EXPECT_EQ(response.hash(), 2654435761u);
    EXPECT_EQ(YSSUsageReqMsg().hash(), 0u);
    // An unflagged optional contributes nothing.
    response.setMoviesUsage(9);
    response.setHasMoviesUsage(false);
    EXPECT_EQ(response.hash(), 2654435761u);
    EXPECT_EQ(fullResponse()->hash(), fullResponse()->hash());
}

TEST(SystemSettingsUsageTest, EqualityTellsAbsentFromEmptyLists) {
    const auto full = fullResponse();
    EXPECT_TRUE(full->isEqual(*full->copy()));
    EXPECT_EQ(full->copy()->hash(), full->hash());

    YSSUsageRespMsg cleared;
    cleared.addAppUsages(appUsage("a"));
    cleared.clearAppUsages();
    const YSSUsageRespMsg fresh;
    EXPECT_FALSE(cleared.isEqual(fresh));
    EXPECT_EQ(cleared.dictionaryRepresentation(), fresh.dictionaryRepresentation());
    EXPECT_EQ(cleared.data(), fresh.data());
    // The deep copy rebuilds lists element by element: an empty list becomes absent.
    EXPECT_FALSE(cleared.isEqual(*cleared.copy()));
    EXPECT_TRUE(cleared.copy()->isEqual(fresh));

    YSSUsageRespMsg clearedNew;
    clearedNew.clearAppUsages();
    EXPECT_TRUE(clearedNew.isEqual(fresh));
}

TEST(SystemSettingsUsageTest, AppUsageOrderMatters) {
    YSSUsageRespMsg first, second;
    first.addAppUsages(appUsage("a"));
    first.addAppUsages(appUsage("b"));
    second.addAppUsages(appUsage("b"));
    second.addAppUsages(appUsage("a"));
    EXPECT_FALSE(first.isEqual(second));
}

TEST(SystemSettingsUsageTest, EqualityNeedsTheExactClass) {
    class DerivedRequest : public YSSUsageReqMsg {};
    EXPECT_TRUE(YSSUsageReqMsg().isEqual(YSSUsageReqMsg()));
    EXPECT_FALSE(YSSUsageReqMsg().isEqual(DerivedRequest()));
    EXPECT_FALSE(YSSUsageReqMsg().isEqual(YSSUsageRespMsg()));
}

TEST(SystemSettingsUsageTest, DeepCopyMakesNewNestedInstances) {
    const auto full = fullResponse();
    const auto copy = full->copy();
    EXPECT_NE(copy->appUsagesAtIndex(0), full->appUsagesAtIndex(0));
    EXPECT_NE(copy->bundleUsageAtIndex(0)->categoriesAtIndex(0), full->bundleUsageAtIndex(0)->categoriesAtIndex(0));
    copy->appUsagesAtIndex(0)->setName("changed");
    EXPECT_EQ(*full->appUsagesAtIndex(0)->name(), "a");
}

TEST(SystemSettingsUsageTest, CopyToSharesAndLeavesWhatIsUnset) {
    const auto full = fullResponse();
    YSSUsageRespMsg destination;
    destination.addBundleUsage(bundleUsage("kept"));
    destination.setSongsUsage(11);
    destination.setAvailableStorageInBytes(99);

    YSSUsageRespMsg emptyLists;
    emptyLists.addAppUsages(appUsage("x"));
    emptyLists.clearAppUsages();
    emptyLists.copyTo(destination);
    EXPECT_EQ(destination.bundleUsagesCount(), 1u);
    EXPECT_EQ(*destination.bundleUsageAtIndex(0)->name(), "kept");
    EXPECT_FALSE(destination.appUsages().has_value());
    EXPECT_EQ(destination.songsUsage(), 11u);
    EXPECT_EQ(destination.availableStorageInBytes(), 0u);  // required scalars always copied

    full->copyTo(destination);
    ASSERT_EQ(destination.bundleUsagesCount(), 1u);
    EXPECT_EQ(destination.bundleUsageAtIndex(0), full->bundleUsageAtIndex(0));  // same instance
    EXPECT_EQ(destination.appUsagesAtIndex(0), full->appUsagesAtIndex(0));
    EXPECT_TRUE(destination.hasSongsUsage());
    EXPECT_EQ(destination.moviesUsage(), 7u);
    EXPECT_EQ(destination.usedStorageInBytes(), 300u);

    full->copyTo(*full);  // onto itself: unchanged
    EXPECT_EQ(full->appUsagesCount(), 1u);
}

TEST(SystemSettingsUsageTest, CopyToAssignsRequiredReferencesEvenWhenAbsent) {
    YSSUsageRespMsgAppUsage source, destination;
    destination.setName("old");
    source.copyTo(destination);
    EXPECT_FALSE(destination.name().has_value());

    YSSUsageRespMsgBundleUsageCategory unnamed, named;
    named.setName("kept");
    unnamed.copyTo(named);
    EXPECT_EQ(*named.name(), "kept");  // optional: left as it is
}

TEST(SystemSettingsUsageTest, MergeFromAppendsAndTakesWhatIsSet) {
    YSSUsageRespMsg target;
    target.addAppUsages(appUsage("first"));
    target.setSongsUsage(1);
    target.setPhotosBundleIdentifier("p");
    target.setUsedStorageInBytes(10);

    YSSUsageRespMsg source;
    source.addAppUsages(appUsage("second"));
    source.setMoviesUsage(2);
    target.mergeFrom(source);

    ASSERT_EQ(target.appUsagesCount(), 2u);
    EXPECT_EQ(*target.appUsagesAtIndex(0)->name(), "first");
    EXPECT_EQ(target.appUsagesAtIndex(1), source.appUsagesAtIndex(0));
    EXPECT_EQ(target.songsUsage(), 1u);
    EXPECT_EQ(target.moviesUsage(), 2u);
    EXPECT_EQ(*target.photosBundleIdentifier(), "p");
    EXPECT_EQ(target.usedStorageInBytes(), 0u);  // required scalars take the source's value

    target.mergeFrom(target);  // onto itself: the list doubles, nothing breaks
    EXPECT_EQ(target.appUsagesCount(), 4u);
}

TEST(SystemSettingsUsageTest, DictionaryRepresentation) {
    const common::Value fresh = YSSUsageRespMsg().dictionaryRepresentation();
    EXPECT_EQ(fresh.size(), 6u);
    EXPECT_FALSE(fresh.contains("bundleUsage"));
    EXPECT_FALSE(fresh.contains("appUsages"));
    EXPECT_FALSE(fresh.contains("moviesUsage"));
    EXPECT_TRUE(fresh.find("usageTimeInSeconds")->real()->isFloat);
    EXPECT_TRUE(fresh.find("trusted")->isBool());
    EXPECT_TRUE(fresh.find("usedStorageInBytes")->integer()->isUnsigned);

    const common::Value full = fullResponse()->dictionaryRepresentation();
    ASSERT_NE(full.arrayAt("bundleUsage"), nullptr);
    EXPECT_FALSE(full.contains("bundleUsages"));
    const common::Value& bundle = full.arrayAt("bundleUsage")->at(0);
    EXPECT_EQ(*bundle.stringAt("name"), "n");
    EXPECT_EQ(bundle.boolAt("purgeable"), true);
    EXPECT_EQ(bundle.arrayAt("categories")->at(0).uint64At("usageInBytes"), 5u);
    EXPECT_EQ(full.arrayAt("appUsages")->size(), 1u);
    EXPECT_EQ(full.uint64At("moviesUsage"), 7u);
    EXPECT_EQ(*full.stringAt("musicBundleIdentifier"), "m");

    EXPECT_FALSE(bundleUsage("n")->dictionaryRepresentation().contains("purgeable"));
    EXPECT_EQ(YSSUsageRespMsgBundleUsageCategory().dictionaryRepresentation(),
              common::Value(common::Dictionary{{"usageInBytes", common::Value::uint64(0)}}));
    EXPECT_EQ(YSSUsageReqMsg().dictionaryRepresentation(), common::Value(common::Dictionary{}));
}

TEST(SystemSettingsUsageTest, DescriptionNamesTheClassThenTheDictionary) {
    YSSUsageRespMsgBundleUsageCategory category;
    category.setUsageInBytes(4);
    const std::string text = category.description();
    EXPECT_EQ(text.rfind("<YSSUsageRespMsgBundleUsageCategory: 0x", 0), 0u) << text;
    EXPECT_NE(text.find("> " + category.dictionaryRepresentation().description()), std::string::npos) << text;
}

}  // namespace
}  // namespace systemsettings
