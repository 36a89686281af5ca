#pragma once
// What the container manager (holletd) and its clients say to each other, named once: the
// service, the 32 commands with their request and reply keys, the result codes, the
// entitlements that admit clients, the container classes, and the keys of code-signing
// information and container info that clients and the daemon both read. The client library
// (ContainerManager.h) and the daemon include this; nothing else of either.
//
// A request is a dictionary message with "Command" (unsigned 64-bit, kCommandKey) and the
// command's keys; every reply carries "ReplyError" (unsigned 64-bit), 1 on success, else one of
// ResultCode (or an errno number a file operation ended with).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::containermanager {

inline constexpr std::string_view kServiceName = "com.tamsor.holletd";
// The kernel's (here: the launcher's) container upcall; its format is platform/sandbox's.
inline constexpr std::string_view kUpcallServiceName = "com.tamsor.holletd.upcall";
// The signing identifier the daemon's test client presents; accepted as the network-extension
// session manager on internal builds.
inline constexpr std::string_view kTestClientIdentifier = "com.tamsor.HolletProbe";

// ---- Commands -------------------------------------------------------------------------

enum class Command : std::uint64_t {
    CreateOrLookupContainer = 0,  // ContainerClass, UserID, Identifier, CreateIfNecessary, Transient -> ReplyUUID, ReplyExisted, ReplyPath, ReplyIdentifier
    ContainersForUser = 1,        // ContainerClass, UserID, Transient -> ReplyIdsArray, ReplyUUIDsArray
    ReplaceContainer = 2,         // Old/New ContainerUUID, ContainerClass, Identifier, ContainerUserID
    StageContainerForDelete = 3,  // ContainerClassesArray, UUIDsArray, UserIDsArray, IdentifiersArray (equal counts)
    DeleteContainersOnDeathRow = 4,  // answered once the death row is emptied
    SetInfoValue = 5,             // ContainerClass, UserID, UUID, Identifier, Key, Value (absent: remove)
    InfoValue = 6,                // ContainerClass, UserID, UUID, Identifier, Key -> ReplyInfoValue
    ContainerMetadata = 7,        // ContainerClass, UserID, UUID, Identifier, InfoDictRequested -> ReplyPath, ReplyTransient, ReplyInfoDictionary
    RecreateDefaultStructure = 8,  // ContainerClass, UserID, UUID, Identifier
    RegenerateDirectoryUUID = 9,   // ContainerClass, UserID, UUID, Identifier
    DeleteContainer = 10,          // ContainerClass, UserID, Identifier, Transient
    WipePluginDataContainerContent = 11,  // UserID, Identifier (class 4; entitlement wipeContainer)
    DeleteDataContainerContent = 12,      // ContainerClass, UserID, Identifier
    GroupContainerPaths = 13,        // UserID, Identifier -> ReplyGroupContainerDict
    GroupContainerIdentifiers = 14,  // UserID, Identifier -> ReplyGroupIdentifiersArray
    SystemContainerPath = 15,        // Identifier -> ReplyPath
    SystemGroupContainerPaths = 16,  // Identifier -> ReplyGroupContainerDict
    SystemGroupContainerPath = 17,   // Identifier, GroupIdentifier -> ReplyPath
    ProcessCodeSigningInfo = 18,     // CodeSigningInfo, Identifier, OptionsDictionary
    CodeSigningInfo = 19,            // Identifier -> ReplyInfoDictionary (21 when none)
    InvalidateCodeSigningInfo = 20,
    SetDataProtection = 21,          // ContainerClass, UserID, Identifier, DataProtectionClass, IsThirdParty, RetryIfLocked; answered when done
    RecreateDefaultStructureAlias = 22,
    DiskUsage = 23,                  // ContainerClass, UserID, UUID, Identifier -> ReplyDiskUsage
    PerformDataMigration = 24,
    RetryTest = 25,                  // UserID, NumRetryCrashes (internal builds)
    StageSharedContent = 26,         // Identifier, SourcePath, DestPath -> ReplyPath
    SetNetworkExtension = 27,        // ContainerClass, Identifier
    UserManagedAssetsPath = 28,      // Identifier, IsRelative, CreateIfNecessary -> ReplyPath, ReplyExisted
    DeleteUserManagedAsset = 29,     // Identifier, SourcePath
    PerformPerUserDataMigration = 30,
    SetTestLock = 31,                // TestLock (0-5; 6 with Enable false resets), Enable (internal builds)
};
inline constexpr std::uint64_t kCommandCount = 32;

// Request keys.
inline constexpr std::string_view kCommandKey = "Command";
inline constexpr std::string_view kContainerClassKey = "ContainerClass";
inline constexpr std::string_view kUserIdKey = "UserID";  // 1: the requesting client's own user
inline constexpr std::string_view kIdentifierKey = "Identifier";  // absent: the client's signing identifier
inline constexpr std::string_view kUuidKey = "UUID";
inline constexpr std::string_view kTransientKey = "Transient";
inline constexpr std::string_view kCreateIfNecessaryKey = "CreateIfNecessary";
inline constexpr std::string_view kKeyKey = "Key";
inline constexpr std::string_view kValueKey = "Value";
inline constexpr std::string_view kInfoDictRequestedKey = "InfoDictRequested";
inline constexpr std::string_view kOldContainerUuidKey = "OldContainerUUID", kNewContainerUuidKey = "NewContainerUUID";
inline constexpr std::string_view kOldContainerClassKey = "OldContainerClass", kNewContainerClassKey = "NewContainerClass";
inline constexpr std::string_view kOldContainerUserIdKey = "OldContainerUserID", kNewContainerUserIdKey = "NewContainerUserID";
inline constexpr std::string_view kOldIdentifierKey = "OldIdentifier", kNewIdentifierKey = "NewIdentifier";
inline constexpr std::string_view kContainerClassesArrayKey = "ContainerClassesArray";
inline constexpr std::string_view kUuidsArrayKey = "UUIDsArray";
inline constexpr std::string_view kUserIdsArrayKey = "UserIDsArray";
inline constexpr std::string_view kIdentifiersArrayKey = "IdentifiersArray";
inline constexpr std::string_view kGroupIdentifierKey = "GroupIdentifier";
inline constexpr std::string_view kCodeSigningInfoKey = "CodeSigningInfo";
inline constexpr std::string_view kOptionsDictionaryKey = "OptionsDictionary";
inline constexpr std::string_view kDataProtectionClassKey = "DataProtectionClass";
inline constexpr std::string_view kIsThirdPartyKey = "IsThirdParty";
inline constexpr std::string_view kRetryIfLockedKey = "RetryIfLocked";
inline constexpr std::string_view kNumRetryCrashesKey = "NumRetryCrashes";
inline constexpr std::string_view kSourcePathKey = "SourcePath", kDestPathKey = "DestPath";
inline constexpr std::string_view kIsRelativeKey = "IsRelative";
inline constexpr std::string_view kTestLockKey = "TestLock";
inline constexpr std::string_view kEnableKey = "Enable";

// Reply keys.
inline constexpr std::string_view kReplyErrorKey = "ReplyError";
inline constexpr std::string_view kReplyUuidKey = "ReplyUUID";
inline constexpr std::string_view kReplyExistedKey = "ReplyExisted";
inline constexpr std::string_view kReplyPathKey = "ReplyPath";
inline constexpr std::string_view kReplyIdentifierKey = "ReplyIdentifier";
inline constexpr std::string_view kReplyIdsArrayKey = "ReplyIdsArray";
inline constexpr std::string_view kReplyUuidsArrayKey = "ReplyUUIDsArray";
inline constexpr std::string_view kReplyInfoValueKey = "ReplyInfoValue";
inline constexpr std::string_view kReplyTransientKey = "ReplyTransient";
inline constexpr std::string_view kReplyInfoDictionaryKey = "ReplyInfoDictionary";
inline constexpr std::string_view kReplyGroupContainerDictKey = "ReplyGroupContainerDict";
inline constexpr std::string_view kReplyGroupIdentifiersArrayKey = "ReplyGroupIdentifiersArray";
inline constexpr std::string_view kReplyDiskUsageKey = "ReplyDiskUsage";

// ---- Result codes (the daemon's error domain) -------------------------------------------

inline constexpr std::string_view kErrorDomain = "HLTErrorDomain";

enum class ResultCode : std::uint64_t {
    Success = 1,
    MoveToTemporaryFailed = 4,
    RemoveTransientFailed = 5,
    CreateDirectoryFailed = 6,
    CreateStagingFailed = 7,
    MoveStagingToLiveFailed = 8,
    RemoveStagingFailed = 9,
    InvalidPath = 10,
    InvalidInput = 11,
    ReadFailed = 12,
    MoveOldToStagingFailed = 14,
    MoveNewToDestinationFailed = 15,
    DestroyFailed = 17,
    WrongArgumentKind = 18,
    UnhandledClass = 20,
    NotFound = 21,
    CannotReplaceItself = 22,
    ClassesDiffer = 23,
    NoInfoValue = 24,
    AlreadyExists = 27,
    RemoveContainerFailed = 28,
    InvalidFileContent = 29,
    InvalidReplaceJournal = 33,
    WriteFailed = 34,
    ReplaceJournalUnreadable = 35,
    RemoveFailed = 36,
    InvalidArgument = 38,
    Exception = 40,
    AssetOperationFailed = 41,
    CacheRebuildFailed = 43,
    CacheMissingMetadata = 44,
    CacheAddFailed = 45,
    CacheRemoveFailed = 46,
    CacheInvalidInput = 47,
    MoveToNewUuidFailed = 48,
    NotAcceptable = 49,
    NotEntitled = 55,
    UserIdsDiffer = 56,
    CountsDiffer = 60,
    LockedNotRetried = 61,
    ChangeOwnerFailed = 62,
    AclFailed = 63,
    MoveSharedContentFailed = 64,
    DatabaseFailed = 66,
    NotInDatabase = 67,
    UnexpectedChangeCount = 68,
    Superseded = 69,
    UserManagedAssetsNotFound = 71,
    AllocationFailed = 73,
};

constexpr std::uint64_t code(ResultCode c) { return static_cast<std::uint64_t>(c); }

// ---- Entitlements --------------------------------------------------------------------

inline constexpr std::string_view kEntitlementAllowed = "com.tamsor.private.Hollet.allowed";
inline constexpr std::string_view kEntitlementOtherIdLookup = "com.tamsor.private.Hollet.otherIdLookup";
// A dictionary: class short name -> array of identifiers the client may look up.
inline constexpr std::string_view kEntitlementLookup = "com.tamsor.private.Hollet.lookup";
// An array of the plug-in data identifiers whose content the client may wipe.
inline constexpr std::string_view kEntitlementWipeContainer = "com.tamsor.private.Hollet.wipeContainer";
inline constexpr std::string_view kEntitlementUserManagedAssets = "com.tamsor.private.Hollet.userManagedAssets";
inline constexpr std::string_view kEntitlementDeleteContainerContent = "com.tamsor.private.Hollet.deleteContainerContent";
inline constexpr std::string_view kEntitlementPivrant = "com.tamsor.private.Hollet.pivrant";
inline constexpr std::string_view kEntitlementTestability = "com.tamsor.private.Hollet.testability";
inline constexpr std::string_view kEntitlementStageSharedContent = "com.tamsor.private.Hollet.stageSharedContent";
inline constexpr std::string_view kEntitlementNetworkExtension = "com.tamsor.private.Hollet.networkExtension";

// ---- Container classes -----------------------------------------------------------------

enum class ContainerClass : std::uint64_t {
    Undefined = 0,
    AppBundle = 1,
    AppData = 2,
    PluginBundle = 3,
    PluginData = 4,
    VpnPluginBundle = 5,
    VpnPluginData = 6,
    AppGroup = 7,
    FrameworkBundle = 8,
    XpcServiceData = 9,
    InternalDaemonData = 10,
    TemporaryDirectory = 11,
    SystemData = 12,
    SystemGroup = 13,
    End = 14,
};
constexpr std::uint64_t classNumber(ContainerClass c) { return static_cast<std::uint64_t>(c); }

// User ids with a fixed meaning.
inline constexpr std::uint32_t kBundleUserId = 33;
inline constexpr std::uint32_t kSystemContainerUserId = 499;
// "UserID" 1 asks for the current (client's) user.
inline constexpr std::uint32_t kCurrentUserId = 1;

// Directory names indexed by class, 0 to 14.
inline constexpr std::array<std::string_view, 15> kClassDirectoryNames = {
    "Undefined",         "Bundle/Application", "Data/Application",    "Bundle/FennixPlugin", "Data/FennixPlugin",
    "Bundle/VPNPlugin",  "Data/VPNPlugin",     "Shared/AppGroup",     "Bundle/Framework",    "Data/XPCService",
    "Data/InternalDaemon", "Data/TempDir",     "Data/System",         "Shared/SystemGroup",  "MAX"};
// Short names (the keys of the lookup entitlement), entry i for class i + 1.
inline constexpr std::array<std::string_view, 13> kClassShortNames = {
    "app",      "appData",  "plugin",     "pluginData", "vpn",     "vpnData",    "appGroup",
    "framework", "xpcService", "daemon", "tempDir",    "systemData", "systemGroup"};

constexpr bool isValidClass(std::uint64_t c) { return c >= 1 && c <= 13; }
constexpr bool isBundleClass(std::uint64_t c) { return c < 64 && ((0x12AULL >> c) & 1); }
constexpr bool isDataClass(std::uint64_t c) { return c < 64 && ((0xED4ULL >> c) & 1); }
constexpr bool isSystemClass(std::uint64_t c) { return c == 12 || c == 13; }
constexpr bool isGroupClass(std::uint64_t c) { return c == 7 || c == 13; }
// The directory name of a valid class, "" otherwise.
constexpr std::string_view classDirectoryName(std::uint64_t c) { return isValidClass(c) ? kClassDirectoryNames[c] : ""; }
// The short name of a valid class; none for 0 and 14 and above.
constexpr std::optional<std::string_view> classShortName(std::uint64_t c) {
    if (!isValidClass(c)) return std::nullopt;
    return kClassShortNames[c - 1];
}

// The default sub-directories of a container of `containerClass`, in creation order (the
// platform's container library call): bundle classes have none; nothing, with `error` set to
// InvalidInput, for a class that is not 1 to 13.
std::optional<std::vector<std::string>> container_subdirectories_for_class(std::uint64_t containerClass,
                                                                           std::uint64_t* error);

// ---- Data protection ---------------------------------------------------------------------

// The platform's classes: 1 complete, 2 complete unless open, 3 until first user
// authentication, 4 none; 0 means none given.
inline constexpr int kProtectionNone = 0, kProtectionComplete = 1, kProtectionCompleteUnlessOpen = 2,
                     kProtectionUntilFirstUnlock = 3, kProtectionNoProtection = 4;

// ---- Keys both sides read ----------------------------------------------------------------

// Code-signing information (command 18) and its options.
inline constexpr std::string_view kCodeSigningEntitlementsKey = "com.tamsor.Hollet.Entitlements";
inline constexpr std::string_view kOptionDataContainerClass = "com.tamsor.Hollet.DataContainerClass";
inline constexpr std::string_view kOptionParentBundleId = "com.tamsor.Hollet.ParentBundleID";
inline constexpr std::string_view kOptionPlaceholderEntitlements = "com.tamsor.Hollet.PlaceholderEntitlements";
inline constexpr std::string_view kOptionRegisteredByCaller = "RegByCaller";
// Entitlements of apps that the daemon interprets.
inline constexpr std::string_view kApplicationGroupsEntitlement = "com.tamsor.security.application-groups";
inline constexpr std::string_view kSystemGroupsEntitlement = "com.tamsor.security.system-groups";
inline constexpr std::string_view kSystemGroupContainersEntitlement = "com.tamsor.security.system-group-containers";
inline constexpr std::string_view kSystemContainerEntitlement = "com.tamsor.security.system-container";
inline constexpr std::string_view kSystemGroupPrefix = "systemgroup.";
// A container's info dictionary.
inline constexpr std::string_view kInfoContentProtectionClass = "com.tamsor.Kestor.ContentProtectionClass";
inline constexpr std::string_view kInfoStaticDiskUsage = "com.tamsor.Kestor.StaticDiskUsage";
inline constexpr std::string_view kInfoCachedCodeSigningInfo = "com.tamsor.Kestor.CachedCodeSigningInfo";
inline constexpr std::string_view kInfoGroupContainerIds = "com.tamsor.Kestor.GroupContainerIDs";

}  // namespace platform::containermanager
