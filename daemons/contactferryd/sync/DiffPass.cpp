#include "daemons/contactferryd/sync/DiffPass.h"

#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/toolkit/LogFacility.h"
#include "daemons/contactferryd/sync/ContactsSync.h"
#include "platform/dispatch/Semaphore.h"

namespace contactferryd {

namespace {

std::shared_ptr<ABSContactsDiffObject> rowOf(ABSContactsShadow& shadow, const ABSContactsPortableKey& key) {
    platform::Semaphore answered;
    std::shared_ptr<ABSContactsDiffObject> row;
    shadow.getSyncObjectForDiffKey(key, [&](std::shared_ptr<ABSContactsDiffObject> found) {
        row = std::move(found);
        answered.signal();
    });
    answered.wait();
    return row;
}

}  // namespace

void runContactsDiffPass(ABSContactsShadow& shadow, ABSContactsInterface& contactsInterface, ABSDiffSink& sink) {
    shadow.clearMarks();
    ABSContactsReality reality(contactsInterface);
    contactsInterface.accessSync([&](contacts::ContactStore& store) { reality.reloadMeIdentifiersForStore(store); });
    reality.forEachContact([&](std::shared_ptr<ABSContactsSyncObject> object, double) {
        if (sink.exitNow()) {
            generalLog().log("forEach aborting early.");
            return true;
        }
        if (!object) {
            generalLog().error("forEachContact iterator handed us a nil element.");
            sink.setExitNow();
            return true;
        }
        const ABSContactsPortableKey& key = object->portableKey();
        auto row = rowOf(shadow, key);
        if (row && !row->matches(*object)) {
            generalLog().log("Selecting mutant: %{public}@", toolkit::NDTObfuscate(key.guid()));
            object->setChangeType(ChangeKind::Modify);
            sink.addObject(object);
            shadow.replaceObject(*object);
        } else if (!row) {
            generalLog().log("Selecting newbie: %{public}@", toolkit::NDTObfuscate(key.guid()));
            object->setChangeType(ChangeKind::Add);
            sink.addObject(object);
            shadow.addObject(*object);
        }
        shadow.setMark(key.guid());
        return false;
    });
    shadow.sweepUnmarked([&](const ABSContactsPortableKey& key, double) {
        if (sink.exitNow()) return;
        std::shared_ptr<ABSContactsDiffObject> ghost;
        shadow.getSyncObjectForDiffKey_LOCKED(key, [&](std::shared_ptr<ABSContactsDiffObject> found) { ghost = std::move(found); });
        if (!ghost) return generalLog().error("Received a NULL object for deletion with key %{public}@.", toolkit::NDTObfuscate(key.guid()));
        generalLog().log("Selecting ghost: %{public}@", toolkit::NDTObfuscate(key.guid()));
        ghost->setChangeType(ChangeKind::Delete);
        sink.addObject(ghost);
        // Queued: it runs after the sweep.
        shadow.deleteObject(*ghost);
    });
    sink.flush();
}

}  // namespace contactferryd
