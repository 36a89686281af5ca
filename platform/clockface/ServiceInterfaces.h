#pragma once
// The object-proxy interfaces of the clock-face services, both directions: what a client may
// ask of the collection and complication-store services, and what they call back. Sequence
// identifiers travel as integers, UUIDs as UUID values, faces, configurations, templates and
// sample data as keyed archives; "or nil" arguments accept null.
//
// Collection server (one-way): registerForCollectionIdentifier:deviceUUID:withSeqId:,
//   setSelectedFaceUUID:, setOrderedFaceUUIDs:, updateFaceForUUID:withConfiguration:,
//   updateFaceForUUID:withResourceDirectory: (a descriptor of an open folder, a device path, or
//   null), upgradeFace:forUUID:, addFace:forUUID:, removeFaceForUUID:, resetCollection,
//   flushUpdatesWithIdentifier:.
// Collection client: loadFullCollectionWithOrderedUUIDs:selectedUUID:facesByUUID:seqId:completion:
//   (faces as {UUID text: face archive}), updateSelectedFaceUUID:seqId:,
//   updateOrderedFaceUUIDs:seqId:, updateFaceForUUID:withConfiguration:seqId:,
//   updateFaceForUUID:withResourceDirectory:seqId:completion:, upgradeFace:forUUID:seqID:,
//   addFace:forUUID:seqId:, removeFaceForUUID:seqId:completion:, resetClientCollection,
//   flushCompleteForIdentifier:. The three with "completion:" answer once the client is done
//   with what they handed over.
// Complication-store server (one-way): registerForCollectionIdentifier:deviceUUID:withSeqId:,
//   updateLocalizableSampleDataTemplate:forClientIdentifier:family:,
//   removeComplicationForClientIdentifier:.
// Complication-store client (one-way): loadFullCollectionWithLocalizableSampleTemplates:seqId:
//   ({client identifier: sample data archive}),
//   updateLocalizableSampleTemplate:forClientIdentifier:family:seqId:,
//   removeComplicationForClientIdentifier:seqId:.
// Companion-relay server (one-way): notifyMemoryRemotelyViewedWithCollectionIdentifier:,
//   fileUpnextBugrelWithDiagnosticLogs: (a property list: no UUIDs, descriptors or nulls).
// Face snapshot server: registerForUpdates, updateAllSnapshots,
//   createFaceForPerformanceTesting: (a style), requestSnapshotOfFace: (a face archive) are
//   one-way; performAfterCompletingCurrentlyPendingSnapshots: answers true when done;
//   snapshotFace:options:completion: (face archive, options) and
//   snapshotLibrarySelectedFaceForDeviceUUID:options:completion: (UUID or null, options) answer
//   the image's data or null.
// Face snapshot client (one-way): faceSnapshotChangedForKey: (a snapshot key).

#include <map>
#include <optional>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/clockface/Face.h"
#include "platform/ipc/ProxyInterface.h"

namespace platform::clockface {

const ipc::ProxyInterface& collectionServerInterface();
const ipc::ProxyInterface& collectionClientInterface();
const ipc::ProxyInterface& complicationStoreServerInterface();
const ipc::ProxyInterface& complicationStoreClientInterface();
const ipc::ProxyInterface& companionRelayServerInterface();
const ipc::ProxyInterface& faceSnapshotServerInterface();
const ipc::ProxyInterface& faceSnapshotClientInterface();

// Whether `value` holds property-list classes only (booleans, numbers, dates, data, strings,
// arrays and dictionaries of them).
bool isPropertyList(const common::Value& value);

// Argument forms both ends share.
common::Value sequenceValue(std::optional<std::uint32_t> seqId);
// None for null; an error for anything but an integer of 32 bits.
common::Result<std::optional<std::uint32_t>> sequenceFrom(const common::Value& value);
common::Value uuidValue(const std::optional<common::Uuid>& uuid);
common::Value uuidArrayValue(const std::vector<common::Uuid>& uuids);
// None unless every element is a UUID.
std::optional<std::vector<common::Uuid>> uuidArrayFrom(const common::Value& value);
// Faces by UUID as {UUID text: archive}; faces that cannot be archived are left out.
common::Value facesValue(const std::map<common::Uuid, Face>& faces);
std::map<common::Uuid, Face> facesFrom(const common::Value& value);

}  // namespace platform::clockface
