/*
 * Holds a copy of one album's photos, refreshes it from the library feed and hands out readers
 * over it. The listener set up by follow replaces the photos and the loaded count together under
 * the mutex, then posts the notification. reader copies both under the same mutex, so it does not
 * pair the photos of one record with the count of another.
 */
#include "platform/photosui/Keepsy.h"

#include <mutex>

#include "platform/notify/NotificationCenter.h"
#include "platform/photosui/PhotosLibraryFeed.h"

namespace platform::photosui {

struct Keepsy::State {
    std::optional<std::string> collection;  // none: the synced album
    std::mutex mutex;
    std::vector<Asset> photos;
    std::size_t loaded = 0;
};

std::size_t KeepsyReader::indexOfPhotoWithIdentifier(std::string_view localIdentifier) const {
    for (std::size_t i = 0; i < photos_.size(); ++i)
        if (photos_[i].localIdentifier == localIdentifier) return i;
    return kPhotoNotFound;
}

void KeepsyReader::loadPhotoAtIndex(std::size_t index, common::OnceCallback<void(std::optional<Photo>)> handler) const {
    // With 5 photos and 3 loaded, indexes 0 to 2 give a photo, while 3 and up give none.
    if (index >= loaded_ || index >= photos_.size()) return std::move(handler)(std::nullopt);
    std::move(handler)(Photo{photos_[index]});
}

Keepsy::Keepsy(std::optional<std::string> collection) : state_(std::make_shared<State>()) {
    state_->collection = std::move(collection);
}

void Keepsy::follow(const std::shared_ptr<Keepsy>& keepsy) {
    // The listener list is never emptied, so a strong pointer here would keep the keepsy alive for
    // good.
    std::weak_ptr<Keepsy> weak = keepsy;
    addLibraryListener([weak](LibraryPart part, const LibraryState& library) {
        auto self = weak.lock();
        if (!self) return;
        State& s = *self->state_;
        bool album = !s.collection;
        // The part does not say which collection changed, so a keepsy of a collection refreshes
        // and posts on a record for another one too.
        if ((album && part != LibraryPart::SyncedAlbum) || (!album && part != LibraryPart::AssetCollection)) return;
        {
            std::lock_guard lock(s.mutex);
            if (album) {
                s.photos = library.syncedAlbum;
                s.loaded = library.syncedAlbumLoaded;
            } else {
                auto it = library.collections.find(*s.collection);
                if (it == library.collections.end()) return;
                s.photos = it->second;
                s.loaded = it->second.size();
            }
        }
        // Posted once the lock is released, so an observer that calls reader from within the post
        // does not lock the same mutex twice.
        NotificationCenter::defaultCenter().post(std::string(kKeepsyDidChangeNotification), self.get());
    });
}

std::shared_ptr<Keepsy> Keepsy::sharedKeepsy() {
    static const std::shared_ptr<Keepsy> shared = [] {
        std::shared_ptr<Keepsy> keepsy(new Keepsy(std::nullopt));
        LibraryState library = currentLibraryState();
        keepsy->state_->photos = library.syncedAlbum;
        keepsy->state_->loaded = library.syncedAlbumLoaded;
        follow(keepsy);
        return keepsy;
    }();
    return shared;
}

std::shared_ptr<Keepsy> Keepsy::forAssetCollection(const AssetCollection& collection) {
    std::shared_ptr<Keepsy> keepsy(new Keepsy(collection.localIdentifier));
    keepsy->state_->photos = collection.assets;
    keepsy->state_->loaded = collection.assets.size();
    follow(keepsy);
    return keepsy;
}

KeepsyReader Keepsy::reader() const {
    std::lock_guard lock(state_->mutex);
    return KeepsyReader(state_->photos, state_->loaded);
}

std::string Keepsy::description() const {
    return state_->collection ? "<keepsy " + *state_->collection + ">" : std::string("<keepsy synced album>");
}

}  // namespace platform::photosui
