#pragma once
// Every "Error" string brockeld answers, and the subset older peers (protocol version below 2)
// understand.

#include <algorithm>
#include <array>
#include <string_view>

namespace brockeld {

inline constexpr std::array<std::string_view, 39> kErrorVocabulary = {
    "InvalidResponse", "MissingKey", "MissingValue", "GetProhibited", "SetProhibited", "RemoveProhibited",
    "TGProtected", "TGChallengeRequired", "ImmutableValue", "PasswordProtected", "UserDeniedPairing",
    "UserDeniedPTP", "PairingDialogResponsePending", "PTPDialogResponsePending", "EscrowLocked", "MissingHostID",
    "InvalidHostID", "SessionActive", "SessionInactive", "MissingSessionID", "InvalidSessionID", "MissingService",
    "InvalidService", "ServiceLimit", "CheckinSetupFailed", "InvalidCheckin", "CheckinTimeout",
    "MissingPairRecord", "InvalidPairRecord", "SavePairRecordFailed", "ServiceProhibited",
    "PairingProhibitedOverThisConnection", "EnterPinCode", "GeneralNetworkPairingError", "QDPairingReset",
    "PasscodeRequired", "InvalidConnection", "Failure", "EscrowFailure"};

inline constexpr std::array<std::string_view, 19> kOlderErrorVocabulary = {
    "InvalidResponse", "MissingKey", "MissingValue", "GetProhibited", "SetProhibited", "RemoveProhibited",
    "ImmutableValue", "PasswordProtected", "MissingHostID", "InvalidHostID", "SessionActive", "SessionInactive",
    "MissingSessionID", "InvalidSessionID", "MissingService", "InvalidService", "InvalidCheckin", "CheckinTimeout",
    "MissingPairRecord"};

// The error an older peer is told in place of `error`.
inline std::string_view error_for_older_peer(std::string_view error) {
    if (std::find(kOlderErrorVocabulary.begin(), kOlderErrorVocabulary.end(), error) != kOlderErrorVocabulary.end())
        return error;
    return error == "ServiceProhibited" ? "InvalidService" : "MissingValue";
}

}  // namespace brockeld
