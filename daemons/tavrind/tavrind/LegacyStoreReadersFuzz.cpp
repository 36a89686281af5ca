// What an older build left, as the migrator reads it: a manifest, a stub with its signed
// profile, a full copy (signed or not) and the passcode history file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/plist/PropertyList.h"
#include "daemons/tavrind/tavrind/TGMigratorStore.h"
#include "platform/profiles/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const common::Bytes bytes(data, data + size);
    auto [content, signers] = tavrind::migration::unwrapSigned(bytes);
    (void)signers;
    (void)platform::profiles::Profile::profileWithData(content);
    auto value = common::plist::read(bytes);
    if (!value) return 0;
    if (common::Dictionary* dictionary = value->dictionary()) {
        (void)tavrind::migration::manifestIdentifiers(*dictionary);
        if (const common::Value* passcodes = value->find("Passcodes"); passcodes && passcodes->array())
            (void)tavrind::migration::convertedLegacyHistory(*passcodes->array());
        (void)tavrind::migration::moveSignerCertificatesInProfileStubDictionary(*dictionary);
    }
    return 0;
}
