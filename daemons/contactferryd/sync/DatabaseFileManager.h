#pragma once
// Where the daemon keeps its state for the paired phone: "AddressBook" in the current
// pairing's store folder. Looked up at every call, so a pairing made (or switched) later is
// picked up by the next caller.

#include <optional>
#include <string>
#include <string_view>

namespace contactferryd {

class ABSDatabaseFileManager {
public:
    static std::optional<std::string> pairingStorePath();
    static std::optional<std::string> pairingID();
    // The device path of the state file, its folder made when missing; none without a pairing.
    static std::optional<std::string> syncStateDBPathFor(std::string_view fileName);
};

}  // namespace contactferryd
