#pragma once
// The device models and builds of this system, named once: the simulated device's identity,
// the model lists that code branches on, and the fixtures of tests all read them from here.

#include <array>
#include <string_view>

namespace platform::device::models {

// Product types, oldest first.
inline constexpr std::string_view kFirstGeneration = "Tiklo1,1";
inline constexpr std::string_view kFirstGenerationLarge = "Tiklo1,2";
inline constexpr std::string_view kSecondGeneration = "Tiklo2,1";
inline constexpr std::string_view kSecondGenerationLarge = "Tiklo2,2";
inline constexpr std::string_view kThirdGeneration = "Tiklo3,1";
inline constexpr std::string_view kThirdGenerationLarge = "Tiklo3,2";

// The model the simulated device reports, and its board.
inline constexpr std::string_view kSimulatedProductType = kThirdGenerationLarge;
inline constexpr std::string_view kSimulatedHardwareModel = "T32tk";

// Models whose Wi-Fi chip has no WAPI support.
inline constexpr std::array<std::string_view, 3> kWithoutWAPISupport{kFirstGeneration, kFirstGenerationLarge,
                                                                     kSecondGeneration};

// Models that keep no Wi-Fi association or wake-on-Wi-Fi asserted while their paired phone is
// away: none of this system's so far.
inline constexpr std::array<std::string_view, 0> kWithoutPairedWiFiAssertion{};

// The device-specific suffix of Info.plist keys: "Key~tiklo" is what this device reads as "Key".
inline constexpr std::string_view kInfoKeyDeviceSuffix = "tiklo";

// The system's name, release and the builds of the simulated device.
inline constexpr std::string_view kSystemName = "Wrist";
inline constexpr std::string_view kProductVersion = "3.2";
inline constexpr std::string_view kCustomerBuild = "4T512";
inline constexpr std::string_view kInternalBuild = "4T500a";

}  // namespace platform::device::models
