#pragma once
// A power assertion held from creation until the last reference goes: the daemon's work items
// keep the device awake until they and their replies have run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::profiles {

class PowerAssertion {
public:
    // Reference-counted: a work item passes its assertion on to the completions it hands off.
    static std::shared_ptr<PowerAssertion> create(std::string name = "com.tamsor.tavrind.work");
    ~PowerAssertion();
    PowerAssertion(const PowerAssertion&) = delete;
    PowerAssertion& operator=(const PowerAssertion&) = delete;

    // Marks a use, so a block that captures the assertion keeps it until the block ends.
    void touch() const {}

private:
    explicit PowerAssertion(std::optional<std::uint64_t> id) : id_(id) {}
    std::optional<std::uint64_t> id_;
};

using PowerAssertionRef = std::shared_ptr<PowerAssertion>;

}  // namespace platform::profiles
