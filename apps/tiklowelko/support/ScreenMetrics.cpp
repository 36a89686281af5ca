#include "apps/tiklowelko/support/ScreenMetrics.h"

#include <memory>

#include "common/prefs/Preferences.h"
#include "platform/companionsetup/DeviceAttributes.h"
#include "platform/companionsetup/SetupLog.h"
#include "platform/dispatch/Once.h"
#include "platform/ui/CurrentDevice.h"

namespace tiklowelko {

namespace {

using platform::companionsetup::kCompanionLog;
using platform::ui::Color;

constexpr const char* kUnsupported = "IMPORTANT! Unsupported Screen Value!!";

// One once-read copy: the query itself and each picker keep their own, as they were written.
template <class T>
struct OnceCopy {
    platform::Once once;
    T value{};
};

struct Copies {
    OnceCopy<unsigned> query, metric, integerMetric, require;
    OnceCopy<bool> skipSyncTrap, testGuidedTour;
};

std::unique_ptr<Copies>& copies() {
    static std::unique_ptr<Copies> current = std::make_unique<Copies>();
    return current;
}

unsigned queriedVariant() {
    auto& copy = copies()->query;
    copy.once.call([&copy] { copy.value = platform::ui::CurrentDevice::current().deviceVariant(); });
    return copy.value;
}

unsigned variantCopy(OnceCopy<unsigned>& copy) {
    copy.once.call([&copy] { copy.value = queriedVariant(); });
    return copy.value;
}

bool defaultSwitch(OnceCopy<bool>& copy, const char* key) {
    copy.once.call([&copy, key] {
        auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
        auto value = prefs ? prefs->copyValue(key) : std::nullopt;
        copy.value = value && value->asBool().value_or(false);
    });
    return copy.value;
}

bool isEdition3() { return platform::companionsetup::DeviceAttributes::sharedDeviceController().edition() == 3; }
Color keyColor() { return platform::companionsetup::DeviceAttributes::sharedDeviceController().materialKeyColor(); }

template <class T>
T pick(unsigned variant, T v0, T v1, T v2, T v3) {
    switch (variant) {
        case 0: return v0;
        case 1: return v1;
        case 2: return v2;
        case 3: return v3;
        default:
            kCompanionLog.log(kUnsupported);
            return T{};
    }
}

}  // namespace

unsigned OYScreenVariant() { return queriedVariant(); }
bool OYScreenVariantIs2Or3() { return OYScreenVariant() == 2 || OYScreenVariant() == 3; }
bool OYScreenVariantAbove1() { return OYScreenVariant() > 1; }

bool OYRequireScreenVariant2Or3() {
    const unsigned variant = variantCopy(copies()->require);
    if (variant == 2 || variant == 3) return true;
    kCompanionLog.log(kUnsupported);
    return false;
}

float OYScreenVariantExtraInset() {
    switch (OYScreenVariant()) {
        case 3: return 9.5f;
        case 2: return 8.5f;
        default: return 0.0f;
    }
}

double OYScreenMetric(double v0, double v1, double v2, double v3) { return pick(variantCopy(copies()->metric), v0, v1, v2, v3); }

std::int32_t OYScreenIntegerMetric(std::int32_t v0, std::int32_t v1, std::int32_t v2, std::int32_t v3) {
    return pick(variantCopy(copies()->integerMetric), v0, v1, v2, v3);
}

Color OYMaterialKeyColor() { return keyColor(); }
Color OYOrangeKeyColor() { return isEdition3() ? keyColor() : Color::systemOrange(); }
Color OYWhiteKeyColor() { return isEdition3() ? keyColor() : Color::whiteColor(); }
Color OYOrangeWhiteColor() { return isEdition3() ? Color::whiteColor() : Color::systemOrange(); }
Color OYKeyGrayColor() { return isEdition3() ? Color::systemGray() : keyColor(); }

bool OYSkipSyncTrap() {
    const bool skip = defaultSwitch(copies()->skipSyncTrap, "SkipSyncTrap");
    kCompanionLog.log("%{public}@", skip ? "Skip SyncTrap" : "SyncTrap Mode");
    return skip;
}

bool OYTestGuidedTour() { return defaultSwitch(copies()->testGuidedTour, "TestGuidedTour"); }

namespace testing {
void resetScreenMetricsForTesting() { copies() = std::make_unique<Copies>(); }
}  // namespace testing

}  // namespace tiklowelko
