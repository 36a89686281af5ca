// Zip extraction for installs: what the client's error says when the copier stops.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "daemons/kestord/KXQRKWrapper.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXTestSupport.h"
#include "platform/archivecopier/ArchiveCopier.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace kestor {
namespace {

using platform::zipextract::testing::ZipItem;

// Clears the free-space override before the base fixture is torn down, so a small limit set by one
// test does not starve the next.
class KXQRKWrapperTest : public testing::InstallationLibraryTest {
protected:
    void TearDown() override {
        platform::archivecopier::QRKSetFreeSpaceForTesting(std::nullopt);
        testing::InstallationLibraryTest::TearDown();
    }
    // The archive is written through its host path but extracted by its device path. The stream is
    // a temporary, so it is flushed and closed at the end of its statement, before the extractor
    // opens the file.
    static std::optional<common::Error> extract(const common::Bytes& archive, bool expectSuccess) {
        std::ofstream(host("/tmp/in.zip"), std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                                                   static_cast<std::streamsize>(archive.size()));
        std::optional<common::Error> error;
        EXPECT_EQ(KXQRKWrapper::extractZipArchiveAtURL("/tmp/in.zip", "/tmp/extracted", &error), expectSuccess);
        return error;
    }
};

TEST_F(KXQRKWrapperTest, EveryCopierFailureIsCodeFiveWithTheLastFileError) {
    // A sound archive goes first: it must leave the error empty and the file in place, which shows
    // that the failures below come from their inputs.
    EXPECT_FALSE(extract(platform::zipextract::testing::buildZip({ZipItem::file("Payload/A.app/A", common::Bytes{'x'})}), true));
    EXPECT_TRUE(std::filesystem::exists(host("/tmp/extracted/Payload/A.app/A")));

    struct Case {
        const char* name;
        common::Bytes archive;
        std::uint64_t freeSpace;
        std::int64_t posix;
    } cases[] = {
        {"zip bomb", platform::zipextract::testing::buildZip({ZipItem::zeros("big", 8 * 1024 * 1024)}),
         platform::archivecopier::kQRKFreeSpaceReserve + 1024 * 1024, 28},
        {"escaping entry", platform::zipextract::testing::buildZip({ZipItem::file("../x", common::Bytes{'x'})}), ~0ull, 1},
        {"not an archive", common::Bytes(512, 'z'), ~0ull, 0},
    };
    // The old output is removed each time so that no case sees another's files. A freeSpace of
    // ~0ull means no override; the zip bomb instead gets 1 MiB above the reserve for 8 MiB of
    // zeros and must end in POSIX 28, out of space.
    for (const Case& c : cases) {
        std::filesystem::remove_all(host("/tmp/extracted"));
        platform::archivecopier::QRKSetFreeSpaceForTesting(c.freeSpace == ~0ull ? std::nullopt : std::optional(c.freeSpace));
        auto error = extract(c.archive, false);
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(KXIsInstallerError(*error, 5)) << c.name;
        EXPECT_EQ(error->localizedDescription(), "Could not extract archive") << c.name;
        EXPECT_EQ(error->details().at("LegacyErrorString").stringOr(""), "PackageExtractionFailed") << c.name;
        auto underlying = error->underlying();
        ASSERT_TRUE(underlying) << c.name;
        EXPECT_EQ(underlying->domain(), "POSIXErrorDomain") << c.name;
        EXPECT_EQ(underlying->code(), c.posix) << c.name;
        // From /tmp/extracted the entry "../x" would land at /tmp/x, outside the destination.
        EXPECT_FALSE(std::filesystem::exists(host("/tmp/x"))) << c.name;
    }
}

}  // namespace
}  // namespace kestor
