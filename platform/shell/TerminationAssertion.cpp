/*
 * Keeps a log of termination assertions on a feed and asks the shell to act on each one. Creating
 * an assertion first records whether policy allows it, then asks the shell on a global queue and
 * hands the outcome to the caller's handler; failure and release add further records under the
 * same id. The list of assertions is not stored anywhere but worked out by replaying that feed in
 * order. A second feed carries the switch that makes creation refuse.
 */
#include "platform/shell/TerminationAssertion.h"

#include <unistd.h>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/shell/ShellProtocol.h"
#include "platform/shell/ShellRequest.h"
#include "platform/simfeed/Feed.h"

namespace platform::shell {

namespace {

constexpr std::string_view kFeed = "shell-termination-assertions";
constexpr std::string_view kPolicyFeed = "shell-termination-policy";

// The last record decides. An unreadable or empty policy feed, or a record without the flag, means
// nothing is refused.
bool refusing() {
    auto records = simfeed::records(kPolicyFeed);
    return records && !records->empty() && records->back().boolAt("Refuse") == true;
}

// Name and Efficacy are written only when they are not empty or 0. The follow-up events leave them
// out, and the reader takes a missing one as empty or 0.
void record(const std::string& event, const std::string& id, const std::string& bundle, TerminationReason reason,
            const std::string& name = {}, std::int64_t efficacy = 0) {
    common::Value r{common::Dictionary{}};
    if (!name.empty()) r.set("Name", common::Value(name));
    if (efficacy != 0) r.set("Efficacy", common::Value::int64(efficacy));
    r.set("Event", common::Value(event));
    r.set("Id", common::Value(id));
    r.set("Bundle", common::Value(bundle));
    r.set("Reason", common::Value(terminationReasonName(reason)));
    r.set("Pid", common::Value::int64(::getpid()));
    (void)simfeed::append(kFeed, r);
}

}  // namespace

const char* terminationReasonName(TerminationReason reason) {
    switch (reason) {
    case TerminationReason::Installation: return "Installation";
    case TerminationReason::CacheDeletion: return "CacheDeletion";
    case TerminationReason::Critical: return "Critical";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer.
    return "Unknown";
}

TerminationAssertion::TerminationAssertion(std::string bundleIdentifier, TerminationReason reason, std::string id)
    : bundleIdentifier_(std::move(bundleIdentifier)), reason_(reason), id_(std::move(id)) {}

std::shared_ptr<TerminationAssertion> TerminationAssertion::create(std::string bundleIdentifier, TerminationReason reason,
                                                                   AcquisitionHandler acquired) {
    return create(std::move(bundleIdentifier), reason, {}, 0, std::move(acquired));
}

std::shared_ptr<TerminationAssertion> TerminationAssertion::create(std::string bundleIdentifier, TerminationReason reason,
                                                                   std::string name, std::int64_t efficacy,
                                                                   AcquisitionHandler acquired) {
    auto assertion =
        std::make_shared<TerminationAssertion>(std::move(bundleIdentifier), reason, common::Uuid::random().string());
    // Read once and used for the record, for `valid_` and in the queued block, so the three agree
    // even if the policy changes in between.
    const bool refused = refusing();
    record(refused ? "refused" : "acquired", assertion->id_, assertion->bundleIdentifier_, reason, name, efficacy);
    // A refused assertion starts out invalid, so releasing it later writes no "invalidated"
    // record.
    if (refused) assertion->valid_ = false;
    // The shell reads the record before it answers, so by its answer the app's processes were
    // told to end; a shell that does not answer (not running, or gone mid-call) fails it.
    Queue::global().async([refused, id = assertion->id_, bundle = assertion->bundleIdentifier_, reason,
                           acquired = std::move(acquired)]() mutable {
        if (refused) return std::move(acquired)(common::Error(common::PlatformError::Unsupported, "the shell refused to terminate " + bundle));
        // Works on copies of the id and bundle and keeps no reference to the assertion, so the
        // queued block does not prolong its life: if the caller drops it, it is invalidated at
        // once.
        auto answered = detail::askShell(protocol::kAcquireTerminationAssertion, {{"Id", id}, {"BundleIdentifier", bundle}});
        if (!answered) {
            // Written before the handler is called, so a handler that lists the assertions can
            // already find this one as failed.
            record("failed", id, bundle, reason);
            return std::move(acquired)(answered.error().context("acquiring the termination assertion for " + bundle));
        }
        std::move(acquired)(std::nullopt);
    });
    return assertion;
}

TerminationAssertion::~TerminationAssertion() { invalidate(); }

void TerminationAssertion::invalidate() {
    // Makes a second call do nothing: an explicit release followed by the destructor leaves one
    // record.
    if (!valid_) return;
    valid_ = false;
    record("invalidated", id_, bundleIdentifier_, reason_);
}

common::Result<std::vector<TerminationAssertionRecord>> terminationAssertions() {
    TRY_ASSIGN(std::vector<common::Value> records, simfeed::records(kFeed));
    std::vector<TerminationAssertionRecord> out;
    // Runs parallel to `out`: `ids[i]` is the id of `out[i]`, so the two must grow together.
    std::vector<std::string> ids;
    for (const common::Value& r : records) {
        const std::string event(r.find("Event") ? r.find("Event")->stringOr("") : "");
        const std::string id(r.find("Id") ? r.find("Id")->stringOr("") : "");
        // These events change an entry made earlier and add none; with an id not seen before they
        // have no effect.
        if (event == "invalidated" || event == "failed") {
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (ids[i] == id) {
                    out[i].held = false;
                    // A refusal once set stays set. For the records acquired, failed, invalidated,
                    // the entry goes from held to not held and refused, and the last record leaves
                    // it so.
                    out[i].refused = out[i].refused || event == "failed";
                }
            continue;
        }
        // Every other event starts a new entry, held only for "acquired" and refused only for
        // "refused".
        ids.push_back(id);
        out.push_back({std::string(r.find("Bundle") ? r.find("Bundle")->stringOr("") : ""),
                       std::string(r.find("Reason") ? r.find("Reason")->stringOr("") : ""), event == "acquired",
                       event == "refused", std::string(r.find("Name") ? r.find("Name")->stringOr("") : ""),
                       r.find("Efficacy") ? r.find("Efficacy")->asInt64().value_or(0) : 0});
    }
    return out;
}

// Appends to the policy feed and erases nothing; since the last record counts, passing false lifts
// an earlier refusal. Assertions already created keep the outcome they were given.
common::Result<void> setTerminationAssertionsRefusedForTesting(bool refused) {
    common::Value r{common::Dictionary{}};
    r.set("Refuse", common::Value(refused));
    return simfeed::append(kPolicyFeed, r);
}

}  // namespace platform::shell
