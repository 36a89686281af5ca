#pragma once
// The paired-device messaging service's side of account set-up: the keys of the setup
// server's response and of the authentication dictionary parsed from it, the service-defaults
// keys of the sign-in, the login-delegate printout (redacted: it names keys and kinds, never a
// value), and the sign-in of the messaging service with the maker's cloud account. The sign-in
// is recorded (this stand-in signs nobody in): each one is appended to kSignInRecordFile,
// which tests read with recordedSignIns(); the token is kept only as whether one was given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::companion {

// The name this service's parameters travel under in a setup request and response.
inline constexpr std::string_view kAuthenticationDictionaryKeyWYNDelegate = "com.tamsor.private.wyn.setup";

inline constexpr std::string_view kResponseKeyTamsorID = "tamsor-id";
inline constexpr std::string_view kResponseKeyAuthToken = "auth-token";
inline constexpr std::string_view kResponseKeyRealmUserID = "realm-user-id";
inline constexpr std::string_view kResponseKeyProfileID = "profile-id";
inline constexpr std::string_view kResponseKeyStatus = "status";
inline constexpr std::string_view kResponseKeyHandles = "handles";
inline constexpr std::string_view kResponseKeySelfHandle = "self-handle";

inline constexpr std::string_view kAuthenticationKeyTamsorID = "TamsorID";
inline constexpr std::string_view kAuthenticationKeySelfHandle = "SelfHandle";
inline constexpr std::string_view kAuthenticationKeyHandles = "Handles";

inline constexpr std::string_view kServiceDefaultsTamsorIDKey = "TamsorID";
inline constexpr std::string_view kServiceDefaultsAuthorizationIDKey = "AuthorizationID";
inline constexpr std::string_view kServiceDefaultsSelfHandleKey = "SelfHandle";
inline constexpr std::string_view kServiceDefaultsInvisibleAliasesKey = "InvisibleAliases";
inline constexpr std::string_view kServiceDefaultsVettedAliasesKey = "VettedAliases";

inline constexpr std::string_view kSignInRecordFile = "/var/mobile/Library/Logs/MessagingSetup/sign-ins.log";

// The authentication dictionary of a setup response: the account name, the self handle and
// the handles (dictionaries of "uri", "status", "is-user-visible") as the response gives them.
common::Dictionary authenticationDictionaryFromResponse(const common::Dictionary& response);
// The response's login-delegate content for the diagnostic log: its keys and value kinds.
std::string loginDelegateDescription(const common::Dictionary& response);
// "mailto:a@b.c" -> "a@b.c"; an identifier without a scheme stays as it is.
std::string strippedHandleIdentifier(std::string_view uri);

struct SignIn {
    std::string accountName;
    bool hadAuthToken = false;
    common::Dictionary serviceDefaults;
    std::optional<std::int64_t> status;
    common::Array handles;
};

void signInWithCloudAccount(const std::string& accountName, const std::optional<std::string>& authToken, const common::Dictionary& serviceDefaults,
                            std::optional<std::int64_t> status, const common::Array& handles);
std::vector<SignIn> recordedSignIns();

}  // namespace platform::companion
