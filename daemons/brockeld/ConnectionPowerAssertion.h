#pragma once
// The power assertion a network connection holds while it is served, so the device does not
// fall asleep under a host talking to it over the network. Named after the client once it
// gives its label; released when the connection ends.

#include <cstdint>
#include <optional>
#include <string>

namespace brockeld {

struct brockel_platform;

inline constexpr const char* kConnectionAssertionName = "com.tamsor.mobile.brockeld.active-connection";

class ConnectionPowerAssertion {
public:
    explicit ConnectionPowerAssertion(brockel_platform& platform);
    ~ConnectionPowerAssertion();
    ConnectionPowerAssertion(const ConnectionPowerAssertion&) = delete;
    ConnectionPowerAssertion& operator=(const ConnectionPowerAssertion&) = delete;

    // Renames it "<name> <label>"; the new one is taken before the old one goes.
    void name_for(const std::string& label);

private:
    brockel_platform& platform_;
    std::optional<std::uint64_t> id_;
};

}  // namespace brockeld
