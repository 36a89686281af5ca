#pragma once
// A process's entitlements: named values that say what it may ask of a daemon. They never come
// from the process itself. Two sources, in order:
//   1. the launch service's record of a job it started, written when it starts the process
//      under "<platform state>/entitlements/<process id>.plist" (the id is unique for the boot,
//      unlike a pid);
//   2. the device's manifest: the fragments in "/System/Library/Platform/Entitlements", one
//      "<deliverable>.plist" that each deliverable installs beside its programs, each a
//      dictionary from an executable's device path to its entitlements dictionary. Entries of
//      several fragments for one executable merge, the later fragment (by file name) winning a key.
// The launch service records, for every process it starts, the job file's entitlements over the
// manifest's for the job's program, so a daemon of any user (which cannot read another user's
// executable) knows them. Records, fragments and their folders must be owned by root and
// writable by nobody else, or they are ignored; an executable without an entry has none.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::ipc {

inline constexpr std::string_view kEntitlementFragmentsFolder = "/System/Library/Platform/Entitlements";

class Entitlements {
public:
    Entitlements() = default;
    explicit Entitlements(common::Dictionary values) : values_(std::move(values)) {}

    const common::Dictionary& values() const { return values_; }
    const common::Value* value(std::string_view name) const;
    // The forms daemons check: the entitlement is boolean true; a string equal to `operation`
    // or an array containing it; a dictionary whose `key` holds boolean true.
    bool has(std::string_view name) const;
    bool allows(std::string_view name, std::string_view operation) const;
    bool grantsKey(std::string_view name, std::string_view key) const;

private:
    common::Dictionary values_;
};

// The boolean reading of an entitlement's value, as daemons that take "YES" or 1 for true read
// it: a boolean is itself; a number is true when not zero; a string is true when it starts with
// "Y", "y", "T" or "t" and false otherwise; any other value (arrays, dictionaries, data, dates)
// has none.
std::optional<bool> booleanReading(const common::Value& value);
// The number reading, as daemons that test an entitlement's value as a number read it: true for
// a boolean true or a number other than zero; false for everything else, a string ("YES") too.
bool numberTrueReading(const common::Value& value);

// The launch service's record for a process, keyed by its boot-unique id.
std::string jobEntitlementsRecordPath(std::uint64_t uniqueProcessId);
// Written by the launch service right after it starts a job's process.
common::Result<void> recordJobEntitlements(std::uint64_t uniqueProcessId, const common::Dictionary& entitlements);
void removeJobEntitlements(std::uint64_t uniqueProcessId);

// The entitlements of the executable at `executableDevicePath` per the device's manifest.
Entitlements manifestEntitlements(std::string_view executableDevicePath);
// What the launch service records for a job running `programDevicePath`: the job file's
// entitlements (`declared`, from a file of root's alone) over the manifest's.
common::Dictionary jobEntitlements(std::string_view programDevicePath, const common::Dictionary& declared);
// Entitlements of a process: its launch record, else its executable's manifest entry.
Entitlements entitlementsOf(std::uint64_t uniqueProcessId, const std::optional<std::string>& executableDevicePath);

// Tests: adds (or replaces) the entry of an executable in the current device root's manifest
// (its fragment "Testing.plist").
common::Result<void> grantEntitlementsForTesting(std::string_view executableDevicePath, common::Dictionary entitlements);

// Code-signing identifiers ("com.tamsor.kestord") are attested the same way: the device's
// manifest "/System/Library/Platform/SigningIdentifiers.plist" maps an executable's device path
// to its identifier, under the same ownership rule. None for an executable without an entry.
inline constexpr std::string_view kSigningIdentifierManifestPath = "/System/Library/Platform/SigningIdentifiers.plist";
std::optional<std::string> signingIdentifierOf(const std::optional<std::string>& executableDevicePath);
common::Result<void> grantSigningIdentifierForTesting(std::string_view executableDevicePath, std::string identifier);

}  // namespace platform::ipc
