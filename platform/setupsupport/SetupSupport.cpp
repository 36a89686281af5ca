#include "platform/setupsupport/SetupSupport.h"

#include "common/prefs/Preferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/companion/PairedDeviceRegistry.h"

namespace platform::setupsupport {

bool PSTikloSetupIsDone() {
    auto prefs = common::prefs::Preferences::forDomain(PSTikloWelkoIdentifier);
    auto done = prefs ? prefs->copyValue(PSTikloSetupDoneKey) : std::nullopt;
    return done && done->asBool() == true;
}

bool PSTikloSetupAssistantWantToRun() { return !PSTikloSetupIsDone(); }

bool OYTikloRegistryWantsWelko() { return !companion::PairedDeviceRegistry::shared().hasPairedLink(); }

std::string PSLocalizedStringForLanguage(std::string_view key, std::string_view table, std::string_view language) {
    const auto* main = bundle::Bundle::main();
    if (!main) return std::string(key);
    return main->localizedStringForLanguage(key, key, table, language);
}

}  // namespace platform::setupsupport
