#pragma once
// What a collection store tells those who follow it, each call on the store's observer callback
// queue with the sequence identifier after the change. Calls that hand over something the store
// may delete (a resource directory, a removed face's resources, the whole collection) carry an
// acknowledge block, to be called once when the observer is done with it.
//
// The sync observer (the phone's side) also hears which sequence identifiers were used by
// changes it must not send back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "daemons/tiklotimekitd/YTKDSequence.h"
#include "platform/clockface/Face.h"

namespace tiklotimekitd {

class YTKDCollectionStore;

using Acknowledge = common::OnceCallback<void()>;
using FacesByUUID = std::map<common::Uuid, platform::clockface::Face>;

class YTKDCollectionStoreObserver {
public:
    virtual ~YTKDCollectionStoreObserver() = default;

    virtual void collectionStoreLoadOrderedUUIDs(YTKDCollectionStore& store, std::vector<common::Uuid> orderedUUIDs,
                                                 std::optional<common::Uuid> selectedUUID, FacesByUUID facesByUUID,
                                                 SeqId seqId, Acknowledge acknowledge) = 0;
    virtual void collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore& store, std::optional<common::Uuid> selectedUUID,
                                                      SeqId seqId) = 0;
    virtual void collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore& store, std::vector<common::Uuid> orderedUUIDs,
                                                      SeqId seqId) = 0;
    virtual void collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore& store, common::Uuid uuid,
                                                                      platform::clockface::FaceConfiguration configuration,
                                                                      SeqId seqId) = 0;
    virtual void collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore& store, common::Uuid uuid,
                                                                          std::optional<std::string> resourceDirectory,
                                                                          SeqId seqId, Acknowledge acknowledge) = 0;
    virtual void collectionStoreDidAddFace(YTKDCollectionStore& store, std::optional<platform::clockface::Face> face,
                                           common::Uuid uuid, SeqId seqId) = 0;
    virtual void collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore& store, std::int32_t style, common::Uuid uuid,
                                                     SeqId seqId, Acknowledge acknowledge) = 0;
    virtual void collectionStoreDidUpgradeFace(YTKDCollectionStore& store, platform::clockface::Face face, common::Uuid uuid,
                                               SeqId seqId) = 0;
    // Optional: the collection was swapped for a new one.
    virtual void resetCollectionStore(YTKDCollectionStore&) {}
};

class YTKDCollectionStoreSyncObserver : public YTKDCollectionStoreObserver {
public:
    virtual void collectionStoreDidSuppressNotificationForSeqId(YTKDCollectionStore& store, SeqId seqId) = 0;
};

}  // namespace tiklotimekitd
