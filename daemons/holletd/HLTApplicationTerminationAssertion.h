#pragma once
// Keeps an app terminated while its container changes underneath it: the shell's termination
// assertion (platform/shell/TerminationAssertion.h), acquired before create() returns (it
// waits for the shell's answer, at most 30 s) and held until invalidate().

#include <memory>
#include <string>

namespace platform::shell {
class TerminationAssertion;
}

namespace hollet {

class HLTApplicationTerminationAssertion {
public:
    // Reasons: 0 installation, 1 cache deletion, 255 critical; any other aborts the process.
    static std::unique_ptr<HLTApplicationTerminationAssertion> create(const std::string& bundleIdentifier, int reason);
    ~HLTApplicationTerminationAssertion();
    void invalidate();

private:
    explicit HLTApplicationTerminationAssertion(std::shared_ptr<platform::shell::TerminationAssertion> assertion)
        : termAssertion_(std::move(assertion)) {}
    std::shared_ptr<platform::shell::TerminationAssertion> termAssertion_;
};

}  // namespace hollet
