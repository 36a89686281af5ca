#pragma once
// The simulated network's name service: records by name and type that tests and wrist-device
// script, answered to the device's resolver clients. Names match without regard to case and a
// trailing dot. Plain data; the simulator confines it to its queue and keeps it for the boot.
//
// Record texts by type: "A" an IPv4 address, "AAAA" an IPv6 address, "TXT" one string of the
// record (at most 255 bytes; "key=value" by convention), "SRV" "PRIORITY WEIGHT PORT TARGET".
// Each set of records has a time to live. "localhost" answers A 127.0.0.1 and AAAA ::1.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::device {

class ResolverTable {
public:
    ResolverTable();

    static constexpr std::uint32_t kDefaultTimeToLive = 3600;

    // Replaces the records of a name and type; none removes them. A record that does not parse
    // as its type is refused, and so is a type other than A, AAAA, TXT and SRV.
    common::Result<void> set(const std::string& name, const std::string& type, std::vector<std::string> records,
                             std::uint32_t timeToLive = kDefaultTimeToLive);

    struct Answer {
        bool nameExists = false;
        std::vector<std::string> records;  // of the type asked
        std::uint32_t timeToLive = 0;
    };
    Answer lookup(const std::string& name, const std::string& type) const;

    // The table as the simulator publishes it ({"NAME TYPE": {"Records", "TimeToLive"}}), and a
    // lookup in that form, so processes answer queries without asking the simulator.
    common::Dictionary published() const;
    static Answer lookupIn(const common::Dictionary& published, const std::string& name, const std::string& type);

private:
    common::Dictionary entries_;  // in the published form
};

}  // namespace platform::device
