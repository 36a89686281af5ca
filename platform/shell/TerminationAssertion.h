#pragma once
// The shell's application termination assertion: while one is held for a bundle identifier,
// the shell keeps that app terminated (it sends SIGTERM to the app's process it started and
// refuses to open the app again). Each acquisition is answered once, on a queue of its own: no
// error once the shell has taken the assertion; an error when it refuses, is not running or
// goes before it answers (the caller's entitlement is the shell's scene services'). Every
// acquisition, refusal, failure and invalidation is one record of the feed
// "shell-termination-assertions" (platform/simfeed), which the shell follows, so a test in any
// process of the root sees what is held, and can make the shell refuse.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/core/Result.h"

namespace platform::shell {

enum class TerminationReason { Installation, CacheDeletion, Critical };
const char* terminationReasonName(TerminationReason reason);

class TerminationAssertion {
public:
    using AcquisitionHandler = common::OnceCallback<void(std::optional<common::Error>)>;

    // Asks the shell to terminate the app and keep it terminated; `acquired` runs once.
    static std::shared_ptr<TerminationAssertion> create(std::string bundleIdentifier, TerminationReason reason,
                                                        AcquisitionHandler acquired);
    // The same with the caller's name for the assertion (shown in the shell's records) and its
    // efficacy, how hard the shell keeps the app down (0 when not given).
    static std::shared_ptr<TerminationAssertion> create(std::string bundleIdentifier, TerminationReason reason,
                                                        std::string name, std::int64_t efficacy, AcquisitionHandler acquired);
    ~TerminationAssertion();
    // Lets the app run again; a second call does nothing.
    void invalidate();

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }

    TerminationAssertion(std::string bundleIdentifier, TerminationReason reason, std::string id);

private:
    std::string bundleIdentifier_;
    TerminationReason reason_;
    std::string id_;
    bool valid_ = true;
};

struct TerminationAssertionRecord {
    std::string bundleIdentifier;
    std::string reason;  // terminationReasonName
    bool held = false;   // acquired and not yet invalidated
    bool refused = false;  // refused, or the shell did not answer
    std::string name;        // empty when none was given
    std::int64_t efficacy = 0;
};

// Every assertion asked for so far, in order.
common::Result<std::vector<TerminationAssertionRecord>> terminationAssertions();
// From now on the shell refuses (true) or grants (false) acquisitions.
common::Result<void> setTerminationAssertionsRefusedForTesting(bool refused);

}  // namespace platform::shell
