#pragma once
// A stand-in for the profile daemon's service in tests that run without a launcher: it serves
// the daemon's public service name under the current device root, answers every operation with
// its reply's neutral values (or an error given per selector) and keeps what it was asked, in
// arrival order. It stops serving when destroyed.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles::testing {

struct ServiceCall {
    std::string selector;
    common::Array arguments;
};

class ProfileServiceDouble {
public:
    static common::Result<std::unique_ptr<ProfileServiceDouble>> start();
    ~ProfileServiceDouble();

    // Later calls of `selector` fail with `error`.
    void failWith(const std::string& selector, common::Error error);
    std::vector<ServiceCall> calls() const;
    std::vector<std::string> selectors() const;
    // Waits until `count` calls came (false on the test time-out).
    bool waitForCalls(std::size_t count) const;

    struct State;

private:
    explicit ProfileServiceDouble(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform::profiles::testing
