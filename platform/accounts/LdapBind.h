#pragma once
// The one LDAP exchange the device needs: a simple bind (LDAPv3, RFC 4511) that tells whether
// the directory accepts an account's name and password, over TCP to port 389 (636 over TLS, for
// an account that uses SSL) or the account's port.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/accounts/AccountStore.h"

namespace platform::accounts {

inline constexpr std::int64_t kLdapResultSuccess = 0;
inline constexpr std::int64_t kLdapResultInvalidCredentials = 49;

// The bind request of message 1.
common::Bytes ldapSimpleBindRequest(std::string_view name, std::string_view password);
// The result code of the bind response at the start of `response`; none until one whole
// response is there or when it is not one.
std::optional<std::int64_t> ldapBindResultCode(std::span<const std::uint8_t> response);

// The other side, for a directory in tests: the name and password of a whole simple bind request
// at the start of `request`, and the response of message 1 with a result code.
struct LdapSimpleBind {
    std::string name, password;
};
std::optional<LdapSimpleBind> ldapParseSimpleBindRequest(std::span<const std::uint8_t> request);
common::Bytes ldapBindResponse(std::int64_t resultCode);

// Binds as the account's user; completes once on a global queue, as checkValidity does.
void checkLdap(const Account& account, common::Completion<void> completion);

}  // namespace platform::accounts
