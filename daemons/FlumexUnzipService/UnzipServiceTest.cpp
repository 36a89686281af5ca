// FlumexUnzipService as the streaming zip framework's clients meet it: started by the launch
// service on its name, one unzipper per connection.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Message.h"
#include "platform/testkit/Device.h"
#include "platform/threadidentity/ThreadIdentity.h"
#include "platform/testkit/Processes.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace flumexunzip {
namespace {

namespace stdfs = std::filesystem;
using common::Value;
using platform::zipextract::testing::ZipItem;

constexpr std::int64_t kDelegateComplete = 1 << 1;

Value call(const platform::ipc::Connection& connection, common::Dictionary body) {
    auto reply = connection.sendWithReplySync(Value(std::move(body)));
    EXPECT_TRUE(reply) << reply.error().description();
    return reply ? reply->body() : Value();
}

class UnzipServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        connection_ = platform::ipc::Connection::toService("com.tamsor.FlumexUnzipService");
        connection_.setEventHandler([this](common::Result<platform::ipc::Message> event) {
            const std::string* call = event ? event->body().stringAt("Delegate") : nullptr;
            if (call && *call == "extractionCompleteAtArchivePath") ++completions_;
        });
        connection_.activate();
    }
    void TearDown() override { connection_.cancel(); }

    platform::testkit::Device device_{[] {
        platform::testkit::DeviceOptions options;
        options.components = {"FlumexUnzipService"};
        return options;
    }()};
    platform::ipc::Connection connection_;
    std::atomic<int> completions_{0};
};

TEST_F(UnzipServiceTest, StreamsAnArchiveIntoTheOutputFolder) {
    stdfs::create_directories(device_.host("/private/var/mobile/Media/unzipped"));
    const auto zip = platform::zipextract::testing::buildZip({ZipItem::file("a/b.txt", common::Bytes{'h', 'i'}), ZipItem::zeros("z.bin", 200000)});
    connection_.send(Value(common::Dictionary{{"Method", Value("setActiveDelegateMethods")}, {"Methods", Value(kDelegateComplete)}}));
    Value setup = call(connection_, {{"Method", Value("setupUnzipperWithOutputPath")},
                                     {"OutputPath", Value("/private/var/mobile/Media/unzipped")},
                                     {"SandboxExtensionToken", Value("")}, {"Options", Value(common::Dictionary{})}});
    EXPECT_FALSE(setup.contains("Error")) << setup.description();
    EXPECT_EQ(setup.int64At("Offset"), 0);
    bool finished = false;
    for (std::size_t at = 0; at < zip.size() && !finished; at += 65536) {
        const common::Bytes piece(zip.begin() + static_cast<std::ptrdiff_t>(at),
                                  zip.begin() + static_cast<std::ptrdiff_t>(std::min(zip.size(), at + 65536)));
        Value supplied = call(connection_, {{"Method", Value("supplyBytes")}, {"Bytes", Value(piece)}});
        ASSERT_FALSE(supplied.contains("Error")) << supplied.description();
        finished = supplied.boolAt("Finished").value_or(false);
    }
    EXPECT_TRUE(finished);
    Value done = call(connection_, {{"Method", Value("finishStream")}});
    EXPECT_FALSE(done.contains("Error")) << done.description();
    std::ifstream in(device_.host("/private/var/mobile/Media/unzipped/a/b.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "hi");
    EXPECT_EQ(stdfs::file_size(device_.host("/private/var/mobile/Media/unzipped/z.bin")), 200000u);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return completions_.load() == 1; })) << "the completion delegate call";
}

TEST_F(UnzipServiceTest, RefusesWhatItCannotSafelyDo) {
    Value missing = call(connection_, {{"Method", Value("setupUnzipperWithOutputPath")}, {"OutputPath", Value("/private/var/nothing-here")}});
    EXPECT_TRUE(missing.contains("Error")) << "an output folder that does not exist";
    Value early = call(connection_, {{"Method", Value("supplyBytes")}, {"Bytes", Value(common::Bytes{1})}});
    EXPECT_TRUE(early.contains("Error")) << "bytes before the setup";

    stdfs::create_directories(device_.host("/private/var/mobile/Media/evil"));
    Value setup = call(connection_, {{"Method", Value("setupUnzipperWithOutputPath")}, {"OutputPath", Value("/private/var/mobile/Media/evil")}});
    ASSERT_FALSE(setup.contains("Error")) << setup.description();
    const auto zip = platform::zipextract::testing::buildZip({ZipItem::file("../../escaped.txt", common::Bytes{'x'})});
    Value supplied = call(connection_, {{"Method", Value("supplyBytes")}, {"Bytes", Value(zip)}});
    Value done = call(connection_, {{"Method", Value("finishStream")}});
    EXPECT_TRUE(supplied.contains("Error") || done.contains("Error")) << "an entry that leaves the folder";
    EXPECT_FALSE(stdfs::exists(device_.host("/private/var/mobile/escaped.txt")));
}

// A client other than root extracts only where it may write itself.
TEST_F(UnzipServiceTest, ClientsOtherThanRootNeedTheRightToTheOutputFolder) {
    const stdfs::path theirs = device_.host("/private/var/mobile/Media/theirs");
    const stdfs::path rootOnly = device_.host("/private/var/mobile/Media/root-only");
    stdfs::create_directories(theirs);
    stdfs::create_directories(rootOnly);
    ASSERT_EQ(::chown(theirs.c_str(), 501, 501), 0);
    stdfs::permissions(rootOnly, stdfs::perms(0755));
    ASSERT_TRUE(platform::threadidentity::assume(501, 501));
    auto mobile = platform::ipc::Connection::toService("com.tamsor.FlumexUnzipService");
    mobile.setEventHandler([](common::Result<platform::ipc::Message>) {});
    mobile.activate();  // connects now, as mobile
    ASSERT_TRUE(platform::threadidentity::restore());
    struct Case {
        const char* folder;
        bool refused;
    } cases[] = {{"/private/var/mobile/Media/root-only", true}, {"/private/var/mobile/Media/theirs", false}};
    for (const auto& c : cases) {
        Value setup = call(mobile, {{"Method", Value("setupUnzipperWithOutputPath")}, {"OutputPath", Value(c.folder)}});
        EXPECT_EQ(setup.contains("Error"), c.refused) << c.folder << ": " << setup.description();
    }
    mobile.cancel();
}

}  // namespace
}  // namespace flumexunzip
