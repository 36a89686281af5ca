/*
 * Checks the payload encoders and decoders against each other and against bytes that must be
 * refused. The tests encode a value, decode the result and compare, then feed damaged or foreign
 * input and expect none. Where a decoder reports its reason, a log capture opened beforehand
 * checks the message as well. The face and resource tests work on real files, written through host
 * paths that stand for device paths.
 */
#include "daemons/tiklotimekitd/YTKDSyncPayloads.h"

#include <gtest/gtest.h>

#include <set>

#include "common/archive/ArchivedString.h"
#include "common/archive/KeyedArchive.h"
#include "common/log/Capture.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace tiklotimekitd::testing {
namespace {

using platform::zipextract::testing::buildZip;
using platform::zipextract::testing::ZipItem;

common::Bytes bytesOf(const std::string& text) { return common::Bytes(text.begin(), text.end()); }
std::string textOf(const common::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

using SyncPayloadsTest = TimeKitFixture;

// Covers the selection and the order together, since both rest on the same UUID text. The exact
// JSON is compared, because its compact form without spaces is what gets sent.
TEST_F(SyncPayloadsTest, UUIDsTravelAsTextAndOrdersAsJSONArraysOfIt) {
    const common::Uuid a = common::Uuid::random(), b = common::Uuid::random();
    auto order = YTKDJSONDataForUUIDs(std::vector<common::Uuid>{a, b});
    ASSERT_TRUE(order);
    EXPECT_EQ(textOf(*order), "[\"" + a.string() + "\",\"" + b.string() + "\"]");
    EXPECT_EQ(YTKDUUIDsFromJSONData(order), (std::vector<common::Uuid>{a, b}));
    // An empty order is a value of its own: it must encode to \"[]\" and come back as an empty
    // list, unlike no order at all, which encodes to none.
    EXPECT_EQ(textOf(*YTKDJSONDataForUUIDs(std::vector<common::Uuid>{})), "[]");
    EXPECT_EQ(YTKDUUIDsFromJSONData(bytesOf("[]")), std::vector<common::Uuid>{});
    EXPECT_FALSE(YTKDJSONDataForUUIDs(std::nullopt));

    // The inputs stop at different checks of the decoder: text that is no UUID, an object instead
    // of an array, a number as element, and text that does not read as JSON. Each must log the
    // same leading message at error level.
    for (const char* bad : {R"(["not-a-uuid"])", R"({"a": 1})", R"([1])", "[", ""}) {
        SCOPED_TRACE(bad);
        common::log::Capture capture;
        EXPECT_FALSE(YTKDUUIDsFromJSONData(bytesOf(bad)));
        EXPECT_TRUE(capture.contains({.text = "Unable to convert payload data to array of UUIDS", .level = common::log::Level::Error}));
    }
    {
        common::log::Capture capture;
        // The good UUID comes first on purpose: the decoder has already stored it when it meets
        // \"nope\", and must still refuse the whole order instead of returning one element.
        EXPECT_FALSE(YTKDUUIDsFromJSONData(bytesOf(R"([")" + a.string() + R"(", "nope"])")));
        EXPECT_TRUE(capture.contains("invalid UUID string: nope"));
    }

    EXPECT_EQ(textOf(*YTKDDataForUUID(a)), a.string());
    EXPECT_EQ(YTKDUUIDFromData(YTKDDataForUUID(a)), a);
    EXPECT_FALSE(YTKDUUIDFromData(bytesOf("nope")));
    EXPECT_FALSE(YTKDUUIDFromData(std::nullopt));
}

// Sends a face through its archive and then its configuration through JSON, with one refusal for
// each stage of unpacking in between.
TEST_F(SyncPayloadsTest, FacesTravelAsArchivesWithTheirResourcesAndConfigurationsAsJSON) {
    writeText(common::fs::hostPath("/private/var/mobile/tmp/res/photo.jpg"), "jpeg");
    platform::clockface::Face face = faceOfStyle(22);
    face.setResourceDirectory("/private/var/mobile/tmp/res");
    auto archive = YTKDArchiveDataForFace(face);
    ASSERT_TRUE(archive);
    std::optional<std::string> folder;
    auto back = YTKDFaceFromArchiveData(archive, &folder);
    ASSERT_TRUE(back);
    ASSERT_TRUE(folder);
    EXPECT_EQ(back->faceStyle(), 22);
    ASSERT_TRUE(back->resourceDirectory());
    // The decoded face must point into the folder just unpacked, not at the directory it was
    // encoded from, which still exists here and would hide the mistake.
    EXPECT_EQ(*back->resourceDirectory(), *folder + "/Resources");
    EXPECT_EQ(readText(common::fs::hostPath(*folder + "/Resources/photo.jpg")), "jpeg");
    EXPECT_FALSE(YTKDArchiveDataForFace(std::nullopt));

    struct Bad {
        const char* what;
        common::Bytes data;
        const char* reason;
    } bad[] = {
        {"no zip", bytesOf("nope"), "couldn\u2019t unzip"},
        {"no face.json", buildZip({ZipItem::file("other.json", bytesOf("{}"))}), "couldn\u2019t find face JSON"},
        {"not JSON", buildZip({ZipItem::file("face.json", bytesOf("{"))}), "couldn\u2019t load face JSON"},
        {"no face", buildZip({ZipItem::file("face.json", bytesOf(R"({"face type": 999})"))}), "couldn\u2019t create face"},
    };
    // The cases fail one stage later each time: unzipping, finding face.json, reading it as JSON,
    // and building a face from it. The reason in the log shows which stage refused.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        common::log::Capture capture;
        // A marker value shows that the decoder leaves the out parameter alone when it fails; an
        // empty optional could not tell that from a reset.
        std::optional<std::string> untouched = "untouched";
        EXPECT_FALSE(YTKDFaceFromArchiveData(b.data, &untouched));
        EXPECT_EQ(untouched, "untouched");
        EXPECT_TRUE(capture.contains({.text = std::string("Failed to create face from data: ") + b.reason, .level = common::log::Level::Error}))
            << capture.dump();
    }

    auto json = YTKDJSONDataForFace(face);
    ASSERT_TRUE(json);
    // No line break may appear, which pins the compact form of the JSON.
    EXPECT_EQ(textOf(*json).find('\n'), std::string::npos);
    auto configuration = YTKDConfigurationFromFaceData(json);
    ASSERT_TRUE(configuration);
    // The configurations are compared by their validation strings, so the test needs no equality
    // on the type itself.
    EXPECT_EQ(configuration->validationString(), face.configuration().validationString());
    EXPECT_FALSE(YTKDConfigurationFromFaceData(bytesOf("{")));
    EXPECT_FALSE(YTKDJSONDataForFace(std::nullopt));
}

TEST_F(SyncPayloadsTest, InternalBuildsKeepTheNewestFewFailedUnzipsForTheDaemonOnly) {
    // The device facts are replaced before the first decode, as keeping the data of failed unzips
    // is expected of internal builds.
    platform::clockface::setDeviceFactsForTesting({.device = {"Tiklo1,1"}, .buildVersion = "20A100", .internalBuild = true});
    const auto kept = common::fs::hostPath(std::string(platform::clockface::kHomeDirectory) + "/tmp");
    // Five failures with distinct contents, \"broken 0\" to \"broken 4\", are more than the three
    // that may stay, so older ones have to go.
    for (int i = 0; i < 5; ++i) {
        common::log::Capture capture;
        std::optional<std::string> folder;
        EXPECT_FALSE(YTKDFaceFromArchiveData(bytesOf("broken " + std::to_string(i)), &folder));
        EXPECT_TRUE(capture.contains("unzip failed, data written to disk for analysis"));
    }
    std::set<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(kept)) {
        // Only the owner may read or write the kept data. An entry without a data file has no
        // permissions to show and fails here too, so no other leftovers may lie in this folder.
        EXPECT_EQ(std::filesystem::status(entry.path() / "data").permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        contents.insert(readText(entry.path() / "data"));
    }
    // Contents are gathered in a set because the order of a directory listing is unspecified.
    // Three must remain, and the last one written must be among them.
    EXPECT_EQ(contents.size(), 3u);
    EXPECT_TRUE(contents.count("broken 4"));
}

TEST_F(SyncPayloadsTest, ResourceDirectoriesUnzipIntoFreshFoldersOrNotAtAll) {
    writeText(common::fs::hostPath("/private/var/mobile/tmp/res/a/photo.jpg"), "jpeg");
    auto zipped = YTKDZippedResourceData("/private/var/mobile/tmp/res");
    ASSERT_TRUE(zipped);
    auto first = YTKDUnzipResourceData(zipped);
    // The same bytes are unpacked twice to show that the folder depends on the call and not on the
    // content.
    auto second = YTKDUnzipResourceData(zipped);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(readText(common::fs::hostPath(*first + "/a/photo.jpg")), "jpeg");
    EXPECT_FALSE(YTKDUnzipResourceData(bytesOf("nope")));
    // The archive itself is well formed; it is refused because its one entry is a symbolic link,
    // here to a place outside the target folder.
    EXPECT_FALSE(YTKDUnzipResourceData(buildZip({ZipItem::link("a", "/private/var/root")})));
    EXPECT_FALSE(YTKDUnzipResourceData(std::nullopt));
}

TEST_F(SyncPayloadsTest, ComplicationArchivesDecodeOnlyTheirOwnClasses) {
    platform::clockface::ComplicationTemplate sample(common::Dictionary{{"text", "12°"}});
    auto archivedTemplate = YTKDArchiveDataForSampleTemplate(sample);
    ASSERT_TRUE(archivedTemplate);
    EXPECT_EQ(YTKDSampleTemplateFromArchive(archivedTemplate), sample);

    // Two families are supported but only family 3 gets a template, so the list of families must
    // survive on its own and not be derived from the templates.
    platform::clockface::ComplicationSampleData data({3, 4});
    data.setTemplate(sample, 3);
    auto archivedData = YTKDArchiveDataForSampleData(data);
    ASSERT_TRUE(archivedData);
    auto back = YTKDSampleDataFromArchive(archivedData);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->supportedFamilies(), (std::vector<std::int64_t>{3, 4}));
    ASSERT_TRUE(back->templateForFamily(3));
    EXPECT_EQ(*back->templateForFamily(3), sample);

    // Opened after the round trips, so the messages found below come from the refusals.
    common::log::Capture capture;
    // Sample data is no template, and a string is neither.
    EXPECT_FALSE(YTKDSampleTemplateFromArchive(archivedData));
    EXPECT_TRUE(capture.contains({.text = "Unable to convert payload data to DUVComplicationTemplate", .level = common::log::Level::Error}));
    // A sound keyed archive of a foreign class: the property list reads, and the refusal has to
    // come from the class check.
    auto foreign = common::archive::archive(common::archive::ArchivedString("x"));
    auto foreignBytes = common::plist::writeBinary(*foreign);
    EXPECT_FALSE(YTKDSampleDataFromArchive(*foreignBytes));
    EXPECT_TRUE(capture.contains({.text = "Unable to convert payload data to YTKComplicationSampleData", .level = common::log::Level::Error}));
    // These bytes are no property list, so this one fails a step earlier, before any class is
    // looked at.
    EXPECT_FALSE(YTKDSampleDataFromArchive(bytesOf("nope")));
    EXPECT_FALSE(YTKDSampleTemplateFromArchive(std::nullopt));
}

}  // namespace
}  // namespace tiklotimekitd::testing
