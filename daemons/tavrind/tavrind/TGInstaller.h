#pragma once
// The installer: installs and removes configuration profiles, keeps their stubs in the system
// and the user storage directories and their identifiers in each store's manifest, and turns
// the restrictions payloads of every installed profile into the profile restrictions it hands
// to the restriction writer. Runs on the service server's worker queue only.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

class TGInteractionClient;
class TGProfileHandler;

using platform::profiles::kInstallProfileOptionInstallationType;
using platform::profiles::kInstallProfileOptionIsCloudLocked;
using platform::profiles::kInstallProfileOptionIsOTAInstallation;
using platform::profiles::kInstallProfileOptionIsOTAUpdate;
using platform::profiles::kInstallProfileOptionManagingProfileIdentifier;
inline constexpr std::string_view kVPNPayloadType = "com.tamsor.vpn.managed";

// 2 installs for the user; every other value counts as the system.
enum class InstallationType { System = 1, User = 2 };
InstallationType installationTypeOf(const common::Dictionary& options);
// The managing profile the options name; an empty identifier names none.
const std::string* managingProfileIdentifierOf(const common::Dictionary& options);
InstallationType installationTypeFromNumber(std::int64_t type);

class TGInstaller {
public:
    static TGInstaller& sharedInstaller();

    // The installed profile's identifier; on failure code 4001 over the step's error. Every
    // interactive step is skipped without a client.
    common::Result<std::string> installProfileData(const common::Bytes& data, common::Dictionary options,
                                                   const std::shared_ptr<TGInteractionClient>& client = nullptr);
    // Removes the stub and the manifest entry when present, then recomputes the restrictions;
    // the profiles it manages go with it, and its own management relation goes.
    // Before an installation: without a management profile, the management files go, and so do
    // profiles whose manager is no longer installed.
    void cleanUp();
    void removeManagedProfilesIfNecessary();
    void removeProfileWithIdentifier(const std::string& identifier, InstallationType type);
    // The profile that manages this one in the store of `type`; none when none does.
    std::optional<std::string> managingProfileIdentifierForProfileIdentifier(const std::string& identifier, InstallationType type) const;
    std::optional<platform::profiles::Profile> installedProfileWithIdentifier(const std::string& identifier, InstallationType type) const;
    // Any store's installed profile of that identifier, the user's first.
    std::optional<platform::profiles::Profile> installedProfileWithIdentifier(const std::string& identifier) const;
    // Hands the restrictions of every installed profile to the restriction writer, rebuilt from
    // the stubs (a stub that cannot be read or combined contributes none), and rebuilds what
    // other subsystems derive from them.
    common::Result<void> recomputeProfileRestrictions();
    // On a supervised device the cloud configuration enrolled with a management server, that
    // server's profile takes over the system's ordinary profiles installed before it (during
    // setup) that hold only payloads it may manage.
    static void considerProfilesInstalledDuringWelkoForManagement();

    // Fetches the installed profile's next version from the profile service it came from and
    // installs it; code 4013 over the step's error otherwise.
    common::Result<std::string> updateProfileWithIdentifier(const std::string& identifier, const std::shared_ptr<TGInteractionClient>& client = nullptr);

    // Lookups of the store. Filter flags as the manifest takes them (Manifest.h).
    std::vector<std::string> identifiersOfInstalledProfilesWithFilterFlags(std::int64_t flags) const;
    // The stub's device path in the store of `type` (the system's for anything but the user),
    // whether or not the file exists; none when no store lists the identifier.
    std::optional<std::string> pathToInstalledProfileByIdentifier(const std::string& identifier, InstallationType type) const;
    // The stub of the first installed profile whose UUID it is; unreadable stubs are passed over.
    std::optional<std::string> pathToInstalledProfileByUUID(const std::string& uuid) const;
    // The first profile the flags select (every one by default), other than the excluded one,
    // that holds a payload of the type.
    std::optional<platform::profiles::Profile> existingProfileContainingPayloadType(std::string_view payloadType, const std::string& excludingIdentifier,
                                                                                   std::int64_t flags = 3) const;
    // Visits, in manifest order, each profile the flags select that meets the criteria, until
    // the visitor answers false. Profiles whose stubs do not read are passed over.
    static void enumerateProfilesWithCriteria(const std::function<bool(const platform::profiles::Profile&)>& criteria, std::int64_t flags,
                                              const std::function<bool(const platform::profiles::Profile&)>& visitor);

    // Whether only a supervised device may take the payload.
    static bool deviceSupervisionRequiredForPayload(const platform::profiles::Payload& payload);

    // The queue of profile data waiting for the user; its UUID, or code 4000. `suitsThisDevice`:
    // whether this device takes every payload of the queued profile.
    common::Result<std::string> queueProfileDataForInstallation(const common::Bytes& data, bool& suitsThisDevice);
    std::optional<common::Bytes> popProfileDataAtHeadOfInstallationQueue();
    void removeAllProfilesFromInstallationQueue();

    // The accounts that the running update set aside, per payload handler kind: the new version's
    // accounts of that kind do not count them as duplicates. None for a kind nothing set aside.
    void addSetAsideAccountIdentifier(const std::string& identifier, std::string_view payloadClass);
    std::optional<std::vector<std::string>> setAsideAccountIdentifiersForPayloadClass(std::string_view payloadClass) const;

private:
    TGInstaller() = default;
    // Sets aside the installed profile it replaces, stages and installs the handler's payloads,
    // stores the stub and the manifest entry and recomputes the restrictions; on a failure (4001
    // over the step's error) every step is undone and the replaced profile is back.
    common::Result<std::string> installProfileHandler(TGProfileHandler& handler, const common::Dictionary& options,
                                                      const std::shared_ptr<TGInteractionClient>& client);
    // The handler of the installed profile of the same identifier and store, when the new one may
    // replace it (4015, 12012, 12013, 4008 when not); none when there is no such profile.
    common::Result<std::shared_ptr<TGProfileHandler>> replacedProfileHandler(const platform::profiles::Profile& profile,
                                                                             const common::Dictionary& options,
                                                                             const std::shared_ptr<TGInteractionClient>& client,
                                                                             bool& isMDMReplacement);
    static void writeReplacedStub(const platform::profiles::Profile& profile, InstallationType type);
    // With a client: the warnings, refused (4004) unless the user chose to go on.
    static common::Result<void> showWarnings(const common::Array& warnings, const std::shared_ptr<TGInteractionClient>& client);
    // The profile's warnings; of an over-the-air update only those the original did not show.
    static common::Result<void> showWarningsForProfile(const platform::profiles::Profile& profile, const platform::profiles::Profile* original,
                                                       const common::Dictionary& options, const std::shared_ptr<TGInteractionClient>& client);
    // Takes away the relations to the profiles it manages, or else the one to its manager.
    void detachManagementRelations(const std::string& identifier, InstallationType type);
    void reallyRemoveProfileWithIdentifier(const std::string& identifier, InstallationType type);
    // Whether replacing `installed` by `profile` is a management server's replacement of its own
    // profile: 4015 and 12012 when it may not be one.
    static common::Result<bool> checkForMDMReplacement(const platform::profiles::Profile& profile, const platform::profiles::Profile& installed,
                                                       const std::shared_ptr<TGInteractionClient>& client);
    void removeOrphanedResources();
    // Whether any profile went.
    bool removeOrphanedManagedProfiles();
    // The end of every installation, whatever its outcome: the set-aside accounts go, then the
    // orphans, and what other subsystems derive from the profiles is rebuilt.
    void finishInstallation();
    void removeOrphanedCertificates();
    std::deque<common::Bytes> queuedProfiles_;
    std::map<std::string, std::set<std::string>, std::less<>> setAsideAccountIdentifiers_;
};

}  // namespace tavrind
