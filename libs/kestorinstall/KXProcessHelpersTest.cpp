/*
 * Exercises the process helpers against real files under the test's device root and against the
 * monitor state of the test process itself. Expected digests come from the `sha256sum` tool, so
 * the hashing is compared with a separate implementation. Log capture tells a harmless missing
 * Info.plist from a logged error. The assertion count belongs to the process, so the last test has
 * to bring it back to zero.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "libs/kestorinstall/KXTestSupport.h"
#include "platform/cpumonitor/CpuUsageMonitor.h"

namespace kestor {
namespace {

using common::Value;

class KXProcessHelpersTest : public testing::InstallationLibraryTest {
protected:
    // Goes through the XML writer, so the loaders parse a genuine property list. The written bytes
    // are dereferenced unchecked: pass only values that a property list can hold.
    static void writePlist(const std::string& path, const Value& value) {
        auto bytes = common::plist::writeXml(value);
        writeFile(path, std::string(bytes->begin(), bytes->end()));
    }
    // The digest `sha256sum` gives of a host file.
    static std::string sha256sum(const std::filesystem::path& host) {
        // Room for just the 64 digits; the file name that the tool prints after them is not read.
        std::string out(64, '\0');
        FILE* pipe = ::popen(("sha256sum '" + host.string() + "'").c_str(), "r");
        if (!pipe) return {};
        const std::size_t n = std::fread(out.data(), 1, out.size(), pipe);
        ::pclose(pipe);
        // If the tool prints less, the string shrinks to what was read, which callers can notice
        // by its length.
        out.resize(n);
        return out;
    }
};

TEST_F(KXProcessHelpersTest, FilteredPropertyListsKeepOnlyTheAskedKeysAndRefuseOtherTopLevels) {
    writePlist("/private/var/p.plist", Value(common::Dictionary{{"A", Value(1)}, {"B", Value("two")}, {"C", Value(true)}}));
    // "Missing" is asked for but not in the file, so two entries come back from three requested
    // keys, and "B" is dropped as not requested.
    auto some = KXLoadFilteredPlist("/private/var/p.plist", std::set<std::string>{"A", "C", "Missing"});
    ASSERT_TRUE(some) << some.error().description();
    EXPECT_EQ(some->size(), 2u);
    EXPECT_EQ(some->at("A").asInt64(), 1);
    EXPECT_EQ(KXLoadFilteredPlist("/private/var/p.plist", std::nullopt)->size(), 3u);

    writePlist("/private/var/array.plist", Value(common::Array{Value(1)}));
    writeFile("/private/var/garbage.plist", "<<<not a list");
    struct Case {
        const char* path;
        const char* description;
    } cases[] = {{"/private/var/array.plist", "Object returned from _CFPropertyListCreateFiltered was not a dictionary, was type NSArray"},
                 {"/private/var/garbage.plist", "Failed to decode plist from /private/var/garbage.plist"},
                 {"/private/var/none.plist", "Failed to read plist from /private/var/none.plist"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each bad file is tried with and without keys, because the refusal must come before any
        // filtering and read the same both ways.
        for (const auto& keys : {std::optional<std::set<std::string>>(), std::optional<std::set<std::string>>({"A"})}) {
            auto refused = KXLoadFilteredPlist(c.path, keys);
            ASSERT_FALSE(refused);
            EXPECT_TRUE(KXIsInstallerError(refused.error(), 4));
            EXPECT_EQ(refused.error().localizedDescription(), c.description);
        }
    }
}

TEST_F(KXProcessHelpersTest, InfoPlistsComeWithoutTheLoadersOwnKeyAndAMissingOneIsOnlyADebugLine) {
    writePlist("/Applications/Clock.app/Info.plist",
               Value(common::Dictionary{{"CFBundleIdentifier", Value("com.tamsor.clock")}, {"CFBundleVersion", Value("3")}}));
    auto whole = KXLoadInfoPlist("/Applications/Clock.app", std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole->at("CFBundleIdentifier").string(), "com.tamsor.clock");
    // The loader's own URL key must be gone from the unfiltered dictionary.
    EXPECT_EQ(whole->count("CFBundleInfoPlistURL"), 0u);
    auto filtered = KXLoadInfoPlist("/Applications/Clock.app", std::set<std::string>{"CFBundleVersion"});
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->size(), 1u);

    // Started after the successful loads, so the lines counted below come from the empty bundle
    // alone. Its directory does exist; only the Info.plist is absent.
    common::log::Capture capture;
    std::filesystem::create_directories(host("/Applications/Empty.app"));
    EXPECT_FALSE(KXLoadInfoPlist("/Applications/Empty.app", std::nullopt));
    EXPECT_TRUE(capture.contains({.text = "Missing Info.plist at /Applications/Empty.app", .level = common::log::Level::Debug}))
        << capture.dump();
    EXPECT_EQ(capture.count({.level = common::log::Level::Error}), 0u);
}

TEST_F(KXProcessHelpersTest, DigestsMatchSha256sumWholeAndStreamed) {
    writeFile("/private/var/tmp/empty", "");
    // The well-known SHA-256 of zero bytes. Size 0 is under the limit, so this takes the
    // whole-read path.
    EXPECT_EQ(KXCreateSHA256Digest("/private/var/tmp/empty").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto missing = KXCreateSHA256Digest("/private/var/none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(KXIsInstallerError(missing.error(), 4));
    ASSERT_TRUE(missing.error().underlying());
    // The POSIX cause, 2 for no such file, must survive as the underlying error of the installer's
    // error 4.
    EXPECT_TRUE(KXIsPosixError(*missing.error().underlying(), 2));

    // 300 MB, above the whole-read limit: streamed in 64 KiB chunks. Data at both ends and
    // across a chunk border; the rest a hole.
    const auto big = host("/private/var/big");
    {
        std::ofstream out(big, std::ios::binary);
        out << "head of the file";
        // Offset 458,747, five bytes before the border at 7 * 65,536 = 458,752. Of the 21
        // characters, 5 fall in one chunk and 16 in the next, so a chunk lost or hashed out of
        // order changes the digest.
        out.seekp(65536 * 7 - 5);
        out << "across a chunk border";
    }
    // Growing the file adds zeros without writing them, and takes it past 268,435,455 bytes, which
    // is what selects the streaming path.
    std::filesystem::resize_file(big, 300'000'000);
    {
        // Opened for reading as well as writing, since an output-only stream would truncate the
        // file. The four bytes land in the final, partial chunk.
        std::fstream out(big, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(300'000'000 - 4);
        out << "tail";
    }
    const std::string expected = sha256sum(big);
    // Stops here if the tool did not run, so that an empty expectation is not mistaken for a wrong
    // digest.
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(KXCreateSHA256Digest("/private/var/big").value(), expected);
    writeFile("/private/var/small", "head of the file");
    EXPECT_EQ(KXCreateSHA256Digest("/private/var/small").value(), sha256sum(host("/private/var/small")));
    std::filesystem::remove(big);
}

TEST_F(KXProcessHelpersTest, NestedResourceAssertionsSwitchTheMonitorOffUntilTheLastClear) {
    // Reads the limit of this very process: no value stands for the default state, {0, 0} for the
    // monitor switched off.
    const auto monitor = [] { return platform::cpumonitor::cpuUsageMonitorOf(::getpid()).value(); };
    ASSERT_EQ(monitor(), std::nullopt);
    KXAssertHighResourceUsage();
    KXAssertHighResourceUsage();
    EXPECT_EQ(monitor(), (platform::cpumonitor::CpuUsageLimit{0, 0}));
    KXClearResourceAssertion();
    // One of two assertions is still held, so the first clear must not restore anything.
    EXPECT_EQ(monitor(), (platform::cpumonitor::CpuUsageLimit{0, 0}));
    KXClearResourceAssertion();
    EXPECT_EQ(monitor(), std::nullopt);
    EXPECT_EQ(KXResourceAssertionCountForTesting(), 0);
}

}  // namespace
}  // namespace kestor
