/*
 * Answers structure calls on simulated services with functions that keep no state. A driver gets
 * the call and the service's current properties, and returns a result code, output bytes and the
 * property changes it wants. What has to last between calls lives in those properties, so the
 * caller must write the changes back before the next call. simulatedDriverFor picks the driver by
 * service class and returns a pointer to a constant that lasts as long as the program.
 */
#include "platform/device/SimulatedDrivers.h"

#include <algorithm>
#include <cstring>

namespace platform::device {

namespace {

namespace cm = credential_manager;

bool credentialManagerOffers(std::int64_t type) { return type == cm::kUserClientType; }

DriverCallOutcome credentialManagerCall(const DriverCall& call, const common::Dictionary& properties) {
    if (call.selector != cm::kCommandSelector) return {kDriverUnsupported, {}, {}};
    const common::Bytes& in = call.input;
    // The length is tested first, so the magic and the header bytes are read only when they are
    // there.
    if (in.size() < cm::kHeaderLength || !std::equal(std::begin(cm::kMagic), std::end(cm::kMagic), in.begin()) ||
        in[5] != 0 || in[7] != 0)
        return {kDriverBadArgument, {}, {}};
    if (in[4] != cm::kKernelControlCommand) return {kDriverUnsupported, {}, {}};
    const std::size_t inputLength = in.size() - cm::kHeaderLength;
    // At least 4 must be present before 4 is subtracted: the lengths are unsigned, and 3 - 4 would
    // wrap to a huge number.
    if (in[6] != 0 || inputLength < 4 || inputLength - 4 > cm::kMaxKernelControlData) return {kDriverBadArgument, {}, {}};
    // Least significant byte first: 01 00 00 00 is code 1.
    const std::uint32_t code = static_cast<std::uint32_t>(in[8]) | static_cast<std::uint32_t>(in[9]) << 8 |
                               static_cast<std::uint32_t>(in[10]) << 16 | static_cast<std::uint32_t>(in[11]) << 24;
    if (code != cm::kTrustedDeviceAttachedCode) return {kDriverUnsupported, {}, {}};
    // This code takes no data, so even 4 extra bytes, well within the general limit, are refused.
    if (inputLength != 4) return {kDriverBadArgument, {}, {}};
    auto it = properties.find(cm::kTrustedDeviceNoticesProperty);
    // A missing or non-integer count reads as 0, so the first notice writes 1.
    const std::int64_t notices = it == properties.end() ? 0 : it->second.asInt64().value_or(0);
    return {kDriverSuccess, {}, {{std::string(cm::kTrustedDeviceNoticesProperty), common::Value(notices + 1)}}};
}

constexpr SimulatedDriver kCredentialManager{credentialManagerOffers, credentialManagerCall};

// The storage controller's export: selector 0xFE000200 answers the size of the export (4 bytes,
// little-endian), 0xFE000100 the bytes themselves, from the service's "ExportAll" data.
constexpr std::uint32_t kNandSizeSelector = 0xFE000200;
constexpr std::uint32_t kNandExportSelector = 0xFE000100;

bool nandOffers(std::int64_t type) { return type == 0; }

DriverCallOutcome nandCall(const DriverCall& call, const common::Dictionary& properties) {
    auto it = properties.find("ExportAll");
    const common::Bytes* exported = it == properties.end() ? nullptr : it->second.data();
    if (!exported) return {kDriverNotAttached, {}, {}};
    if (call.selector == kNandSizeSelector) {
        if (call.outputCapacity < 4) return {kDriverBadArgument, {}, {}};
        // Sent lowest byte first: 300 bytes, 0x12C, goes out as 2C 01 00 00.
        const auto size = static_cast<std::uint32_t>(exported->size());
        return {kDriverSuccess,
                {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size >> 16),
                 static_cast<std::uint8_t>(size >> 24)},
                {}};
    }
    if (call.selector == kNandExportSelector) {
        // A buffer that is too small is refused rather than filled in part; the size selector
        // tells a client how much it needs.
        if (call.outputCapacity < exported->size()) return {kDriverBadArgument, {}, {}};
        return {kDriverSuccess, *exported, {}};
    }
    return {kDriverUnsupported, {}, {}};
}

constexpr SimulatedDriver kNandController{nandOffers, nandCall};

namespace integrity = integrity_facility;

bool integrityOffers(std::int64_t type) { return type == integrity::kUserClientType; }

DriverCallOutcome integrityCall(const DriverCall& call, const common::Dictionary& properties) {
    auto it = properties.find(integrity::kLoadedCDHashesProperty);
    // A copy, since the properties are read-only here; the extended list goes back whole as a
    // property change.
    common::Array loaded = it != properties.end() && it->second.array() ? *it->second.array() : common::Array{};
    const common::Bytes& in = call.input;
    if (call.selector == integrity::kQueryCDHashSelector) {
        if (in.size() != integrity::kCDHashLength) return {kDriverBadArgument, {}, {}};
        const bool found = std::any_of(loaded.begin(), loaded.end(), [&](const common::Value& v) { return v.data() && *v.data() == in; });
        return {found ? kDriverSuccess : kDriverNotFound, {}, {}};
    }
    if (call.selector != integrity::kLoadTrustCacheSelector) return {kDriverUnsupported, {}, {}};
    if (in.size() < 8 || !std::equal(in.begin(), in.begin() + 4, "TSTC")) return {kDriverBadArgument, {}, {}};
    // Most significant byte first: 00 00 00 02 is 2.
    const std::uint64_t count = std::uint64_t(in[4]) << 24 | std::uint64_t(in[5]) << 16 | std::uint64_t(in[6]) << 8 | in[7];
    // Two hashes need 8 + 2 * 20 = 48 bytes exactly. The loop below relies on this to cut whole
    // hashes, and the 64-bit product cannot wrap for a 32-bit count.
    if (in.size() - 8 != count * integrity::kCDHashLength) return {kDriverBadArgument, {}, {}};
    for (std::size_t at = 8; at < in.size(); at += integrity::kCDHashLength) {
        common::Bytes hash(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + integrity::kCDHashLength));
        // The search covers hashes added earlier in this loop, so a hash repeated within one cache
        // is kept once.
        if (std::none_of(loaded.begin(), loaded.end(), [&](const common::Value& v) { return v.data() && *v.data() == hash; }))
            loaded.emplace_back(std::move(hash));
    }
    return {kDriverSuccess, {}, {{std::string(integrity::kLoadedCDHashesProperty), common::Value(std::move(loaded))}}};
}

constexpr SimulatedDriver kIntegrityFacility{integrityOffers, integrityCall};

}  // namespace

const SimulatedDriver* simulatedDriverFor(std::string_view serviceClass) {
    if (serviceClass == cm::kServiceClass) return &kCredentialManager;
    if (serviceClass == integrity::kServiceClass) return &kIntegrityFacility;
    if (serviceClass == "TamsorNANDFTL") return &kNandController;
    return nullptr;
}

}  // namespace platform::device
