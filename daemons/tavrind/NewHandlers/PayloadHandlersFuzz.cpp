// Profiles from outside, as the payload handlers read their payloads before anything is
// installed: every handler's prompts, and the records, dictionaries and domains the network,
// cellular, proxy and defaults handlers build from their payloads, and the accounts the DAV,
// LDAP and Exchange handlers make of theirs and the mail handler's account descriptions.
#include <cstddef>
#include <cstdint>
#include <span>

#include "daemons/tavrind/NewHandlers/TGCellularPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGDAVAccountPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGNewDefaultsPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewEASAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewEmailAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewGlobalHTTPProxyPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewWiFiPayloadHandler.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto profile = platform::profiles::Profile::profileWithData(std::span(data, size));
    if (!profile) return 0;
    auto handler = tavrind::TGProfileHandler::createHandler(*profile);
    if (!handler) return 0;
    for (const auto& payload : handler->payloadHandlers()) {
        (void)payload->userInputFields();
        if (auto* wifi = dynamic_cast<tavrind::TGNewWiFiPayloadHandler*>(payload.get())) (void)wifi->networkRecord({});
        if (auto* proxy = dynamic_cast<tavrind::TGNewGlobalHTTPProxyPayloadHandler*>(payload.get())) (void)proxy->proxiesDictionary();
        if (auto* cellular = dynamic_cast<tavrind::TGCellularPayloadHandler*>(payload.get())) (void)cellular->managedProfile();
        if (auto* defaults = dynamic_cast<tavrind::TGNewDefaultsPayloadHandler*>(payload.get())) (void)defaults->domains();
        if (auto* account = dynamic_cast<tavrind::TGDAVAccountPayloadHandler*>(payload.get())) (void)account->accountFromPayload({});
        if (auto* exchange = dynamic_cast<tavrind::TGNewEASAccountPayloadHandler*>(payload.get())) (void)exchange->accountFromPayload({});
        if (auto* mail = dynamic_cast<tavrind::TGNewEmailAccountPayloadHandler*>(payload.get())) {
            (void)mail->incomingAccountInfo({}, false);
            (void)mail->outgoingAccountInfo({});
        }
    }
    return 0;
}
