#pragma once
// The Wi-Fi manager as a long-lived connection sees it: whether Wi-Fi is associated, the
// current network's name, association changes and the radio's power readings. Over the
// simulated network: associated while a Wi-Fi interface is up, the name from its "SSID" entry.
// The simulated radio takes no power measurements, so no reading arrives from it; a driver
// that takes them hands them to reportPowerReading(). Main queue only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace platform::network {

class PathMonitor;
struct NetworkPath;

// Keys of a power reading and of a link-change context.
inline constexpr std::string_view kWiFiManagerSSIDKey = "SSID";
inline constexpr std::string_view kWiFiManagerPMDurationKey = "PMDuration";        // ms the radio slept
inline constexpr std::string_view kWiFiManagerTotalDurationKey = "TotalDuration";  // ms measured
inline constexpr std::string_view kWiFiManagerMaxMeasurementErrorKey = "MaxMeasurementError";
inline constexpr std::string_view kWiFiManagerAssociatedKey = "Associated";

class WiFiManagerDelegate {
public:
    virtual ~WiFiManagerDelegate() = default;
    virtual void wifiManagerLinkDidChange(const common::Dictionary& context) = 0;
    virtual void wifiManagerGeneratedPowerReading(const common::Dictionary& reading) = 0;
};

class WiFiManager {
public:
    static WiFiManager& shared();

    void addDelegate(WiFiManagerDelegate* delegate);
    void removeDelegate(WiFiManagerDelegate* delegate);
    bool isWiFiAssociated() const;
    std::optional<std::string> currentSSID() const;
    void reportPowerReading(const common::Dictionary& reading);

private:
    WiFiManager() = default;
    void pathChanged(const NetworkPath& path);

    std::vector<WiFiManagerDelegate*> delegates_;
    std::unique_ptr<PathMonitor> monitor_;
    std::optional<bool> associated_;
};

}  // namespace platform::network
