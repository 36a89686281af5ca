// Profile data from outside: a property list (XML or binary) or CMS signed data over one, and the
// stub written back for it. Whatever parses must write a stub that parses again as the same
// profile, without the payloads' secrets.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/profiles/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto profile = platform::profiles::Profile::profileWithData(std::span(data, size));
    if (!profile) return 0;
    (void)profile->removalDate();
    (void)profile->restrictionsOfPayloads();
    auto stub = profile->stubData();
    if (!stub) return 0;
    auto again = platform::profiles::Profile::profileWithStoredData(*stub);
    if (!again || !again->isStub() || again->identifier() != profile->identifier() || again->payloads().size() != profile->payloads().size())
        __builtin_trap();
    for (const auto& payload : again->payloads())
        for (std::string_view secret : platform::profiles::kSecretPayloadKeys)
            if (payload.content.count(std::string(secret))) __builtin_trap();
    return 0;
}
