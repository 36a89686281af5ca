// Snapshot contexts, their archives, what makes a picture stale, the headless snapshotter and
// the file-backed image cache.

#include "platform/clockface/SnapshotContext.h"

#include <gtest/gtest.h>

#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/KeyedArchive.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/FaceSnapshotter.h"
#include "platform/clockface/FaceStyles.h"
#include "platform/clockface/SnapshotImageCache.h"
#include "platform/testkit/Future.h"

namespace platform::clockface {
namespace {

// Two styles are enough for these tests: style 1 has an option "10" that starts as "white" and a
// slot, while style 2 has neither.
const char* kSnapshotStyles = R"({"Styles": [
  {"Style": 1, "Name": "Modular", "Options": {"10": "white"}, "Slots": [{"Slot": "top", "AllowedTypes": [1, 2]}]},
  {"Style": 2, "Name": "Simple", "Slots": []}],
 "DefaultLibraryFaceStyles": [1], "DefaultLibrarySelectedFace": 0, "PrideFaceAvailable": false})";

// Gives each test its own device root with a small style table and fixed device facts, so results
// do not depend on the machine running them.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto table = common::plist::readJson(kSnapshotStyles);
        ASSERT_TRUE(table);
        auto path = common::fs::hostPath(kFaceStylesPath);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(path, *common::plist::writeXml(*table)));
        // Has to follow the write above, so that the reload finds the new table and not what an
        // earlier test left loaded.
        FaceStyles::reloadForTesting();
        // The build version set here is the one the first test expects back from the context.
        setDeviceFactsForTesting({.device = {"Tiklo1,1"}, .buildVersion = "1A1"});
    }
    // Dereferences without a check, so it may only be asked for the styles in the table, 1 and 2.
    static Face face(std::int32_t style) { return *Face::defaultFaceOfStyle(style, currentDevice()); }

    // As a member it exists before SetUp runs, which is why SetUp can already resolve and write
    // paths through hostPath.
    common::testing::TempDeviceRoot root_;
};

// Each setting is written first and then read through current(). French stands for a 24-hour
// locale with the Gregorian calendar and no lunar one.
TEST_F(SnapshotTest, TheCurrentContextAsksTheLocaleTheBuildAndTheSettings) {
    ASSERT_TRUE(common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain)->setValue("TamsorLocale", "fr_FR"));
    ASSERT_TRUE(common::prefs::Preferences::forDomain(kFacePreferencesDomain)->setValue(kFacePreferencesCustomMonogramKey, "JD"));
    SnapshotContext context = SnapshotContext::current();
    EXPECT_EQ(context.locale, "fr_FR");
    EXPECT_TRUE(context.uses24hTime);
    EXPECT_EQ(context.calendar, "gregorian");
    EXPECT_EQ(context.buildVersion, "1A1");
    EXPECT_EQ(context.monogram, "JD");
    EXPECT_FALSE(context.tzVersion.empty());
    EXPECT_EQ(context.lunarCalendarLocaleID, std::nullopt);
    // A second call must pick up the new locale, which shows that current() reads the settings
    // afresh. "zh_CN" has an underscore after the language code and so is returned whole as the
    // lunar locale.
    ASSERT_TRUE(common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain)->setValue("TamsorLocale", "zh_CN"));
    EXPECT_EQ(SnapshotContext::current().lunarCalendarLocaleID, "zh_CN");
}

// Each case changes one field of a copy and compares it with the untouched base, so a failure
// points to a single comparison in snapshotContextIsStale.
TEST_F(SnapshotTest, AContextIsStaleWhenAnythingThePictureShowsChanged) {
    const SnapshotContext base = SnapshotContext::current();
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*change)(SnapshotContext&);
        bool stale;
    };
    const Case cases[] = {
        {"nothing", [](SnapshotContext&) {}, false},
        {"a minute later", [](SnapshotContext& c) { c.date.seconds += 60; }, false},
        {"two days later", [](SnapshotContext& c) { c.date.seconds += 2 * 86400; }, true},
        {"locale", [](SnapshotContext& c) { c.locale = "de_DE"; }, true},
        {"clock", [](SnapshotContext& c) { c.uses24hTime = !c.uses24hTime; }, true},
        {"calendar", [](SnapshotContext& c) { c.calendar = "buddhist"; }, true},
        {"build", [](SnapshotContext& c) { c.buildVersion = "2B2"; }, true},
        {"time-zone rules", [](SnapshotContext& c) { c.tzVersion = "1999z"; }, true},
        {"monogram", [](SnapshotContext& c) { c.monogram = "AB"; }, true},
        {"legibility", [](SnapshotContext& c) { c.enhanceTextLegibilityEnabled = !c.enhanceTextLegibilityEnabled; }, true},
        {"lunar locale", [](SnapshotContext& c) { c.lunarCalendarLocaleID = "zh_TW"; }, true},
    };
    for (const Case& c : cases) {
        SnapshotContext changed = base;
        c.change(changed);
        // The base plays the stored context and the changed copy the present one. The case's name
        // is printed on failure, since the loop's line is the same for all cases.
        EXPECT_EQ(snapshotContextIsStale(face(1), base, changed), c.stale) << c.what;
    }
    // Only the locale differs, so the locale check must fail while the build check still passes.
    SnapshotContext otherLocale = base;
    otherLocale.locale = "de_DE";
    EXPECT_FALSE(base.localeMatchesContext(otherLocale));
    EXPECT_TRUE(base.buildVersionMatchesContext(otherLocale));
}

TEST_F(SnapshotTest, KeysFollowWhatAFaceLooksLike) {
    Face a = face(1), b = face(1);
    // Only the creation date differs now, and appearance() drops it before hashing, so the keys
    // must stay equal.
    b.setCreationDate(common::Date{12345});
    EXPECT_EQ(dailySnapshotKey(a), dailySnapshotKey(b));
    EXPECT_TRUE(isEquivalentToFace(a, b));
    EXPECT_NE(dailySnapshotKey(a), dailySnapshotKey(face(2)));
    // Moves option "10" away from its default "white", which changes the configuration and with it
    // both the key and the equivalence.
    b.selectOption("10", common::Value("red"));
    EXPECT_NE(dailySnapshotKey(a), dailySnapshotKey(b));
    EXPECT_FALSE(isEquivalentToFace(a, b));
    EXPECT_FALSE(wantsUnadornedSnapshot(a));
    // The path is only recorded on the face; having one is what makes the face want an unadorned
    // picture.
    a.setResourceDirectory("/var/mobile/Library/TikloTimeKit/Resources/x");
    EXPECT_TRUE(wantsUnadornedSnapshot(a));
    EXPECT_NE(dailySnapshotKey(a), unadornedSnapshotKey(a));
}

// Covers both archive pairs: first that they give back what was put in, then that each reader
// turns down content of the wrong shape.
TEST_F(SnapshotTest, ArchivesRoundTripAndRefuseAnythingButTheirClasses) {
    std::map<std::string, SnapshotContext> contexts{{"face-1", SnapshotContext::current()}};
    contexts["face-2"] = contexts["face-1"];
    // Makes the two contexts differ, so entries swapped between keys would show, and sends an
    // optional field through the archive.
    contexts["face-2"].monogram = "JD";
    auto archived = archiveSnapshotContexts(contexts);
    ASSERT_TRUE(archived);
    auto read = unarchiveSnapshotContexts(*archived);
    ASSERT_TRUE(read) << read.error().description();
    // Uses the exact operator==, so the date has to survive to the same number of seconds.
    EXPECT_EQ(*read, contexts);

    auto keys = archiveSnapshotKeys({"a", "b"});
    ASSERT_TRUE(keys);
    EXPECT_EQ(*unarchiveSnapshotKeys(*keys), (std::vector<std::string>{"a", "b"}));
    // A contexts archive holding a string where a context belongs, and the keys archive read as contexts.
    common::archive::ArchivedDictionary wrong(common::archive::Mutability::Mutable);
    // Both classes are on the reader's list here, so it is the cast of the entry that has to
    // refuse it.
    wrong.append(std::make_shared<common::archive::ArchivedString>("face-1"), std::make_shared<common::archive::ArchivedString>("text"));
    EXPECT_FALSE(unarchiveSnapshotContexts(*common::archive::archive(wrong)));
    // Here the root itself is wrong: an array where a dictionary is expected, and in the next line
    // the reverse.
    EXPECT_FALSE(unarchiveSnapshotContexts(*keys));
    EXPECT_FALSE(unarchiveSnapshotKeys(*archived));
}

// Checks that drawing is repeatable, that style and locale both affect the bytes, and that the
// counter rises once per render.
TEST_F(SnapshotTest, TheSnapshotterDrawsTheSameBytesForTheSameFaceAndCountsRenders) {
    const SnapshotContext context = SnapshotContext::current();
    const common::Dictionary daily{{std::string(kSnapshotUIOnlyKey), true}};
    // The counter is shared by the whole process, so only the difference from this point is
    // meaningful.
    const auto before = FaceSnapshotter::renderCount();
    EXPECT_EQ(FaceSnapshotter::render(face(1), daily, context), FaceSnapshotter::render(face(1), daily, context));
    EXPECT_NE(FaceSnapshotter::render(face(1), daily, context), FaceSnapshotter::render(face(2), daily, context));
    SnapshotContext french = context;
    french.locale = "fr_FR";
    EXPECT_NE(FaceSnapshotter::render(face(1), daily, context), FaceSnapshotter::render(face(1), daily, french));
    // Three comparisons with two renders each make 6.
    EXPECT_EQ(FaceSnapshotter::renderCount() - before, 6u);

    // Lists style 2 as one to report with blank complications; style 1 is left out as the control.
    ASSERT_TRUE(common::prefs::Preferences::forDomain(kFacePreferencesDomain)
                    ->setValue(kDebugSnapshotBlankComplicationStylesKey, common::Value(common::Array{common::Value(2)})));
    FaceSnapshotter snapshotter;
    for (std::int32_t style : {1, 2}) {
        platform::testkit::Future<std::pair<bool, std::optional<common::Bytes>>> rendered;
        // The callback holds a copy of the future, and the value set through it is what get()
        // below receives. The pair keeps the blank flag and the image together for the checks.
        snapshotter.provideSnapshotOfFace(face(style), daily, [rendered](bool blank, std::optional<common::Bytes> image) {
            rendered.set(std::make_pair(blank, std::move(image)));
        });
        auto result = rendered.get();
        ASSERT_TRUE(result);
        // Only the listed style reports blank, yet both styles must still deliver an image.
        EXPECT_EQ(result->first, style == 2);
        EXPECT_TRUE(result->second && !result->second->empty());
    }
}

TEST_F(SnapshotTest, TheImageCacheStoresListsAndRemovesByKeyAndRefusesPaths) {
    SnapshotImageCache cache("/var/mobile/Library/Caches/test/Snapshots");
    // Turns a queued operation into a blocking one: it passes a callback that fulfils the future,
    // then waits for it. Without the wait, the direct reads below could run before the write.
    auto settle = [&](auto operation) {
        platform::testkit::Future<void> done;
        operation([done] { done.set({}); });
        ASSERT_TRUE(done.get());
    };
    const common::Bytes image{1, 2, 3};
    settle([&](auto done) { cache.setImage(image, "face-1-daily", done); });
    settle([&](auto done) { cache.setImage(common::Bytes{4}, "face-2-daily", done); });
    // Refused because of the slash, but its completion still runs; otherwise settle would not get
    // its answer.
    settle([&](auto done) { cache.setImage(image, "../escape", done); });
    auto keys = cache.allKeys();
    // Sorted because a directory listing promises no order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"face-1-daily", "face-2-daily"}));
    EXPECT_EQ(cache.imageForKey("face-1-daily"), image);
    // The cache folder is "test/Snapshots", so "../escape" would have landed one level up, in
    // "test/escape.snapshot".
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath("/var/mobile/Library/Caches/test/escape.snapshot")));
    settle([&](auto done) { cache.removeImageForKey("face-1-daily", done); });
    // Setting no image must have the same effect as removeImageForKey, so both ways of removing
    // are used before the cache is expected to be empty.
    settle([&](auto done) { cache.setImage(std::nullopt, "face-2-daily", done); });
    EXPECT_TRUE(cache.allKeys().empty());
}

}  // namespace
}  // namespace platform::clockface
