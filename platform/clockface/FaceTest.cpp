/*
 * Exercises faces against a small style table written into a temporary device root. SetUp writes
 * that table, makes the shared styles read it again and fixes the device as Tiklo1,1, so each test
 * starts from the same four styles. The tests then build default faces and follow them through
 * JSON, archives, configuration changes and validation strings. Expected values come from the
 * table, so changing a row there means checking the tests that rely on it.
 */
#include "platform/clockface/Face.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/archive/KeyedArchive.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Complications.h"
#include "platform/clockface/FaceStyles.h"

namespace platform::clockface {
namespace {

// Styles: 1 with a unique colour and two slots, 5 kept for migration, 7 single-instance and
// only on one device, 26 the pride face.
const char* kTable = R"({"Styles": [
  {"Style": 1, "Name": "Modular", "ClassName": "YTKModularFace", "Options": {"10": "white"},
   "UniqueOption": "10", "UniqueValues": ["white", "red", "blue"],
   "Slots": [{"Slot": "top", "AllowedTypes": [1, 2], "Default": {"type": 1}}, {"Slot": "bottom", "AllowedTypes": [3]}]},
  {"Style": 5, "Name": "Photo", "RequiresMigration": true, "Available": false, "Slots": []},
  {"Style": 7, "Name": "Astronomy", "Singular": true, "Devices": ["Tiklo9,9"], "Slots": []},
  {"Style": 26, "Name": "Pride", "Singular": true, "Slots": []}],
 "DefaultLibraryFaceStyles": [1], "DefaultLibrarySelectedFace": 0, "PrideFaceAvailable": false})";

class FaceTest : public ::testing::Test {
protected:
    // The order matters: the table must be on disk before the reload, because the shared styles
    // are otherwise read once per process and could still hold an earlier table. The ASSERT checks
    // end the setup early if the table does not parse or cannot be written.
    void SetUp() override {
        auto table = common::plist::readJson(kTable);
        ASSERT_TRUE(table);
        auto path = common::fs::hostPath(kFaceStylesPath);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(path, *common::plist::writeXml(*table)));
        FaceStyles::reloadForTesting();
        setDeviceFactsForTesting({.device = {"Tiklo1,1"}, .buildVersion = "1A1"});
    }

    // As a member it is constructed before SetUp runs and lasts until the fixture is destroyed, so
    // the table's path is resolved while it is in place.
    common::testing::TempDeviceRoot root_;
};

// The creation date and edited state are set before the round trip so that the comparison covers
// more than a freshly made default face.
TEST_F(FaceTest, JsonRoundTripsAndRefusesWhatTheStyleTableDoesNot) {
    auto face = Face::defaultFaceOfStyle(1, currentDevice());
    ASSERT_TRUE(face);
    EXPECT_EQ(face->className(), "YTKModularFace");
    ASSERT_NE(face->complicationForSlot("top"), nullptr);
    face->setCreationDate(common::Date{1000});
    face->setEditedState(1);
    auto back = Face::fromJSONObject(face->jsonObjectRepresentation(), currentDevice(), Migration::No);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, *face);

    struct Case {
        const char* what;
        const char* json;
        Migration migration;
        bool accepted;
    };
    // Each row is refused for one reason, and the two rows for style 5 carry the same JSON, so
    // only the migration argument can account for their different results.
    const Case cases[] = {
        {"not an object", "[1]", Migration::No, false},
        {"no style", "{}", Migration::No, false},
        {"unknown style", R"({"style": 99})", Migration::No, false},
        {"retired style", R"({"style": 5})", Migration::No, false},
        {"retired style when migrating", R"({"style": 5})", Migration::Yes, true},
        {"a slot the style lacks", R"({"style": 1, "complications": {"side": {"type": 1}}})", Migration::No, false},
        {"a complication without type", R"({"style": 1, "complications": {"top": {}}})", Migration::No, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Face::fromJSONObject(*common::plist::readJson(c.json), currentDevice(), c.migration).has_value(), c.accepted);
    }
}

TEST_F(FaceTest, ArchivesDecodeOnlyTheFacesClasses) {
    auto face = Face::defaultFaceOfStyle(1, currentDevice());
    face->setResourceDirectory("/var/mobile/tmp/res");
    auto archive = archiveFace(*face);
    ASSERT_TRUE(archive);
    auto back = unarchiveFace(*archive);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, *face);
    // No step here creates /var/mobile/tmp/res, yet the decoded configuration is expected to
    // report a resource directory.
    EXPECT_TRUE(back->configuration().resourceDirectoryExists());
    // A template's archive is no face, and a retired style's face needs migration.
    auto sample = archiveTemplate(ComplicationTemplate(common::Dictionary{{"text", "10:09"}}));
    EXPECT_FALSE(unarchiveFace(*sample));
    // Style 5 is unavailable and marked as requiring migration, so the face has to be made with
    // Migration::Yes before there is an archive to try both ways.
    auto retired = Face::fromJSONObject(*common::plist::readJson(R"({"style": 5})"), currentDevice(), Migration::Yes);
    auto retiredArchive = archiveFace(*retired);
    EXPECT_FALSE(unarchiveFace(*retiredArchive));
    EXPECT_TRUE(unarchiveFace(*retiredArchive, Migration::Yes));
}

// Slot "bottom" allows type 3 alone, so type 2 is refused there even though "top" would take it,
// and the refused configuration must leave the earlier type 3 in place.
TEST_F(FaceTest, ConfigurationsApplyOnlyWhatTheSlotsAllowAndUniqueColoursSkipTakenOnes) {
    auto face = *Face::defaultFaceOfStyle(1, currentDevice());
    FaceConfiguration allowed = face.configuration();
    allowed.setComplication(Complication{3, {}, nullptr}, "bottom");
    EXPECT_TRUE(face.applyConfiguration(allowed));
    FaceConfiguration refused = face.configuration();
    refused.setComplication(Complication{2, {}, nullptr}, "bottom");
    EXPECT_FALSE(face.applyConfiguration(refused));
    EXPECT_EQ(face.complicationForSlot("bottom")->type, 3);

    auto white = *Face::defaultFaceOfStyle(1, currentDevice());
    auto red = white;
    red.selectOption("10", "red");
    auto addable = *Face::defaultFaceOfStyle(1, currentDevice());
    // White and red are taken, so the first free entry of white, red, blue is blue. The second
    // call returns false, with the face already holding a colour neither of the others uses.
    EXPECT_TRUE(addable.applyUniqueConfigurationWithExistingFaces({white, red}));
    EXPECT_EQ(addable.configuration().option("10"), common::Value("blue"));
    EXPECT_FALSE(addable.applyUniqueConfigurationWithExistingFaces({white, red}));
}

TEST_F(FaceTest, ValidationStringsAreStableAndTombstonesSayWhatTheyHold) {
    auto face = *Face::defaultFaceOfStyle(1, currentDevice());
    auto copy = face;
    EXPECT_EQ(face.configuration().validationString(), copy.configuration().validationString());
    Complication held{2, {{"app", "com.example.weather"}}, nullptr};
    // A tombstone here is type 0 with the held complication as its third member, and
    // complication() gives back that held one. The value form must keep the nested complication
    // too, or the parsed copy would differ.
    auto tombstone = Complication{0, {}, std::make_shared<const Complication>(held)};
    copy.setComplication(tombstone, "top");
    EXPECT_NE(face.configuration().validationString(), copy.configuration().validationString());
    EXPECT_EQ(copy.complicationForSlot("top")->complication(), held);
    auto parsed = Complication::fromValue(tombstone.toValue());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, tombstone);
}

TEST_F(FaceTest, StyleTableDecidesAvailabilityOrderAndNames) {
    const FaceStyles& styles = FaceStyles::shared();
    EXPECT_EQ(styles.allAvailable(currentDevice()), (std::vector<std::int32_t>{1, 26}));
    // Style 7 lists only Tiklo9,9, so it joins the result for that device, between 1 and 26 as in
    // the table. Style 5 is missing from both lists because its "Available" is false. Style 26 is
    // listed although the separate pride flag is false.
    EXPECT_EQ(styles.allAvailable(FaceDevice{"Tiklo9,9"}), (std::vector<std::int32_t>{1, 7, 26}));
    EXPECT_FALSE(styles.isPrideFaceAvailable(currentDevice()));
    EXPECT_EQ(styles.description(-1), "none");
    EXPECT_EQ(styles.description(42), "unknown style 42");
    EXPECT_EQ(stringForComplicationFamily(0), "ModularSmall");
    EXPECT_EQ(stringForComplicationFamily(5), std::nullopt);
}

}  // namespace
}  // namespace platform::clockface
