/*
 * Runs the suffix through refusal and acceptance on a temporary device root, then puts TMPDIR back
 * as it was.
 */
#include "platform/procinfo/UserDirectories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/testing/TempDeviceRoot.h"

namespace platform::procinfo {
namespace {

TEST(UserDirectoriesTest, TheSuffixMovesTheTemporaryDirectoryBeneathTheUsersOwn) {
    common::testing::TempDeviceRoot root;
    const char* previous = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may no longer hold the old value once setenv changes
    // TMPDIR.
    const std::string saved = previous ? previous : "";
    auto user = common::fs::currentUser();
    ASSERT_TRUE(user);
    const std::string own = common::fs::temporaryDirectoryOf(*user);

    // The refused names come first: an accepted suffix stays for the life of the process, since
    // the empty one that would clear it is itself refused.
    for (const char* bad : {"", ".", "..", "a/b", "/abs"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(setUserDirectorySuffix(bad));
        EXPECT_EQ(userTemporaryDirectory(), own);
    }

    ASSERT_TRUE(setUserDirectorySuffix("com.example.daemon"));
    const std::string suffixed = own + "/com.example.daemon";
    EXPECT_EQ(userTemporaryDirectory(), suffixed);
    struct stat st {};
    ASSERT_EQ(::stat(common::fs::hostPath(suffixed).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the permission bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(std::filesystem::temp_directory_path(), common::fs::hostPath(suffixed));

    if (previous) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace platform::procinfo
