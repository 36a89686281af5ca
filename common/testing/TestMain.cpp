// main() of every test binary: the environment tests read (the checkout, the build tree and the
// shared vectors beside the checkout) defaults to where this tree was built, so a binary run by
// hand behaves as it does under CTest; an explicit environment still wins.

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("WRIST_SOURCE_DIR", WRIST_SOURCE_DIR_DEFAULT, 0);
    ::setenv("WRIST_BUILD_DIR", WRIST_BUILD_DIR_DEFAULT, 0);
    ::setenv("WRIST_SHARED_DIR", WRIST_SHARED_DIR_DEFAULT, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
