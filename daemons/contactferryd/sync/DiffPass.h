#pragma once
// The contacts diff pass of a sending session: what changed on this device since the last
// sync, by comparing the live store with the shadow. Changed ("mutant", modify) and new
// ("newbie", add) contacts come first in the iterator's order, then deleted ones ("ghost",
// delete) in the shadow's order; the shadow is brought up to date as they are selected.

#include <memory>

#include "daemons/contactferryd/sync/ContactsInterface.h"
#include "daemons/contactferryd/sync/ContactsShadow.h"
#include "daemons/contactferryd/sync/SyncObject.h"

namespace contactferryd {

// Where the pass hands its selection: the session's batches and its stop flag.
class ABSDiffSink {
public:
    virtual ~ABSDiffSink() = default;
    // Appends an object (its change type set) and hands a full batch over.
    virtual void addObject(std::shared_ptr<ABSDiffableObject> object) = 0;
    // Hands the last, partial batch over.
    virtual void flush() = 0;
    virtual bool exitNow() const = 0;
    virtual void setExitNow() = 0;
};

// Runs on the caller's thread (a worker of the session), waiting on each shadow lookup.
void runContactsDiffPass(ABSContactsShadow& shadow, ABSContactsInterface& contactsInterface, ABSDiffSink& sink);

}  // namespace contactferryd
