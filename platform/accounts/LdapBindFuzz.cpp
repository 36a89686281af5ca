// Answers and requests from outside, as the directory client and the test directory read them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/accounts/LdapBind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)platform::accounts::ldapBindResultCode(bytes);
    (void)platform::accounts::ldapParseSimpleBindRequest(bytes);
    return 0;
}
