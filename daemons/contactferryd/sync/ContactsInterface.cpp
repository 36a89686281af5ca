/*
 * Shares one contact store between nested users on a single queue and gathers their changes into
 * one save. A use counter drives it: the first enter opens the store, and the last leave saves the
 * pending request, closes the store and runs the post-save actions. The access and mutate calls
 * wrap one block in such a pair, while incrementInUse and decrementInUse hold the store open
 * across several. The iterator at the end reads contacts in batches through the same path.
 */
#include "daemons/contactferryd/sync/ContactsInterface.h"

#include <cstdio>

#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/toolkit/Perf.h"
#include "platform/ipc/Transaction.h"
#include "platform/notify/Notify.h"
#include "platform/telemetry/Telemetry.h"

namespace contactferryd {

namespace {

constexpr std::size_t kBatch = 200;

// The line comes from the caller, so the log shows which sender posted the mark.
void postMark(std::string_view name, int line, std::string_view method) {
    generalLog().log("%{public}s:%d %s --mark--", std::string("ContactsInterface.cpp"), line, std::string(method));
    if (auto posted = platform::notify::post(name); !posted) generalLog().error("cannot post %{public}s: %@", std::string(name), posted.error());
}

}  // namespace

ABSContactsInterface& ABSContactsInterface::sharedInstance() {
    static auto* shared = new ABSContactsInterface();
    return *shared;
}

ABSContactsInterface::ABSContactsInterface() = default;

ABSContactsInterface::~ABSContactsInterface() {
    queue_.sync([this] { store_.reset(); });
}

void ABSContactsInterface::sendMultisaveBegin() { postMark(kMultiSaveBeginNotification, __LINE__, "sendMultisaveBegin"); }

void ABSContactsInterface::sendMultisaveFinished() { postMark(kMultiSaveFinishedNotification, __LINE__, "sendMultisaveFinished"); }

common::Result<void> ABSContactsInterface::executeSaveRequest(contacts::ContactStore& store, const contacts::SaveRequest& request) {
    platform::telemetry::tracePoint(0x2BBF1F54);
    const auto before = toolkit::NDTPerf::sample();
    auto saved = store.execute(request);
    // Emitted before the result is looked at, so a failed save also closes its pair of trace
    // points.
    platform::telemetry::tracePoint(0x2BBF1F58);
    performanceLog().log("Save #perf metrics: %{public}s", toolkit::perfSince(before));
    return saved;
}

void ABSContactsInterface::enter(bool mutation) {
    checker_.assertCurrent();
    if (inUse_++ == 0) {
        store_ = std::make_unique<contacts::ContactStore>();
        didSave_ = false;
        saveFailed_ = false;
    }
    // A request left by an earlier block of the same use is kept, so changes add up in it.
    if (mutation && !request_) request_.emplace();
}

// Only the last leave saves. For incrementInUse, two mutateSync calls whose blocks return false,
// then decrementInUse, the counter runs 1, 2, 1, 2, 1, 0: both blocks fill one request, saved
// once. The true from an inner leave says nothing about that later save.
bool ABSContactsInterface::leave() {
    checker_.assertCurrent();
    if (--inUse_ > 0) return true;
    // A request that holds nothing saves nothing: other processes hear of no save.
    if (request_ && !request_->empty()) {
        sendMultisaveBegin();
        if (auto saved = executeSaveRequest(*store_, *request_); saved) {
            didSave_ = true;
        } else {
            saveFailed_ = true;
            generalLog().error("Failed save reqeust: %{public}@", saved.error());
        }
    }
    // A request whose save failed is dropped too; it is not carried into the next use.
    request_.reset();
    store_.reset();
    // Taken before the actions run, because an action that uses the store enters anew and clears
    // both flags.
    const bool succeeded = !saveFailed_;
    // A leave made inside an action stops here, so actions don't set off another round. They do
    // run after a failed save if an earlier block of the same use had saved by itself.
    if (!didSave_ || inDecrementInUse_) return succeeded;
    inDecrementInUse_ = true;
    for (const auto& action : postSaveActions_) action();
    inDecrementInUse_ = false;
    return succeeded;
}

void ABSContactsInterface::runAccess(const Access& block) {
    enter(false);
    block(*store_);
    leave();
}

void ABSContactsInterface::runMutate(const Mutate& block) {
    enter(true);
    if (block(*store_, *request_)) {
        // The block saved: what earlier blocks left pending goes with it.
        request_.reset();
        didSave_ = true;
    }
    leave();
}

void ABSContactsInterface::accessSync(const Access& block) {
    queue_.sync([&] { runAccess(block); });
}

void ABSContactsInterface::accessAsync(Access block) {
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>("accessAsync");
    // Begun before the block is queued, so the transaction also covers the wait for its turn.
    transaction->beginTransaction();
    queue_.async([this, transaction, block = std::move(block)] {
        runAccess(block);
        transaction->endTransaction();
    });
}

void ABSContactsInterface::accessAssert(const Access& block) {
    checker_.assertCurrent();
    runAccess(block);
}

void ABSContactsInterface::mutateSync(const Mutate& block) {
    queue_.sync([&] { runMutate(block); });
}

void ABSContactsInterface::mutateAsync(Mutate block) {
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>("mutateAsync");
    transaction->beginTransaction();
    queue_.async([this, transaction, block = std::move(block)] {
        runMutate(block);
        transaction->endTransaction();
    });
}

void ABSContactsInterface::mutateAssert(const Mutate& block) {
    checker_.assertCurrent();
    runMutate(block);
}

void ABSContactsInterface::incrementInUse() {
    // A post-save action is already on the queue, where a sync would wait for itself, so it enters
    // directly.
    if (queue_.isCurrent() && inDecrementInUse_) return enter(false);
    queue_.sync([this] { enter(false); });
}

bool ABSContactsInterface::decrementInUse() {
    if (queue_.isCurrent() && inDecrementInUse_) return leave();
    return queue_.syncValue([this] { return leave(); });
}

// The list is changed on the caller's thread but walked on the queue, so register before uses
// begin.
void ABSContactsInterface::registerPostSaveBlock(std::function<void()> block) { postSaveActions_.push_back(std::move(block)); }

std::string ABSContactsInterface::description() {
    return queue_.syncValue([this] {
        char text[160];
        std::snprintf(text, sizeof text, "ABSContactsInterace: %p, _inUse = %d, _cnStore = %p, _cnSaveRequest = %p", static_cast<const void*>(this),
                      inUse_, static_cast<const void*>(store_.get()), request_ ? static_cast<const void*>(&*request_) : nullptr);
        return std::string(text);
    });
}

void ABSContactsIterator::enumerateAllContacts(const Visit& visit) {
    auto& contactsInterface = ABSContactsInterface::sharedInstance();
    std::size_t count = 0;
    contactsInterface.accessSync([&](contacts::ContactStore& store) {
        auto counted = store.unifiedContactCount();
        if (counted) count = *counted;
        else generalLog().error("Failure to fetch contact count: %{public}@", counted.error());
    });
    if (count == 0) return;
    const double step = 1.0 / static_cast<double>(count);
    bool stop = false;
    // With 450 contacts the batches start at 0, 200 and 400, and the third opens at progress
    // 400/450, about 0.89. Progress starts at 0 and the last contact reports 449/450, not 1.
    for (std::size_t start = 0; start < count && !stop; start += kBatch) {
        // Each batch takes its own turn: other users may use the store in between.
        contactsInterface.accessSync([&](contacts::ContactStore& store) {
            regionalLog().info("Reading contacts");
            auto batch = store.fetch({.predicate = contacts::ContactPredicate::inPreferredNameRange(start, kBatch)});
            if (!batch) return;
            std::size_t handled = 0;
            for (const contacts::Contact& unified : *batch) {
                const double progress = step * static_cast<double>(start + handled);
                // Linked members are visited one by one in place of the unified contact, all with
                // the same progress. The visit comes before the "|| stop", so if the first of
                // three asks to stop, the other two are still visited and the request is kept.
                if (unified.linkedContacts.empty()) stop = visit(unified, progress);
                else
                    for (const contacts::Contact& member : unified.linkedContacts) stop = visit(member, progress) || stop;
                ++handled;
                if (stop) return;
            }
        });
    }
}

}  // namespace contactferryd
