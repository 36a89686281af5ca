#include "daemons/tiklotimekitd/YTKDZIPArchivist.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"

namespace tiklotimekitd::testing {
namespace {

struct Entry {
    std::string name;
    mode_t type = AE_IFREG;
    std::string contents;
    std::string link;  // symlink target
};

la_ssize_t append(archive*, void* client, const void* buffer, size_t length) {
    auto* out = static_cast<common::Bytes*>(client);
    out->insert(out->end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + length);
    return static_cast<la_ssize_t>(length);
}

// A PKZip archive of exactly these entries, whatever they are.
common::Bytes zipOf(const std::vector<Entry>& entries) {
    common::Bytes out;
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_open(zip, &out, nullptr, append, nullptr);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.contents.size()));
        archive_write_header(zip, entry);
        if (!e.contents.empty()) archive_write_data(zip, e.contents.data(), e.contents.size());
        archive_entry_free(entry);
    }
    archive_write_close(zip);
    archive_write_free(zip);
    return out;
}

class ZIPArchivistTest : public TimeKitFixture {
protected:
    // Unpacks into a fresh folder; whether it succeeded.
    bool unzip(common::Bytes data, const std::string& folder = "/private/var/mobile/tmp/unpacked") {
        std::filesystem::create_directories(common::fs::hostPath(folder));
        platform::testkit::Future<bool> done;
        archivist_.unzipStream(std::move(data), folder, [done](bool ok) { done.set(ok); });
        auto ok = done.get();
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
    EXPECT_FALSE(std::filesystem::is_symlink(unpacked("Resources")));
}

TEST_F(ZIPArchivistTest, UnpackingRefusesWhatCouldLeaveTheFolderOrIsNoPlainFile) {
    writeText(common::fs::hostPath("/private/var/mobile/tmp/outside"), "keep");
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"an absolute name", {{"/private/var/mobile/tmp/outside", AE_IFREG, "evil", ""}}},
        {"a climbing name", {{"a/../../outside", AE_IFREG, "evil", ""}}},
        {"a symbolic link", {{"Resources", AE_IFLNK, "", "/private/var/root"}}},
        {"not an archive", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        common::Bytes data = c.entries.empty() ? common::Bytes{'n', 'o', 'p', 'e'} : zipOf(c.entries);
        EXPECT_FALSE(unzip(data));
    }
    EXPECT_EQ(readText(common::fs::hostPath("/private/var/mobile/tmp/outside")), "keep");
    EXPECT_FALSE(std::filesystem::exists(unpacked("Resources")));
}

TEST_F(ZIPArchivistTest, UnpackingStopsAtTheConfiguredLimits) {
    auto domain = common::prefs::Preferences::forDomain(platform::clockface::kDaemonPreferencesDomain);
    ASSERT_TRUE(domain->setValue("ArchiveMaximumEntries", 2));
    ASSERT_TRUE(domain->setValue("ArchiveMaximumBytes", 10));
    EXPECT_TRUE(unzip(zipOf({{"a", AE_IFREG, "12345", ""}, {"b", AE_IFREG, "12345", ""}})));
    EXPECT_FALSE(unzip(zipOf({{"a", AE_IFREG, "1", ""}, {"b", AE_IFREG, "2", ""}, {"c", AE_IFREG, "3", ""}}), "/private/var/mobile/tmp/many"));
    EXPECT_FALSE(unzip(zipOf({{"big", AE_IFREG, std::string(11, 'x'), ""}}), "/private/var/mobile/tmp/big"));
}

}  // namespace
}  // namespace tiklotimekitd::testing
