/*
 * Packs a folder and unpacks it again, then feeds the unpacker archives it must refuse. The
 * fixture's unzip creates the target folder, since unzipStream needs one that exists, and blocks
 * on a future the completion fills, so each test sees a plain bool. Apart from the round trip,
 * archives come from buildZip, which can hold entries such as a device node. The checks then look
 * at the files through their host paths.
 */
#include "daemons/tiklotimekitd/YTKDZIPArchivist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace tiklotimekitd::testing {
namespace {

using platform::zipextract::testing::buildZip;
using platform::zipextract::testing::ZipItem;

common::Bytes bytesOf(const std::string& text) { return common::Bytes(text.begin(), text.end()); }

class ZIPArchivistTest : public TimeKitFixture {
protected:
    // Unpacks into a fresh folder; whether it succeeded.
    bool unzip(common::Bytes data, const std::string& folder = "/private/var/mobile/tmp/unpacked") {
        std::filesystem::create_directories(common::fs::hostPath(folder));
        platform::testkit::Future<bool> done;
        archivist_.unzipStream(std::move(data), folder, [done](bool ok) { done.set(ok); });
        auto ok = done.get();
        // An empty result from the future counts as a failure too, so the EXPECT_FALSE cases can't
        // tell a refusal from a completion that never came.
        return ok && *ok;
    }
    std::filesystem::path unpacked(const std::string& name) { return common::fs::hostPath("/private/var/mobile/tmp/unpacked/" + name); }

    YTKDZIPArchivist archivist_;
};

TEST_F(ZIPArchivistTest, AFolderRoundTripsFollowingItsResourcesLink) {
    writeText(common::fs::hostPath("/private/var/mobile/tmp/face/face.json"), "{}");
    writeText(common::fs::hostPath("/private/var/mobile/tmp/res/photo.jpg"), "jpeg");
    // Links the daemon writes hold device paths.
    std::filesystem::create_directory_symlink("/private/var/mobile/tmp/res", common::fs::hostPath("/private/var/mobile/tmp/face/Resources"));
    auto zipped = archivist_.zippedDataForPath("/private/var/mobile/tmp/face");
    ASSERT_TRUE(zipped);
    ASSERT_TRUE(unzip(*zipped));
    EXPECT_EQ(readText(unpacked("face.json")), "{}");
    EXPECT_EQ(readText(unpacked("Resources/photo.jpg")), "jpeg");
    // The link was packed as the folder it points at, so what comes out is a real folder holding
    // photo.jpg.
    EXPECT_FALSE(std::filesystem::is_symlink(unpacked("Resources")));
}

TEST_F(ZIPArchivistTest, UnpackingRefusesWhatCouldLeaveTheFolderOrIsNoPlainFile) {
    writeText(common::fs::hostPath("/private/var/mobile/tmp/outside"), "keep");
    struct Case {
        const char* what;
        std::vector<ZipItem> entries;
    };
    // The climbing name resolves from the target folder: "a/.." is "unpacked" again, the next ".."
    // is "tmp", so "a/../../outside" names the very file written above, as the absolute name does.
    // The link to "photo" stays inside the folder and must still fail, because links are refused
    // whatever they point at.
    const Case cases[] = {
        {"an absolute name", {ZipItem::file("/private/var/mobile/tmp/outside", bytesOf("evil"))}},
        {"a climbing name", {ZipItem::file("a/../../outside", bytesOf("evil"))}},
        {"a symbolic link", {ZipItem::link("Resources", "/private/var/root")}},
        {"a link that stays inside", {ZipItem::file("photo", bytesOf("x")), ZipItem::link("Resources", "photo")}},
        {"a device", {ZipItem::file("tty", {}).withMode(S_IFCHR | 0644)}},
        {"not an archive", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty entry list stands for bytes that are no zip at all, not for a zip without
        // entries.
        common::Bytes data = c.entries.empty() ? bytesOf("nope") : buildZip(c.entries);
        EXPECT_FALSE(unzip(data));
    }
    EXPECT_EQ(readText(common::fs::hostPath("/private/var/mobile/tmp/outside")), "keep");
    EXPECT_FALSE(std::filesystem::exists(unpacked("Resources")));
}

TEST_F(ZIPArchivistTest, UnpackingStopsAtTheConfiguredLimits) {
    auto domain = common::prefs::Preferences::forDomain(platform::clockface::kDaemonPreferencesDomain);
    ASSERT_TRUE(domain->setValue("ArchiveMaximumEntries", 2));
    ASSERT_TRUE(domain->setValue("ArchiveMaximumBytes", 10));
    // Both limits are inclusive: two entries of 5 bytes make exactly 2 entries and 10 bytes, and
    // pass. Of the next two archives each breaks one limit only: three entries with 3 bytes in
    // all, then one entry of 11 bytes.
    EXPECT_TRUE(unzip(buildZip({ZipItem::file("a", bytesOf("12345")), ZipItem::file("b", bytesOf("12345"))})));
    EXPECT_FALSE(unzip(buildZip({ZipItem::file("a", bytesOf("1")), ZipItem::file("b", bytesOf("2")), ZipItem::file("c", bytesOf("3"))}),
                       "/private/var/mobile/tmp/many"));
    EXPECT_FALSE(unzip(buildZip({ZipItem::zeros("big", 11)}), "/private/var/mobile/tmp/big"));
}

}  // namespace
}  // namespace tiklotimekitd::testing
