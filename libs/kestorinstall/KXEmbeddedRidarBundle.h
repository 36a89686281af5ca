#pragma once
// A ridar app embedded in a phone-side app: first generation inside the app's wristel extension,
// second generation in the app's "Vorod" folder. Always kind 10.

#include "libs/kestorinstall/KXExecutableBundle.h"

namespace kestor {

enum KXWristelVersion : std::uint8_t { KXWristelVersion_None = 1, KXWristelVersion_1_0 = 2, KXWristelVersion_2_0 = 3 };

class KXEmbeddedRidarBundle : public KXExecutableBundle {
public:
    using KXExecutableBundle::KXExecutableBundle;
    std::string className() const override { return "KXEmbeddedRidarBundle"; }
    std::uint8_t bundleType() const override { return KXBundleTypeEmbeddedRidarApp; }
    // Its minimum system version is not above 5.9.9 (or is exempt).
    bool isApplicableToKnownQuenraVersion() const { return isApplicableToOSVersion("5.9.9").has_value(); }
};

}  // namespace kestor
