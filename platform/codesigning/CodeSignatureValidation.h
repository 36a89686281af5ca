#pragma once
// The code-signature validation library: checks the signature of an executable or of a bundle's
// main executable (and, unless told otherwise, its sealed resources) against the device's
// anchors and static trust cache, and reports what it found. Format and trust rules:
// docs/CODE_SIGNATURES.md. Statuses are Mach-style values: the library's own are 0xE80080xx,
// a failed system call 0x0000C000 | errno (the device's numbering).

#include <cstdint>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace platform::codesigning {

using TTRStatus = std::uint32_t;

inline constexpr TTRStatus kTTRSuccess = 0;
inline constexpr TTRStatus kTTRErrorGeneral = 0xE8008001;
inline constexpr TTRStatus kTTRErrorNoSignature = 0xE8008002;
inline constexpr TTRStatus kTTRErrorCodeModified = 0xE8008003;
inline constexpr TTRStatus kTTRErrorResourcesModified = 0xE8008004;
inline constexpr TTRStatus kTTRErrorResourcesNotSealed = 0xE8008005;
inline constexpr TTRStatus kTTRErrorAdHocNotAllowed = 0xE8008006;
inline constexpr TTRStatus kTTRErrorUntrustedChain = 0xE8008007;
inline constexpr TTRStatus kTTRErrorBadSignature = 0xE8008008;
inline constexpr TTRStatus kTTRErrorNotInTrustCache = 0xE8008009;
inline constexpr TTRStatus kTTRErrorNotSoftwareSigning = 0xE800800A;
inline constexpr TTRStatus kTTRErrorBadDetachedSignature = 0xE800800B;
inline constexpr TTRStatus kTTRErrorMalformed = 0xE800800C;
inline constexpr TTRStatus kTTRPosixBase = 0x0000C000;

// Options (boolean numbers unless said otherwise).
inline constexpr std::string_view kTTRValidationOptionValidateSignatureOnly = "ValidateSignatureOnly";
inline constexpr std::string_view kTTRValidationOptionLogResourceErrors = "LogResourceErrors";
inline constexpr std::string_view kTTRValidationOptionAllowAdHocSigning = "AllowAdHocSigning";
// The cdhash must be in the static trust cache; one that is needs no certificate.
inline constexpr std::string_view kTTRValidationOptionTrustCacheOnly = "TrustCacheOnly";
// Data: a blob to use in place of the executable's own.
inline constexpr std::string_view kTTRValidationOptionDetachedSignature = "DetachedSignature";
// The signer must chain to a Platform anchor (the system's software-signing authority).
inline constexpr std::string_view kTTRValidationOptionUseSoftwareSigningCert = "UseSoftwareSigningCert";
// Integer: the offset of the slice of a fat file to check (default: the first).
inline constexpr std::string_view kTTRValidationOptionUniversalFileOffset = "UniversalFileOffset";

// Result keys.
inline constexpr std::string_view kTTRValidationInfoSigningID = "SigningID";                  // string
inline constexpr std::string_view kTTRValidationInfoEntitlements = "Entitlements";            // dictionary
inline constexpr std::string_view kTTRValidationInfoSignerCertificate = "SignerCertificate";  // data (leaf DER); absent for ad hoc
inline constexpr std::string_view kTTRValidationInfoDeveloperSigned = "DeveloperSigned";      // bool: a Developer anchor vouched
inline constexpr std::string_view kTTRValidationInfoSignerType = "SignerType";                // integer
inline constexpr std::string_view kTTRValidationInfoCDHash = "CDHash";                        // data (20 bytes)

enum TTRSignerType : std::int64_t { kTTRSignerTypeAdHoc = 0, kTTRSignerTypeDeveloper = 2, kTTRSignerTypePlatform = 5 };

inline constexpr std::string_view kPlatformAnchorsPath = "/System/Library/Security/CodeSigning/Anchors/Platform";
inline constexpr std::string_view kDeveloperAnchorsPath = "/System/Library/Security/CodeSigning/Anchors/Developer";

// `devicePath`: a bundle folder (its Info.plist's CFBundleExecutable is checked) or an
// executable. On success `info` holds the result keys above.
TTRStatus TTRValidateSignatureAndCopyInfo(std::string_view devicePath, const common::Dictionary& options, common::Dictionary* info);

// The text of one of the library's own statuses.
std::string TTRCopyErrorStringForErrorCode(TTRStatus status);

}  // namespace platform::codesigning
