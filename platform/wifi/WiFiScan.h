#pragma once
// Scans of the Wi-Fi stand-in (WiFiManagerClient.h): its state's "Devices" (interface names;
// absent: one device, "en0") and "AccessPoints" (network records a scan finds; "CountryCode"
// is the text of an access point's 802.11d country element). A scan fails while "Power" is
// false or for a device the manager does not have.

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace platform::wifi {

// None when the manager's state cannot be read.
std::optional<std::vector<std::string>> copyDevices();

// The results and an error number (0: none) on `queue`, after the call returns. Answers 0 when
// the scan started, else an error number (and `done` is not called).
using ScanCompletion = std::function<void(std::vector<Network> results, int error)>;
int scanAsync(std::string_view device, Queue queue, ScanCompletion done);

// Up to `capacity` bytes of the network's 802.11d country element; none without one.
std::optional<std::string> get11dCountryCode(const Network& network, std::size_t capacity = 3);

}  // namespace platform::wifi
