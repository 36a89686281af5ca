#pragma once
// The one way the daemon reads and changes the contacts store: every use runs on the queue
// "ABSContactsInterface"; overlapping users share one store object and one pending save
// request, executed once when the last of them leaves, between the system-wide multi-save
// notices; after a successful save the registered post-save actions run (the link
// reclusterizer). The iterator walks every contact in batches of 200 by name position.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"

namespace contactferryd {

namespace contacts = platform::contacts;

inline constexpr std::string_view kMultiSaveBeginNotification = "ABSyncClientBeginningMultiSave";
inline constexpr std::string_view kMultiSaveFinishedNotification = "ABSyncClientFinishedMultiSave";

class ABSContactsInterface {
public:
    using Access = std::function<void(contacts::ContactStore&)>;
    // True when the block saved its changes itself (the pending request is then dropped).
    using Mutate = std::function<bool(contacts::ContactStore&, contacts::SaveRequest&)>;

    static ABSContactsInterface& sharedInstance();
    ABSContactsInterface();
    ~ABSContactsInterface();

    // Waits for the block; runs it later (holding a transaction until it ran); or, for a caller
    // already on the queue (a block of this interface, a post-save action), runs it in place.
    void accessSync(const Access& block);
    void accessAsync(Access block);
    void accessAssert(const Access& block);
    void mutateSync(const Mutate& block);
    void mutateAsync(Mutate block);
    void mutateAssert(const Mutate& block);

    // Enter and leave without a block, so a series of uses shares one store object and one
    // save; in place inside a post-save action, else on the queue (waited for).
    void incrementInUse();
    // False when this ended the use period and a save of it failed.
    bool decrementInUse();

    // Runs after every use period that saved successfully, in registration order.
    void registerPostSaveBlock(std::function<void()> block);

    static void sendMultisaveBegin();
    static void sendMultisaveFinished();
    // The store's save, timed ("Save #perf metrics: ...").
    static common::Result<void> executeSaveRequest(contacts::ContactStore& store, const contacts::SaveRequest& request);

    std::string description();
    const platform::Queue& queue() const { return queue_; }

private:
    void enter(bool mutation);
    // False when it ended the period and a save of it failed.
    bool leave();
    void runAccess(const Access& block);
    void runMutate(const Mutate& block);

    platform::Queue queue_ = platform::Queue::serial("ABSContactsInterface");
    platform::QueueChecker checker_{queue_};
    // On the queue only.
    std::unique_ptr<contacts::ContactStore> store_;
    std::optional<contacts::SaveRequest> request_;
    std::int32_t inUse_ = 0;
    bool inDecrementInUse_ = false;
    bool didSave_ = false;
    bool saveFailed_ = false;
    std::vector<std::function<void()>> postSaveActions_;
};

class ABSContactsIterator {
public:
    // Every contact (each member of a linked one) with its progress; true stops the walk after
    // the current unified contact.
    using Visit = std::function<bool(const contacts::Contact&, double progress)>;
    void enumerateAllContacts(const Visit& visit);
};

}  // namespace contactferryd
