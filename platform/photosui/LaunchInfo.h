#pragma once
// What the photos app reads at launch and the daemons that change the library keep current:
// the launch information (the sync status with the expected library size, the number of
// photos) and the base level-of-detail data. The stand-in records each call, in order, on the
// feed kPhotosUICallsFeed (platform/simfeed) as {"Call": name, ...arguments}, for tests to read
// back from any process of the root.

#include <cstdint>
#include <string_view>

namespace platform::photosui {

inline constexpr std::string_view kPhotosUICallsFeed = "photosui.calls";

class LaunchInfo {
public:
    static LaunchInfo& sharedInfo();
    // Records {"Call": "updateSyncStatus", "Syncing": b, "ExpectedLibrarySize": n}.
    void updateSyncStatus(bool syncing, std::uint64_t expectedLibrarySize);
    void invalidateNumberOfPhotos();
    void updateNumberOfPhotos();
};

class BaseLODBuilder {
public:
    static BaseLODBuilder& sharedBuilder();
    void invalidateBaseLOD();
    void buildBaseLOD();
};

}  // namespace platform::photosui
