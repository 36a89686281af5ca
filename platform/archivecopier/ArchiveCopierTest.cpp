// The archive copier: what a zip archive extracts to, and how hostile archives are stopped.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/archivecopier/ArchiveCopier.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace platform::archivecopier {
namespace {

namespace stdfs = std::filesystem;
using zipextract::testing::ZipItem;

// Collects what one copy told its handlers. It travels as the copier's user data, because the
// handlers are plain function pointers and cannot capture it.
struct Reports {
    std::vector<std::pair<std::string, int>> fileErrors;
    std::vector<std::string> fatalErrors;
    std::vector<std::pair<std::string, int>> fatalFileErrors;
    int opens = 0;
};

Reports* reportsOf(QRKCopier* copier) { return static_cast<Reports*>(QRKCopierUserData(copier)); }

class ArchiveCopierTest : public device::testing::InProcessDeviceTest {
protected:
    // The forced free space is process-wide and would carry over into later tests if it were not
    // cleared here.
    void TearDown() override {
        QRKSetFreeSpaceForTesting(std::nullopt);
        device::testing::InProcessDeviceTest::TearDown();
    }

    // Copies `archive` (written to /tmp/in.zip) to /tmp/out; the copy's result.
    int copy(const common::Bytes& archive, Reports& reports, const char* source = "/tmp/in.zip") {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the copier opens it.
        std::ofstream(host("/tmp/in.zip"), std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                                                   static_cast<std::streamsize>(archive.size()));
        QrkSys* sys = QrkSys_init();
        // The lambda must capture nothing to convert to a function pointer, so it counts through a
        // static.
        QrkSys_set_open(sys, [](int directory, const char* name, int flags, mode_t mode) {
            ++ArchiveCopierTest::gOpens();
            return QrkSys_default_open(directory, name, flags, mode);
        });
        QRKCopier* copier = QRKCopierNewWithSys(sys);
        QRKCopierSetUserData(copier, &reports);
        // Answering stop at the first file error means a copy made here reports at most one, which
        // the tests below count on.
        QRKCopierSetFileErrorHandler(copier, [](QRKCopier* c, const char* path, int error) {
            reportsOf(c)->fileErrors.emplace_back(path, error);
            return kQRKFileErrorStop;
        });
        QRKCopierSetFatalErrorHandler(copier, [](QRKCopier* c, const char* message) { reportsOf(c)->fatalErrors.emplace_back(message); });
        QRKCopierSetFatalFileErrorHandler(copier, [](QRKCopier* c, const char* path, int error) {
            reportsOf(c)->fatalFileErrors.emplace_back(path, error);
        });
        // The counter is shared by all copies in the process, so each one starts it from zero.
        gOpens() = 0;
        const int result = QRKCopierCopyWithOptions(copier, source, "/tmp/out",
                                                    {{"extractPKZip", common::Value(true)},
                                                     {"copyExtendedAttributes", common::Value(true)},
                                                     {"copyResources", common::Value(true)}});
        reports.opens = gOpens();
        QRKCopierFree(copier);
        QrkSys_free(sys);
        return result;
    }
public:
    static int& gOpens() {
        static int opens = 0;
        return opens;
    }
};

// The archive has no folder entry for Payload/A.app, so this also covers parents that are made on
// demand.
TEST_F(ArchiveCopierTest, AnAppArchiveExtractsWithoutSetIdBitsThroughTheInstalledOpen) {
    Reports reports;
    const int result = copy(zipextract::testing::buildZip({
                                ZipItem::folder("Payload/"),
                                ZipItem::file("Payload/A.app/A", common::Bytes{'x'}).withMode(S_IFREG | 04755),
                                ZipItem::file("Payload/A.app/Info.plist", common::Bytes{'i'}),
                                ZipItem::link("Payload/A.app/current", "A"),
                                ZipItem::zeros("Payload/A.app/empty", 0),
                            }),
                            reports);
    ASSERT_EQ(result, 0) << (reports.fileErrors.empty() ? "" : reports.fileErrors[0].first);
    EXPECT_EQ(lstatOf("/tmp/out/Payload/A.app/A").st_mode & 07777, 0755u);
    EXPECT_EQ(stdfs::read_symlink(host("/tmp/out/Payload/A.app/current")), "A");
    EXPECT_EQ(stdfs::file_size(host("/tmp/out/Payload/A.app/empty")), 0u);
    // A, Info.plist and empty are the regular files; the folder and the link are made without the
    // installed open.
    EXPECT_EQ(reports.opens, 3);
}

// Error 1 is permission denied, for refused names and types. Error 20 is not a directory: in the
// link cases the link itself is made, and the file after it fails when the walk to its parent
// meets that link.
TEST_F(ArchiveCopierTest, HostileEntriesAreFileErrorsAndNothingIsWrittenOutside) {
    struct Case {
        const char* name;
        std::vector<ZipItem> entries;
        int error;
    } cases[] = {
        {"dot-dot", {ZipItem::file("../x", common::Bytes{'x'})}, 1},
        {"absolute", {ZipItem::file("/tmp/x", common::Bytes{'x'})}, 1},
        {"through a link", {ZipItem::link("l", "/tmp"), ZipItem::file("l/x", common::Bytes{'x'})}, 20},
        {"through a relative link", {ZipItem::link("l", ".."), ZipItem::file("l/x", common::Bytes{'x'})}, 20},
        {"a device", {ZipItem::file("dev", {}).withMode(S_IFCHR | 0644)}, 1},
    };
    for (const Case& c : cases) {
        // The cases share one destination, and both link cases use the name l. A link left from
        // the first would make the second fail with a different error.
        stdfs::remove_all(host("/tmp/out"));
        stdfs::remove(host("/tmp/x"));
        Reports reports;
        EXPECT_NE(copy(zipextract::testing::buildZip(c.entries), reports), 0) << c.name;
        ASSERT_EQ(reports.fileErrors.size(), 1u) << c.name;
        EXPECT_EQ(reports.fileErrors[0].second, c.error) << c.name;
        EXPECT_FALSE(stdfs::exists(host("/tmp/x"))) << c.name;
        EXPECT_FALSE(stdfs::exists(host("/x"))) << c.name;
    }
}

TEST_F(ArchiveCopierTest, AnArchiveThatWouldFillTheDeviceStopsWithNoSpace) {
    // This leaves 4 MiB to write. The file small takes 1 MiB, so bomb can get at most 3 MiB onto
    // the disk before the copy stops.
    QRKSetFreeSpaceForTesting(kQRKFreeSpaceReserve + 4 * 1024 * 1024);
    Reports reports;
    EXPECT_NE(copy(zipextract::testing::buildZip({ZipItem::zeros("small", 1024 * 1024), ZipItem::zeros("bomb", 64 * 1024 * 1024)}),
                   reports),
              0);
    ASSERT_EQ(reports.fileErrors.size(), 1u);
    EXPECT_EQ(reports.fileErrors[0].second, 28);
    EXPECT_NE(reports.fileErrors[0].first.find("bomb"), std::string::npos);
    EXPECT_LE(stdfs::file_size(host("/tmp/out/bomb")), 4u * 1024 * 1024);
}

TEST_F(ArchiveCopierTest, UnreadableArchivesAreFatal) {
    Reports corrupt;
    // The file opens but holds no zip archive, so the failure goes to the fatal handler and not to
    // the one for files.
    EXPECT_NE(copy(common::Bytes(4096, 'q'), corrupt), 0);
    EXPECT_EQ(corrupt.fatalErrors.size(), 1u);
    Reports missing;
    // The empty archive is still written to /tmp/in.zip, but the copy is pointed at a path that
    // does not exist, hence error 2, no such file.
    EXPECT_NE(copy({}, missing, "/tmp/none.zip"), 0);
    ASSERT_EQ(missing.fatalFileErrors.size(), 1u);
    EXPECT_EQ(missing.fatalFileErrors[0].second, 2);
}

}  // namespace
}  // namespace platform::archivecopier
