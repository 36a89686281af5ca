#include "daemons/brockeld/BrockelLogFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"

namespace brockeld {
namespace {

class BrockelLogFileTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(path_.parent_path()); }
    std::uintmax_t size(const std::filesystem::path& p) { return std::filesystem::file_size(p); }

    common::testing::TempDeviceRoot root_;
    std::filesystem::path path_ = common::fs::hostPath(kBrockelLogPath);
};

TEST_F(BrockelLogFileTest, FilePassingTheLimitIsMovedAsideAndStartsAnew) {
    std::filesystem::path older = path_.string() + ".1";
    std::ofstream(older) << "oldest";
    std::ofstream(path_) << std::string(524200, 'x');
    BrockelLogFile log;
    log.write_line(std::string(100, 'y') + "\n");
    EXPECT_EQ(size(older), 524301u);  // the older ".1" was replaced
    EXPECT_FALSE(std::filesystem::exists(path_));
    log.write_line("next\n");
    EXPECT_EQ(size(path_), 5u);
}

TEST_F(BrockelLogFileTest, LinkAtTheLogPathTakesNothing) {
    const auto target = path_.parent_path() / "elsewhere";
    std::ofstream(target) << "";
    std::filesystem::create_symlink(target, path_);
    BrockelLogFile log;
    log.write_line("secret\n");
    EXPECT_EQ(size(target), 0u);
}

}  // namespace
}  // namespace brockeld
