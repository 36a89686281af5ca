/*
 * Turns the shell's asynchronous answer to a termination request into a plain return value.
 * create() maps the number to a shell reason, hands over a callback and blocks until the callback
 * signals or the wait runs out. The caller gets an object that owns the assertion, or null after a
 * failure. An owner has to call invalidate() before letting the object go, because the destructor
 * aborts while the assertion is still set.
 */
#include "daemons/holletd/HLTApplicationTerminationAssertion.h"

#include <atomic>
#include <cstdlib>

#include "libs/holletcontainer/HLTLog.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/shell/TerminationAssertion.h"

namespace hollet {

namespace {

constexpr auto kShellAnswerWait = std::chrono::seconds(30);

platform::shell::TerminationReason reasonFor(int reason) {
    switch (reason) {
    case 0: return platform::shell::TerminationReason::Installation;
    case 1: return platform::shell::TerminationReason::CacheDeletion;
    case 255: return platform::shell::TerminationReason::Critical;
    default:
        HLT_LOG(kLogError, "Unknown reason: %d", reason);
        std::abort();
    }
}

}  // namespace

std::unique_ptr<HLTApplicationTerminationAssertion> HLTApplicationTerminationAssertion::create(const std::string& bundleIdentifier,
                                                                                               int reason) {
    // Shared with the callback, which may still run after the wait below has given up and create()
    // has returned.
    auto answered = std::make_shared<platform::Semaphore>(0);
    // Starts true, so only an error or a timeout has to write it.
    auto acquired = std::make_shared<std::atomic<bool>>(true);
    auto assertion = platform::shell::TerminationAssertion::create(
        bundleIdentifier, reasonFor(reason), [answered, acquired, bundleIdentifier](std::optional<common::Error> error) {
            if (error) {
                HLT_LOG(kLogError, "Failed to acquire termination assertion for %@ : %@", bundleIdentifier, error->description());
                // Stored before the signal, so the woken waiter reads the refusal.
                acquired->store(false);
            }
            answered->signal();
        });
    if (!assertion) {
        HLT_LOG(kLogError, "Failed to get ZMSApplicationTerminationAssertion");
        return nullptr;
    }
    // A shell that never answers must not hold the daemon's queue for good.
    if (!answered->waitFor(kShellAnswerWait)) {
        HLT_LOG(kLogError, "Failed to acquire termination assertion for %@ : %@", bundleIdentifier, "no answer from the shell");
        acquired->store(false);
    }
    if (!acquired->load()) {
        assertion->invalidate();
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<HLTApplicationTerminationAssertion>(new HLTApplicationTerminationAssertion(std::move(assertion)));
}

HLTApplicationTerminationAssertion::~HLTApplicationTerminationAssertion() {
    if (termAssertion_) {
        HLT_LOG(kLogError, "nil == self.termAssertion");
        std::abort();
    }
}

void HLTApplicationTerminationAssertion::invalidate() {
    // The reset below makes a second call do nothing and satisfies the destructor.
    if (termAssertion_) termAssertion_->invalidate();
    termAssertion_.reset();
}

}  // namespace hollet
