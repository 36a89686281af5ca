#include "daemons/brockeld/Lockstart.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"

namespace brockeld {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The pair records' folder is root's alone at every start, also when an earlier start or
// someone else left it open; a link standing in its place is not followed.
TEST(LockstartTest, StoreFolderIsMadeRootsAloneWithoutFollowingALink) {
    struct Case {
        const char* name;
        bool link;
    } cases[] = {{"folder left open", false}, {"link in its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        common::testing::TempDeviceRoot root;
        const fs::path folder = common::fs::hostPath("/private/var/root/Library/Brockel");
        const fs::path elsewhere = common::fs::hostPath("/private/var/elsewhere");
        fs::create_directories(folder.parent_path());
        fs::create_directories(elsewhere);
        if (c.link) fs::create_directory_symlink(elsewhere, folder);
        else fs::create_directory(folder);
        ::chmod((c.link ? elsewhere : folder).c_str(), 0755);

        testing::FakePlatform platform;
        data_ark_free(lockstart_local(platform));
        if (c.link) EXPECT_EQ(modeOf(elsewhere), 0755u) << "the link's target is not the store's folder";
        else EXPECT_EQ(modeOf(folder), 0700u);
    }
}

}  // namespace
}  // namespace brockeld
