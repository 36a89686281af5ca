#pragma once
// Legacy configuration-profile stores for the migrator's tests: from a small description, the
// files one older build left in a device root, in that build's formats. Tests and the fixture
// tool only; never linked by the device's own programs.
//
// The description (a property-list dictionary):
//   "Layout"       one per older build:
//                  "ArrayManifest"   the store in its old folder, the manifest an array of
//                                    identifiers, full copies only;
//                  "InterimManifest" the store in its old folder, the manifest at its interim
//                                    name with the legacy arrays, full copies beside old stubs
//                                    that still hold the signed profile;
//                  "OldStubs"        the store already in the system group container, a
//                                    dictionary manifest listing hidden profiles twice, old stubs
//                                    only.
//   "Profiles"     [{"Identifier", "UUID", "DisplayName", "Signed" (bool), "Locked" (bool),
//                    "RemovalPasscode", "Hidden" (bool), "Payloads" [payload dictionaries],
//                    "OTA" {"URL", "Challenge", "PersistentReference" (data)}: the over-the-air
//                    enrolment that installed it, "EnrollmentReference" (data): a hidden
//                    enrolment profile's first payload's "PERSISTENT_REF"}]
//   "Truth"        the restrictions file; "Metadata" the old metadata file
//   "Tags"         payload UUID -> account tag
//   "Supervision"  the old supervision file ({"organization": ...})
//   "Preferences"  domain -> {key: value}, the mobile user's preference domains
// Unknown keys are refused, so a typo does not quietly make a smaller store.

#include <filesystem>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace legacystores {

// The files it wrote, as device paths, in writing order.
common::Result<std::vector<std::string>> writeLegacyStore(const std::filesystem::path& root, const common::Dictionary& description);

// A profile's document as older builds kept its full copy (XML property list).
common::Result<common::Bytes> profileDocument(const common::Dictionary& profile);

}  // namespace legacystores
