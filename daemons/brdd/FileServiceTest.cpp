// brdd as a host meets it: started through brockeld's StartService for a paired host, with the
// host's file client, on the device's Media folder.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/ipc/Connection.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/HostFileClient.h"
#include "tests/peers/host/HostServices.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace brdd {
namespace {

namespace stdfs = std::filesystem;
using peers::host::HostFileClient;
using peers::host::HostLinkConnection;

constexpr const char* kService = "com.tamsor.brd";

std::string contentsOf(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const stdfs::path& path, std::string_view text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The service runs as mobile (501), the owner of its Media folder on a device.
void giveToMobile(const stdfs::path& tree) {
    ASSERT_EQ(::lchown(tree.c_str(), 501, 501), 0);
    for (const auto& entry : stdfs::recursive_directory_iterator(tree)) ASSERT_EQ(::lchown(entry.path().c_str(), 501, 501), 0);
}

std::string refusalOf(const common::Error& error) { return peers::host::deviceErrorOf(error).value_or("(" + error.description() + ")"); }

class FileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
        media_ = device_.host("/private/var/mobile/Media");
    }
    HostLinkConnection start() {
        auto host = device_.startService(kService);
        EXPECT_TRUE(host) << host.error().description();
        return std::move(*host);
    }

    peers::host::testing::HostLinkDevice device_{{.components = {"brdd"}}};
    stdfs::path media_;
};

TEST_F(FileServiceTest, ServesTheMediaFolder) {
    writeFile(media_ / "Photos/one.txt", "first photo");
    giveToMobile(media_);
    HostLinkConnection link = start();
    HostFileClient files(link);

    auto names = files.list("/Photos");
    ASSERT_TRUE(names) << names.error().description();
    EXPECT_EQ(*names, std::vector<std::string>{"one.txt"});
    auto status = files.stat("Photos/one.txt");
    ASSERT_TRUE(status) << status.error().description();
    EXPECT_EQ(status->type, "File");
    EXPECT_EQ(status->size, 11u);
    auto folder = files.stat("/");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, "Directory");
    auto bytes = files.download("Photos/one.txt");
    ASSERT_TRUE(bytes) << bytes.error().description();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "first photo");

    // Larger than one chunk, so it travels in several.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(files.makeDirectory("Uploads/new"));
    ASSERT_TRUE(files.upload("Uploads/new/big.bin", std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size())));
    EXPECT_EQ(contentsOf(media_ / "Uploads/new/big.bin"), big);
    auto back = files.download("Uploads/new/big.bin");
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::string(back->begin(), back->end()) == big);

    ASSERT_TRUE(files.rename("Uploads/new/big.bin", "Uploads/renamed.bin"));
    EXPECT_TRUE(stdfs::exists(media_ / "Uploads/renamed.bin"));
    ASSERT_TRUE(files.remove("Uploads"));
    EXPECT_FALSE(stdfs::exists(media_ / "Uploads"));

    struct Case {
        const char* what;
        common::Result<void> outcome;
        const char* refusal;
    } refused[] = {
        {"download of a missing file", files.download("nothing").transform([](auto&&) {}), "NotFound"},
        {"listing of a file", files.list("Photos/one.txt").transform([](auto&&) {}), "NotADirectory"},
        {"download of a folder", files.download("Photos").transform([](auto&&) {}), "IsADirectory"},
        {"removal of the root", files.remove("/"), "InvalidPath"},
        {"unknown operation", files.request(peers::host::testing::dict({{"Operation", "Chmod"}})).transform([](auto&&) {}), "InvalidRequest"},
    };
    for (auto& c : refused) {
        ASSERT_FALSE(c.outcome) << c.what;
        EXPECT_EQ(refusalOf(c.outcome.error()), c.refusal) << c.what;
    }
    EXPECT_TRUE(files.list("").has_value()) << "the connection goes on after refusals";
}

// No path leaves the root: parent references above it and links that lead out of it fail, and
// nothing outside is read, written or removed.
TEST_F(FileServiceTest, PathsNeverLeaveTheRoot) {
    writeFile(device_.host("/private/var/mobile/secret.txt"), "not for hosts");
    stdfs::create_directories(media_);
    stdfs::create_symlink("/private/var/mobile", media_ / "absolute-link");
    stdfs::create_symlink("../..", media_ / "relative-link");
    writeFile(media_ / "inside.txt", "shared");
    stdfs::create_symlink("inside.txt", media_ / "inner-link");
    stdfs::create_directories(media_ / "folder");
    giveToMobile(media_);
    HostLinkConnection link = start();
    HostFileClient files(link);

    const char* escapes[] = {"../secret.txt", "/../secret.txt", "folder/../../secret.txt", "absolute-link/secret.txt",
                             "relative-link/mobile/secret.txt", "relative-link"};
    for (const char* path : escapes) {
        auto read = files.download(path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(refusalOf(read.error()), "InvalidPath") << path;
    }
    for (const char* path : {"../planted.txt", "folder/../../planted.txt", "absolute-link/planted.txt", "relative-link/mobile/planted.txt"}) {
        auto wrote = files.upload(path, std::span<const std::uint8_t>());
        ASSERT_FALSE(wrote) << path;
        EXPECT_EQ(refusalOf(wrote.error()), "InvalidPath") << path;
    }
    EXPECT_FALSE(stdfs::exists(device_.host("/private/var/mobile/planted.txt")));
    for (const char* path : {"../secret.txt", "absolute-link/secret.txt"}) {
        EXPECT_FALSE(files.remove(path)) << path;
        EXPECT_FALSE(files.rename("inside.txt", path)) << path;
        EXPECT_FALSE(files.rename(path, "stolen.txt")) << path;
        EXPECT_FALSE(files.list(std::string(path) + "/..")) << path;
    }
    EXPECT_EQ(contentsOf(device_.host("/private/var/mobile/secret.txt")), "not for hosts");
    EXPECT_FALSE(stdfs::exists(media_ / "stolen.txt"));
    auto inner = files.download("inner-link");
    ASSERT_TRUE(inner) << "a link that stays inside is followed: " << inner.error().description();
    EXPECT_EQ(std::string(inner->begin(), inner->end()), "shared");
}

// The crash-reporter mode serves the crash reports of a single-user device.
TEST_F(FileServiceTest, CrashReporterModeServesTheCrashReports) {
    const auto reports = device_.host("/private/var/mobile/Library/Logs/CrashReporter");
    writeFile(reports / "app-2026.ips", "a report");
    writeFile(media_ / "photo.jpg", "not a report");
    auto link = device_.startService("com.tamsor.crashreportcopymobile");
    ASSERT_TRUE(link) << link.error().description();
    HostFileClient files(*link);
    auto names = files.list("/");
    ASSERT_TRUE(names) << names.error().description();
    EXPECT_EQ(*names, std::vector<std::string>{"app-2026.ips"});
}

// A missing Media folder is made (mode 0755) when the daemon starts, and then served.
TEST_F(FileServiceTest, MissingRootIsCreatedAndServed) {
    stdfs::remove_all(media_);
    HostLinkConnection link = start();
    HostFileClient files(link);
    auto names = files.list("/");
    ASSERT_TRUE(names) << names.error().description();
    EXPECT_TRUE(names->empty());
    struct ::stat st {};
    ASSERT_EQ(::stat(media_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A root that is a link stops the daemon before it listens.
TEST_F(FileServiceTest, RootThatIsALinkStopsTheDaemon) {
    stdfs::remove_all(media_);
    stdfs::create_directories(device_.host("/private/var/mobile/Elsewhere"));
    stdfs::create_symlink("Elsewhere", media_);
    auto started = peers::host::startService(device_.link(), kService);
    EXPECT_TRUE(device_.device().waitForLogLine(device_.device().jobLog("com.tamsor.brdd"), "is a symlink."));
}

// Several hosts are served at once, each on its own connection.
TEST_F(FileServiceTest, HostsAreServedSideBySide) {
    writeFile(media_ / "a.txt", "A");
    HostLinkConnection first = start();
    HostLinkConnection second = start();
    HostFileClient one(first), two(second);
    auto fromSecond = two.download("a.txt");
    auto fromFirst = one.download("a.txt");
    ASSERT_TRUE(fromFirst && fromSecond);
    EXPECT_EQ(*fromFirst, *fromSecond);
}

// A message on the service's name that is not a start message is refused and its connection
// cancelled.
TEST_F(FileServiceTest, StrayMessageIsRefused) {
    HostLinkConnection link = start();  // the daemon runs
    auto stray = platform::testkit::Device::connect("com.tamsor.brdd");
    auto answer = stray.sendWithReplySync(peers::host::testing::dict({{"Hello", "brdd"}}));
    EXPECT_FALSE(answer) << "the connection was not cancelled";
    EXPECT_TRUE(device_.device().waitForLogLine(device_.device().jobLog("com.tamsor.brdd"), "Should not get XPC message after checkin."));
}

}  // namespace
}  // namespace brdd
