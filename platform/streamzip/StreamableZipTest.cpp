// The streamable zip: what libarchive reads back from the bytes the callback took, links kept
// as links, stored bloated files, and an output that refuses.
#include "platform/streamzip/StreamableZip.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <map>
#include <random>

#include <gmock/gmock.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::streamzip {
namespace {

// What an archive holds, by entry name: file contents in one map and link targets in the other.
// Directories are left out.
struct ReadBack {
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> links;
};

ReadBack readBack(const std::vector<std::uint8_t>& zip) {
    ReadBack back;
    archive* a = archive_read_new();
    archive_read_support_format_zip_seekable(a);  // links are known from the central directory
    EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    // Stops at the end or at an error alike, so a damaged archive shows up as missing entries in
    // the tests' comparisons.
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        // Copied because the entry belongs to the reader, which reuses it for the next header.
        const std::string name = archive_entry_pathname(entry);
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            back.links[name] = archive_entry_symlink(entry);
            continue;
        }
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        std::string content;
        char buffer[4096];
        // Collects the content in pieces of up to 4096 bytes, so a 5000-byte file needs more than
        // one read. Zero ends the file; a negative result also stops, leaving the content short.
        for (la_ssize_t got; (got = archive_read_data(a, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(got));
        back.files[name] = content;
    }
    archive_read_free(a);
    return back;
}

// Gives each test its own folder to fill and archive, with helpers that write a file into it and
// gather the archive's bytes in memory.
class StreamableZipTest : public ::testing::Test {
protected:
    void write(const std::string& relative, const std::string& content) {
        // Creates missing parents, so a test can write "diagnostics/report.tar.gz" directly.
        std::filesystem::create_directories((folder_ / relative).parent_path());
        std::ofstream(folder_ / relative, std::ios::binary) << content;
    }
    common::Result<void> zip(std::vector<std::uint8_t>& out, const common::Dictionary& options = {}) {
        return FVArchiverCreateStreamableZip(folder_, [&](std::span<const std::uint8_t> bytes) {
            // The callback may be called many times, so each block is appended and none is
            // refused.
            out.insert(out.end(), bytes.begin(), bytes.end());
            return true;
        }, options);
    }
    common::testing::TempDeviceRoot dir_{false};
    // Declared after dir_ because its initializer uses dir_'s path.
    std::filesystem::path folder_ = dir_.path() / "logs";
};

TEST_F(StreamableZipTest, TheArchiveHoldsEveryFileAndLinksAsLinks) {
    write("registry.state", "<plist/>");
    write("diagnostics/report.tar.gz", std::string(5000, 'z'));
    // An empty file gives the compressibility test no sample and must still appear in the archive.
    write("build.txt", "");
    std::filesystem::create_directory_symlink("/etc", folder_ / "etc-link");
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(zip(out, {{kFVArchiverOptionUncompressBloatedFiles, 1}}));
    // Guards the two reads below, which would run past the end of an empty result.
    ASSERT_GT(out.size(), 4u);
    EXPECT_EQ(out[0], 'P');
    EXPECT_EQ(out[1], 'K');
    const ReadBack back = readBack(out);
    std::vector<std::string> names;
    for (const auto& [name, content] : back.files) names.push_back(name);
    // Links are written as "name -> target", so one list checks files and links together and any
    // extra entry fails the match.
    for (const auto& [name, target] : back.links) names.push_back(name + " -> " + target);
    ASSERT_THAT(names, ::testing::UnorderedElementsAre("registry.state", "diagnostics/report.tar.gz", "build.txt", "etc-link -> /etc"));
    EXPECT_EQ(back.files.at("registry.state"), "<plist/>");
    EXPECT_EQ(back.files.at("diagnostics/report.tar.gz"), std::string(5000, 'z'));
    EXPECT_EQ(back.files.at("build.txt"), "");
    EXPECT_EQ(back.links.at("etc-link"), "/etc");
    EXPECT_EQ(back.files.count("etc-link/passwd"), 0u);  // the link was not followed
}

TEST_F(StreamableZipTest, AFileDeflateWouldEnlargeIsStoredWhenAsked) {
    // A fixed seed gives the same noise in every run. Random bytes do not compress, and 200000 of
    // them exceed the 64 KiB sample, so the file is longer than what the choice is based on.
    std::mt19937 random(7);
    std::string noise(200000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    write("noise.bin", noise);
    std::vector<std::uint8_t> stored, deflated;
    ASSERT_TRUE(zip(stored, {{kFVArchiverOptionUncompressBloatedFiles, 1}}));
    ASSERT_TRUE(zip(deflated));
    // Deflate adds its own overhead to noise, so the archive made without the option must be the
    // larger one.
    EXPECT_LT(stored.size(), deflated.size());
    EXPECT_EQ(readBack(stored).files.at("noise.bin"), noise);
}

TEST_F(StreamableZipTest, AnOutputThatRefusesOrAMissingFolderOrNoCentralDirectoryFails) {
    write("a.txt", std::string(100000, 'a'));
    std::size_t calls = 0;
    // The first call is accepted (1 < 2) and the second refused (2 < 2 is false), so the refusal
    // comes after some bytes were already taken.
    auto refused = FVArchiverCreateStreamableZip(folder_, [&](std::span<const std::uint8_t>) { return ++calls < 2; }, {});
    EXPECT_FALSE(refused);
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(FVArchiverCreateStreamableZip(dir_.path() / "missing", [&](std::span<const std::uint8_t>) { return true; }, {}));
    EXPECT_FALSE(zip(out, {{kFVArchiverOptionNoCentralDirectory, 1}}));
}

}  // namespace
}  // namespace platform::streamzip
