#pragma once
// Runs once per system build, before and after the daemon's start-up: cleans up what older
// builds left and records the build it migrated to ("LastSystemVersionMigrated" in the face
// preference domain). With the build unchanged both steps do nothing.

namespace tiklotimekitd {

class YTKDMigrator {
public:
    static void runPreMigrator();
    static void runPostMigrator();
};

}  // namespace tiklotimekitd
