#pragma once
// A keepsy: the photos of an album kept on the wrist, and a reader over them. The shared keepsy
// follows the album synced to the wrist; others follow one asset collection (a memory). When
// what a keepsy holds changes it posts kKeepsyDidChangeNotification on the default notification
// centre with itself as the object. Thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "platform/photosui/Asset.h"

namespace platform::photosui {

inline constexpr std::string_view kKeepsyDidChangeNotification = "YPTOKeepsyDidChangeNotification";
inline constexpr std::size_t kPhotoNotFound = 0x7FFFFFFF;

struct Photo {
    Asset asset;
};

// What a keepsy held when the reader was taken.
class KeepsyReader {
public:
    KeepsyReader(std::vector<Asset> photos, std::size_t loaded) : photos_(std::move(photos)), loaded_(loaded) {}
    std::size_t numberOfTotalPhotos() const { return photos_.size(); }
    std::size_t numberOfLoadedPhotos() const { return loaded_; }
    // kPhotoNotFound when no photo has the identifier.
    std::size_t indexOfPhotoWithIdentifier(std::string_view localIdentifier) const;
    // The handler runs at once with the photo, or none past the loaded ones.
    void loadPhotoAtIndex(std::size_t index, common::OnceCallback<void(std::optional<Photo>)> handler) const;
    // Readers of a memory show it as a ridar collection; the wrist reads it the same way.
    void setRidarCollection(bool ridar) { ridar_ = ridar; }

private:
    std::vector<Asset> photos_;
    std::size_t loaded_;
    bool ridar_ = false;
};

class Keepsy {
public:
    // The synced album's keepsy.
    static std::shared_ptr<Keepsy> sharedKeepsy();
    static std::shared_ptr<Keepsy> forAssetCollection(const AssetCollection& collection);

    KeepsyReader reader() const;
    std::string description() const;

private:
    struct State;
    explicit Keepsy(std::optional<std::string> collection);
    static void follow(const std::shared_ptr<Keepsy>& keepsy);
    std::shared_ptr<State> state_;
};

}  // namespace platform::photosui
