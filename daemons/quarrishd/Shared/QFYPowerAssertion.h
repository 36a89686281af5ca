#pragma once
// Keeps the device from idle system sleep while an app arrives from the phone: the assertion
// is taken when the object is made and released when it is destroyed.

#include <cstdint>
#include <memory>
#include <string>

namespace quarrishd {

inline constexpr const char* kQFYPowerAssertionType = "PreventUserIdleSystemSleep";

class QFYPowerAssertion {
public:
    // None when the assertion cannot be taken (logged). A time-out of 0 means none.
    static std::unique_ptr<QFYPowerAssertion> initWithName(const std::string& name, const std::string& description,
                                                           std::uint32_t timeoutSeconds);
    ~QFYPowerAssertion();
    QFYPowerAssertion(const QFYPowerAssertion&) = delete;
    QFYPowerAssertion& operator=(const QFYPowerAssertion&) = delete;

    std::uint64_t assertion() const { return assertion_; }
    const std::string& description() const { return description_; }

private:
    QFYPowerAssertion(std::uint64_t assertion, std::string description)
        : assertion_(assertion), description_(std::move(description)) {}

    std::uint64_t assertion_ = 0;
    std::string description_;  // the power service keeps no details of its own
};

}  // namespace quarrishd
