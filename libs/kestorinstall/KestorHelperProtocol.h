#pragma once
// The installation helper's request protocol, shared by KestorHelperService and its client in
// kestord. A client opens one connection to the service per call and sends one dictionary
// message with the operation's name under "Operation" and its arguments; every operation but
// dieForTesting answers once. A failed operation's reply holds the error (common::Error's
// property-list form) under "Error"; stageItem's reply also holds the staged path and
// whether the staged item held a symbolic link.
//
// Only a client whose entitlement kEntitlement is the boolean true is served; any other is
// refused when it connects (its requests then fail as the connection ends).

#include <string_view>

namespace kestor::helper {

inline constexpr std::string_view kServiceName = "com.tamsor.KestorHelperService";
inline constexpr std::string_view kEntitlement = "com.tamsor.private.KestorHelperService.allowed";
inline constexpr std::string_view kLogGroupContainer = "systemgroup.com.tamsor.kestorhelperlogs";

inline constexpr std::string_view kOperationKey = "Operation";

// Operations, in the protocol's declared order, with their arguments and reply keys.
inline constexpr std::string_view kMigrateMobileContent = "migrateMobileContent";  // -> Error?
inline constexpr std::string_view kMigrateSystemAppData = "migrateSystemAppData";  // -> Error?
inline constexpr std::string_view kWipeStagingRoot = "wipeStagingRoot";            // -> Error?
// URL (string, an absolute device path), Options (dictionary) -> StagedURL, ContainedSymlink | Error
inline constexpr std::string_view kStageItem = "stageItem";
// Identifier (string), ContainerType (signed 32-bit), MigrateDataFrom (string) -> Error?
inline constexpr std::string_view kCreateSafeHarbor = "createSafeHarbor";
// BundleID (string), SnapshotToURL (string), OnlyV1AppIfPresent, PlaceholderOnly (booleans)
//   -> Result (dictionary) | Error
inline constexpr std::string_view kCreateAppSnapshot = "createAppSnapshot";
inline constexpr std::string_view kDieForTesting = "dieForTesting";  // no reply: the helper exits with 1

inline constexpr std::string_view kURLKey = "URL";
inline constexpr std::string_view kOptionsKey = "Options";
inline constexpr std::string_view kIdentifierKey = "Identifier";
inline constexpr std::string_view kContainerTypeKey = "ContainerType";
inline constexpr std::string_view kMigrateDataFromKey = "MigrateDataFrom";
inline constexpr std::string_view kBundleIDKey = "BundleID";
inline constexpr std::string_view kSnapshotToURLKey = "SnapshotToURL";
inline constexpr std::string_view kOnlyV1AppIfPresentKey = "OnlyV1AppIfPresent";
inline constexpr std::string_view kPlaceholderOnlyKey = "PlaceholderOnly";

inline constexpr std::string_view kErrorKey = "Error";
inline constexpr std::string_view kStagedURLKey = "StagedURL";
inline constexpr std::string_view kContainedSymlinkKey = "ContainedSymlink";
inline constexpr std::string_view kResultKey = "Result";

// Options of stageItem (and createSafeHarbor) the helper reads.
inline constexpr std::string_view kPerformCloneOption = "PerformTSFSClone";
// Written by kestord alone (any value a client put there is replaced): {"UID", "GID"}, the
// client's effective ids. The helper then moves or clones the item with those ids, so it
// stages only what the client itself could have moved; a safe harbor's source must be one the
// client could have taken apart itself.
inline constexpr std::string_view kClientCredentialsOption = "KestorClientCredentials";
inline constexpr std::string_view kCredentialsUIDKey = "UID";
inline constexpr std::string_view kCredentialsGIDKey = "GID";

}  // namespace kestor::helper
