#pragma once
// The client-type loaders file: for each type of client that sets restrictions, the loadable
// bundle that says which of its clients still exist (so truths of gone clients can be dropped)
// and makes them recompute their compliance, or "neverOrphanCheck" for a type whose truths always
// stay. A bundle is loaded only from /System/Library, owned by root and writable by nobody else.
//
// A loader bundle exports C functions named "<loaderClass>_<selector>" with these signatures.

#include <string_view>

namespace platform::profiles {

inline constexpr const char* kClientTypeLoadersFilePath = "/System/Library/ConfigurationProfiles/clientTypeLoaders.plist";

inline constexpr std::string_view kClientTypeLoaderBundlePathKey = "bundlePath";
inline constexpr std::string_view kClientTypeLoaderClassKey = "loaderClass";
inline constexpr std::string_view kClientTypeLoaderSelectorKey = "loaderSelector";
inline constexpr std::string_view kClientTypeRecomputeComplianceSelectorKey = "recomputeComplianceSelector";
inline constexpr std::string_view kClientTypeNeverOrphanCheckKey = "neverOrphanCheck";

extern "C" {
// Calls `add` once for every live client UUID of `clientType`.
using LiveClientUUIDsFunction = void(const char* clientType, void (*add)(void* context, const char* clientUUID), void* context);
// Makes the clients of `clientType` recompute their compliance.
using RecomputeComplianceFunction = void(const char* clientType);
}

}  // namespace platform::profiles
