/*
 * Carries out one install request, from a package path to the registry entries of what was
 * installed. The helper first takes over the package; it is then classified, unpacked or moved
 * into a staging directory, and searched for bundles, which are locked and sorted into new
 * installs, patches and parallel placeholders. Each resulting installable runs through its stages
 * in turn and adds to the receipt. The steps hand work on through fields such as the package path,
 * format, staging paths and locked identifiers, so their order is fixed. Locks, termination
 * assertions and staging directory are given up in cleanUp on success and failure alike.
 */
#include "daemons/kestord/KXInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "common/core/Errno.h"
#include "common/core/Time.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "daemons/kestord/KXApplicationTerminationAssertion.h"
#include "daemons/kestord/KXClientConnection.h"
#include "daemons/kestord/KXHelperServiceClient.h"
#include "daemons/kestord/KXInstallableBundle.h"
#include "daemons/kestord/KXInstallableBundlePatch.h"
#include "daemons/kestord/KXInstallationLocks.h"
#include "daemons/kestord/KXQRKWrapper.h"
#include "daemons/kestord/KXTransactionLog.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

namespace {

using common::Value;

constexpr const char* kIncompleteDownloadAttribute = "com.tamsor.flumex.incomplete_extraction";

// "/S/1/x.zel" gives "x.zel", a path without a slash comes back whole, and one ending in a slash
// gives an empty string.
std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// "/S/1/x.zel" gives "/S/1". A path directly under the root, or one without a slash, gives "/".
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}
// The dot is looked for in the last component only, so "/a.b/c" has no extension instead of "b/c".
// The result comes without its dot: "X.app" gives "app".
std::string extensionOf(const std::string& path) {
    const std::string name = lastComponent(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool booleanOption(const common::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return KXBooleanValue(it != options.end() ? &it->second : nullptr, false);
}

// The numbers are those _manifestPathForBase puts in its `patchType` argument.
const char* patchTypeWord(int type) { return type == 1 ? "Delta" : type == 2 ? "Parallel" : "Invalid"; }

double seconds(std::uint64_t nanos) { return static_cast<double>(nanos) / 1000000000.0; }

}  // namespace

KXInstaller::KXInstaller(std::string url, common::Dictionary options, std::shared_ptr<KXClientConnection> client)
    : installURL_(std::move(url)), options_(std::move(options)), client_(std::move(client)) {}

// Releases what an installer still holds when it goes away. cleanUp resets both optionals, so
// after a normal run nothing is unlocked or invalidated a second time. The staging directory is
// left to cleanUp.
KXInstaller::~KXInstaller() {
    if (lockedIdentifiers_) unlock_identifier(Value(common::Array(lockedIdentifiers_->begin(), lockedIdentifiers_->end())));
    if (outstandingTerminationAssertions_)
        for (auto& assertion : *outstandingTerminationAssertions_) assertion->invalidate();
}

// Without a client, progress is dropped. Without a percentage the status goes out alone, as for
// "TakingInstallLock", where the wait has no known length.
void KXInstaller::_fireCallbackWithStatus(const std::string& status, std::optional<std::int64_t> percent) const {
    if (!client_) return;
    if (percent) client_->sendProgressWithStatus(status, static_cast<std::uint32_t>(*percent));
    else client_->sendProgressWithStatus(status);
}

// The work runs inside a lambda so that an early return, including those made by TRY, leaves only
// the lambda. cleanUp and the closing transaction record then follow whatever the outcome.
common::Result<void> KXInstaller::performInstallationWithError() {
    const std::uint64_t t0 = common::uptimeNanos();
    const auto packageType = options_.find("PackageType");
    // A missing type, or one that is not a string, counts as "Customer".
    packageType_ = packageType != options_.end() && packageType->second.string() ? *packageType->second.string() : "Customer";
    std::vector<std::string> installed;
    std::optional<std::pair<std::uint32_t, std::string>> started;  // the installable in progress: install type, identifier

    auto result = [&]() -> common::Result<void> {
        TRY_ASSIGN(bool containedSymlink, _takeOwnershipOfInstallable());
        KX_LOG(kKXLogDebug, "self.installURL after ownership change = %@", installURL_);
        // The helper's directory is this request's from here on, so a package refused while it
        // is classified goes with it too.
        stagingRoot_ = parentOf(installURL_);
        TRY(_setupPackageStateWithError());
        _fireCallbackWithStatus("CreatingStagingDirectory", 5);
        _fireCallbackWithStatus("ExtractingPackage", 15);
        TRY(_extractPackage(containedSymlink));
        _fireCallbackWithStatus("InspectingPackage", 20);
        // Counted from the start of the request, so it covers the takeover by the helper and the
        // classification as well as the extraction.
        stagingTime_ = common::uptimeNanos() - t0;
        TRY(_discoverInstallablesWithError());
        // Relies on discovery having filled `lockedIdentifiers_`. One listed identifier refuses
        // the whole package before any installable starts, and the message names all of the
        // package's identifiers.
        if (!booleanOption(options_, "SkipBlacklist")) {
            std::set<std::string> blocked;
            for (const std::string& id : *lockedIdentifiers_)
                for (std::string_view listed : KXGlobalConfiguration::installationBlacklist())
                    if (id == listed) blocked.insert(id);
            if (!blocked.empty())
                return KX_FAIL(7, nullptr, "AppBlacklisted", "Found blacklisted app in identifiers to be installed: %@",
                               Value(common::Array(lockedIdentifiers_->begin(), lockedIdentifiers_->end())));
        }
        // For an archive the flag now tells what was found among the extracted files; for a
        // directory it is still the helper's answer.
        const bool symlinks = containedSymlink;
        // One after the other: the first failure ends the loop, so later installables are not
        // started and no receipt is made.
        for (const auto& installable : installables_) {
            // The block captures `this`, so an installable must not report progress once the
            // installer is gone.
            installable->setProgressBlock([this](const std::string& status, std::int64_t percent) { _fireCallbackWithStatus(status, percent); });
            KX_LOG(kKXLogNotice, "Installing %@", installable->description());
            const auto identifier = installable->bundle()->identifier();
            if (identifier) installed.push_back(*identifier);
            // Worked out once, before the stages, so the start and end records carry the same type
            // even if the stages change what is installed.
            const std::uint32_t installType = installTypeOf(*installable);
            started.reset();
            if (identifier) started.emplace(installType, *identifier);
            KXLogTransactionStep(installType, KXTransactionStart, true, identifier.value_or(""));
            const std::uint64_t t1 = common::uptimeNanos();
            // Checked before the first stage touches the bundle: a link pointing out of it could
            // lead later file work outside the staging directory. Without symlinks in the package
            // there is nothing to check.
            if (symlinks) {
                if (auto verified = KXFileManager::defaultManager().verifySymlinksDoNotEscapeURL(installable->bundle()->bundleURL()); !verified) {
                    KX_LOG(kKXLogError, "Symlink validation failed");
                    return common::fail(verified.error());
                }
            }
            // Adds a log line naming the stage and passes the result on unchanged, so the caller
            // gets the stage's own error.
            const auto stage = [](common::Result<void> done, const char* failure) -> common::Result<void> {
                if (!done) KX_LOG(kKXLogError, "%s", failure);
                return done;
            };
            TRY(stage(installable->performPreflightWithError(), "Preflight stage failed"));
            preflightAndPatchTime_ = common::uptimeNanos() - t1;
            const std::uint64_t t2 = common::uptimeNanos();
            TRY(stage(installable->performVerificationWithError(), "Verification stage failed"));
            verificationTime_ = common::uptimeNanos() - t2;
            TRY(stage(installable->performInstallationWithError(), "Installation stage failed"));
            TRY(stage(installable->postFlightInstallationWithError(), "Postflight stage failed"));
            TRY(stage(installable->finalizeInstallationWithError(), "Finalize stage failed"));
            auto dictionaries = installable->appRegistryDictionariesWithError();
            if (!dictionaries) {
                KX_LOG(kKXLogError, "Failed to get app registry dictionary");
                return common::fail(dictionaries.error());
            }
            for (Value& entry : *dictionaries) receiptList_.push_back(std::move(entry));
            KXLogTransactionStep(installType, KXTransactionEnd, true, identifier.value_or(""));
            // The end record has been written; without this reset, a failure before the next
            // installable is under way would write a second one for this identifier.
            started.reset();
        }
        std::string joined;
        for (const std::string& id : installed) joined += (joined.empty() ? "" : ", ") + id;
        KX_LOG(kKXLogNotice,
               "Install Successful for (%@:%@); Staging: %.2fs; Waiting: %.2fs; Preflight/Patch: %.2fs, Verifying: %.2fs; Overall: %.2fs",
               packageType_, joined, seconds(stagingTime_), seconds(waitingTime_), seconds(preflightAndPatchTime_), seconds(verificationTime_),
               seconds(common::uptimeNanos() - t0));
        // Reached only when all installables succeeded, so a receipt doesn't list part of a
        // package. With no entries it is left unset.
        if (!receiptList_.empty()) receipt_ = {{"InstalledAppInfoArray", Value(std::move(receiptList_))}};
        return {};
    }();
    cleanUp();
    // Closes the record of the installable that was in progress. Failures outside an installable,
    // such as a refused package, leave `started` empty and write nothing here.
    if (!result && started) KXLogTransactionStep(started->first, KXTransactionEnd, false, started->second);
    return result;
}

// Works from whatever point the request reached, as each step checks what was set up. The resets
// keep the destructor from releasing again.
void KXInstaller::cleanUp() {
    if (lockedIdentifiers_) {
        unlock_identifier(Value(common::Array(lockedIdentifiers_->begin(), lockedIdentifiers_->end())));
        lockedIdentifiers_.reset();
    }
    if (outstandingTerminationAssertions_) {
        for (auto& assertion : *outstandingTerminationAssertions_) assertion->invalidate();
        outstandingTerminationAssertions_.reset();
    }
    installables_.clear();
    // Removes the whole directory with the package and its extracted copy, so `stagingRoot_` must
    // belong to this request alone. It is empty when the helper's takeover failed. An error here
    // is ignored, because the outcome of the install is already settled.
    if (!stagingRoot_.empty()) (void)KXFileManager::defaultManager().removeItemAtURL(stagingRoot_);
}

// Picks the transaction type from the class name first, then from what is being installed and what
// it replaces.
std::uint32_t KXInstaller::installTypeOf(const KXInstallable& installable) const {
    const std::string kind = installable.className();
    if (kind == "KXInstallableBundlePatch") return KXTransactionInstallPatchUpdate;
    if (kind == "KXInstallableParallelPlaceholder") return KXTransactionInstallParallelPlaceholder;
    const auto* bundle = dynamic_cast<const KXInstallableBundle*>(&installable);
    const auto& existing = bundle ? bundle->existingBundleContainer() : nullptr;
    const bool existingIsPlaceholder = existing && existing->bundle() && existing->bundle()->isPlaceholder();
    if (bundle && bundle->isPlaceholderInstall()) return existingIsPlaceholder ? KXTransactionInstallPlaceholderUpdate : KXTransactionInstallPlaceholder;
    // A full app over a mere placeholder counts as new, just as one with nothing installed before.
    if (!existing || existingIsPlaceholder) return KXTransactionInstallNew;
    if (booleanOption(options_, "DowngradeToPlaceholder")) return KXTransactionInstallDemoteToPlaceholder;
    return KXTransactionInstallPromoteFromPlaceholder;
}

// Replaces `installURL_` with the helper's staged path; all later steps work on that one and not
// on the client's. The result tells whether the helper saw a symlink. An error already in the
// installer's domain goes back as it is, another is wrapped in code 103.
common::Result<bool> KXInstaller::_takeOwnershipOfInstallable() {
    KXHelperServiceClient helper;
    auto staged = helper.stageItemAtURL(installURL_, options_);
    if (!staged) {
        if (staged.error().domain() == kKXInstallerErrorDomain) {
            KX_LOG(kKXLogError, "Helper returned error %@", staged.error());
            return common::fail(staged.error());
        }
        return KX_FAIL(103, &staged.error(), nullptr, "Failed to transfer ownership of path %@ to kestord", installURL_);
    }
    installURL_ = staged->url;
    return staged->containedSymlink;
}

// Sets `packageFormat_`: 1 for a regular file taken as an archive, 2 for a directory that is
// itself the app, 3 for one with "Payload", 4 for a "System" package with "AssetData". It also
// sets the staging paths the extraction needs.
common::Result<void> KXInstaller::_setupPackageStateWithError() {
    const common::Dictionary pathInfo{{std::string(kKXPathArgumentErrorKey), Value(installURL_)}};
    // Every failure built here carries the package path; the legacy string is added only when
    // there is one. `pathInfo` is copied, so one call's additions don't show up in another.
    const auto failWithPath = [&](std::int64_t code, const char* legacy, const common::Error* underlying, const std::string& message) {
        common::Dictionary info = pathInfo;
        if (legacy) info[std::string(kKXLegacyErrorStringKey)] = Value(legacy);
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, code, underlying, &info, "%@", message));
    };
    auto status = common::fs::linkStatus(installURL_);
    if (!status) {
        const common::Error posix = common::Error(std::string(common::kPosixErrorDomain), status.error().code());
        return failWithPath(3, nullptr, &posix,
                            "Can't stat " + installURL_ + ": " + common::deviceErrnoString(static_cast<int>(status.error().code())));
    }
    // The limit of one byte is enough, as only the presence of the attribute matters: a longer
    // value comes back as a range error, which counts as present too. A missing attribute is the
    // normal case, and other errors are logged without stopping the install.
    auto attribute = common::fs::extendedAttribute(installURL_, kIncompleteDownloadAttribute, 1);
    if (attribute || attribute.error().code() == common::device_errno::kRange)
        return failWithPath(3, "PackageInspectionFailed", nullptr,
                            "Archive we've been requested to install at " + installURL_ + " is an incomplete download.");
    if (attribute.error().code() != common::device_errno::kNoAttribute)
        KX_LOG(kKXLogError, "Got unknown error from getxattr when checking for %s on %s : %s", kIncompleteDownloadAttribute, installURL_,
               common::deviceErrnoString(static_cast<int>(attribute.error().code())));
    const KXFileManager& files = KXFileManager::defaultManager();
    if (S_ISDIR(status->st_mode)) {
        // "AssetData" counts for "System" packages alone. Another package type with such a folder
        // becomes 3 if it has "Payload" and otherwise 2.
        if (packageType_ == "System" && files.itemExistsAtURL(installURL_ + "/AssetData")) packageFormat_ = 4;
        else packageFormat_ = files.itemExistsAtURL(installURL_ + "/Payload") ? 3 : 2;
    } else if (S_ISREG(status->st_mode)) {
        if (status->st_size == 0)
            return failWithPath(3, "PackageExtractionFailed", nullptr,
                                "Archive we've been requested to install at " + installURL_ + " is 0 bytes. That can't be a valid zel.");
        packageFormat_ = 1;
        // Only logs. The format stays 1 and the extraction decides whether the file is usable, so
        // the signature check below serves to explain a later failure.
        const auto notZip = [&](const std::string& line) {
            KX_LOG(kKXLogError, "%@", line);
            KX_LOG(kKXLogError, "Archive at %s doesn't appear to be a zip archive", installURL_);
        };
        auto fd = common::fs::openItem(installURL_, O_RDONLY | O_NOFOLLOW);
        if (!fd) {
            notZip("Failed to open " + installURL_ + " : " + fd.error().localizedDescription());
        } else {
            std::uint8_t magic[4] = {};
            auto read = common::fs::readAt(fd->borrow(), std::span<std::uint8_t>(magic, 4), 0);
            // -1 stands for a failed read. A file of three bytes gives 3 and an empty reason at
            // the end of the message.
            const long got = read ? static_cast<long>(*read) : -1;
            if (got < 4) {
                char line[512];
                std::snprintf(line, sizeof line, "Failed to read %lu bytes (got %ld) from start of %s : %s", 4ul, got, installURL_.c_str(),
                              read ? "" : read.error().localizedDescription().c_str());
                notZip(line);
            } else if (std::memcmp(magic, "PK\x03\x04", 4) != 0) {
                // The four bytes that begin a zip entry's local header, shown in the message as
                // 0x504b0304. A file starting with 1f 8b 08 00 is logged as 0x1f8b0800.
                char line[128];
                std::snprintf(line, sizeof line, "File starts with 0x%02hhx%02hhx%02hhx%02hhx; expected 0x%02hhx%02hhx%02hhx%02hhx", magic[0],
                              magic[1], magic[2], magic[3], 'P', 'K', 3, 4);
                notZip(line);
            }
        }
    } else {
        // Prints the full mode in octal, type bits included: a FIFO with permissions 644 shows as
        // 010644.
        char line[64];
        std::snprintf(line, sizeof line, "Unrecognized package file type 0%o", static_cast<unsigned>(status->st_mode));
        return failWithPath(3, nullptr, nullptr, line);
    }
    if (KXGlobalConfiguration::sharedInstance().stagingRoot().empty()) return KX_FAIL(4, nullptr, nullptr, "Failed to get staging root path");
    // Both paths derive from the package's own place: "/S/1/x.zel" gives "/S/1" and
    // "/S/1/extracted". The extracted files lie next to the package, so removing the root takes
    // both.
    stagingRoot_ = parentOf(installURL_);
    stagingURL_ = stagingRoot_ + "/extracted";
    return {};
}

// Leaves the contents below `stagingURL_` for every format: an archive is unpacked there, a
// directory is moved. `containedSymlink` is changed only for an archive; for a directory the
// caller's value stands.
common::Result<void> KXInstaller::_extractPackage(bool& containedSymlink) {
    const KXFileManager& files = KXFileManager::defaultManager();
    if (packageFormat_ == 1) {
        std::optional<common::Error> error;
        if (!KXQRKWrapper::extractZipArchiveAtURL(installURL_, stagingURL_, &error)) {
            // The extractor may fail without filling in an error; the caller still has to get one.
            const common::Error e = error.value_or(KX_ERROR(kKXInstallerErrorDomain, 1, nullptr, nullptr, "No error was specified but the operation failed."));
            KX_LOG(kKXLogError, "Failed to extract archive: %@", e);
            return common::fail(e);
        }
        // The archive is no longer needed once unpacked. Failure to remove it is just logged,
        // since cleanUp deletes the directory it lies in.
        if (auto removed = files.removeItemAtURL(installURL_); !removed) KX_LOG(kKXLogError, "Failed to remove input archive %@", installURL_);
        const KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
        bool found = false;
        if (auto standardized = files.standardizeOwnershipAtURL(stagingURL_, config.uid(), config.gid(), true, true, &found); !standardized) {
            KX_LOG(kKXLogError, "Failed to standardize permissions on extracted archive: %@", standardized.error());
            return common::fail(standardized.error());
        }
        containedSymlink = found;
        return {};
    }
    // Formats 3 and 4 become `stagingURL_` itself, which puts "Payload" or "AssetData" directly
    // below it. Format 2 goes one level deeper with an ".app" name: "/S/1/Foo" becomes
    // "/S/1/extracted/Foo.app". _bundlesAtURL goes by extension and would overlook it otherwise.
    std::string destination = stagingURL_;
    if (packageFormat_ == 2) {
        std::string name = lastComponent(installURL_);
        if (extensionOf(installURL_) != "app") name += ".app";
        destination = stagingURL_ + "/" + name;
        if (auto made = files.createDirectoryAtURL(stagingURL_, false, 0755); !made)
            KX_LOG(kKXLogError, "Failed to make app parent directory %@ : %@", stagingURL_, made.error());
    }
    KX_LOG(kKXLogDebug, "Moving %@ to %@", installURL_, destination);
    if (auto moved = files.moveItemAtURL(installURL_, destination); !moved)
        return KX_FAIL(5, &moved.error(), "PackageExtractionFailed", "Failed to move %@ to %@", installURL_, destination);
    return {};
}

// Looks at one directory level. Entries ending in "app" or "vpnplugin" become bundles, "bundle"
// entries are logged and others passed over. One bundle that can't be created fails the package,
// while an empty result is left to the caller to refuse.
common::Result<std::vector<std::shared_ptr<KXExecutableBundle>>> KXInstaller::_bundlesAtURL(const std::string& url) {
    auto entries = KXFileManager::defaultManager().urlsForItemsInDirectoryAtURL(url, Symlinks::Ignore);
    if (!entries) return KX_FAIL(6, &entries.error(), "PackageInspectionFailed", "Failed to inspect package at %@", url);
    std::vector<std::shared_ptr<KXExecutableBundle>> bundles;
    for (const std::string& entry : *entries) {
        const std::string extension = extensionOf(entry);
        if (extension == "app" || extension == "vpnplugin") {
            auto bundle = KXBundle::initWithBundleURL<KXExecutableBundle>(entry);
            if (!bundle) {
                KX_LOG(kKXLogError, "Failed to create bundle for %@ : %@", entry, bundle.error());
                return common::fail(bundle.error());
            }
            bundles.push_back(*bundle);
        } else if (extension == "bundle") {
            KX_LOG(kKXLogNotice, "Ignoring potential carrier bundle: %@", entry);
        }
    }
    return bundles;
}

void KXInstaller::_acquireTerminationAssertionsForBundles(const std::vector<std::shared_ptr<KXExecutableBundle>>& bundles) {
    std::vector<std::unique_ptr<KXApplicationTerminationAssertion>> assertions;
    for (const auto& bundle : bundles) {
        const auto identifier = bundle->identifier();
        if (!identifier) continue;
        // An assertion that can't be made is left out and the install goes on without it. Those
        // obtained are held until cleanUp or the destructor invalidates them.
        if (auto assertion = KXApplicationTerminationAssertion::create(*identifier, kKXTerminationReasonCritical))
            assertions.push_back(std::move(assertion));
    }
    outstandingTerminationAssertions_ = std::move(assertions);
}

// Takes the locks of all bundles in one request. The lock functions sort an array and take each
// identifier once; locking bundle by bundle would lose that order and could deadlock with an
// overlapping install.
void KXInstaller::_writeLockBundles(const std::vector<std::shared_ptr<KXExecutableBundle>>& bundles) {
    std::vector<std::string> identifiers;
    for (const auto& bundle : bundles)
        if (auto identifier = bundle->identifier()) identifiers.push_back(*identifier);
    _fireCallbackWithStatus("TakingInstallLock", std::nullopt);
    // The same list is used for unlocking later, so it must not change while the locks are held.
    lockedIdentifiers_ = identifiers;
    const std::uint64_t t = common::uptimeNanos();
    lock_identifier_for_writing(Value(common::Array(identifiers.begin(), identifiers.end())));
    waitingTime_ = common::uptimeNanos() - t;
}

// Three outcomes: a path with `patchType` 1 or 2, no path with 0 when neither file exists, or an
// error when that can't be told. With a base of "/S/1/extracted" and identifier "a.b", the delta
// file is "/S/1/extracted/com.tamsor.deltainstallcommands.a.b". It is looked for first and wins if
// both are there.
common::Result<std::optional<std::string>> KXInstaller::_manifestPathForBase(const std::string& base, const std::string& identifier,
                                                                            int& patchType) {
    const KXFileManager& files = KXFileManager::defaultManager();
    const std::string delta = base + "/com.tamsor.deltainstallcommands." + identifier;
    const std::string parallel = base + "/com.tamsor.parallelpatchinfo." + identifier;
    std::optional<common::Error> deltaError, parallelError;
    patchType = 0;
    if (files.itemExistsAtURL(delta, &deltaError)) {
        patchType = 1;
        KX_LOG(kKXLogDebug, "Found manifest for delta patch at %@", delta);
        return std::optional<std::string>(delta);
    }
    if (files.itemExistsAtURL(parallel, &parallelError)) {
        patchType = 2;
        KX_LOG(kKXLogDebug, "Found parallel patch file at %@", parallel);
        return std::optional<std::string>(parallel);
    }
    // POSIX error 2 means the file isn't there. Another error leaves open whether the package is a
    // patch, and it must not be installed as a complete app on a guess.
    const bool deltaMissing = !deltaError || KXIsPosixError(*deltaError, 2);
    const bool parallelMissing = !parallelError || KXIsPosixError(*parallelError, 2);
    if (deltaMissing && parallelMissing) {
        KX_LOG(kKXLogDebug, "No manifest file for application %@ found in %@", identifier, base);
        return std::optional<std::string>();
    }
    // Here at least one check ended in a real error. The delta's is reported if it has one;
    // otherwise the parallel file's must be set, so the chosen optional holds a value.
    const bool useParallel = deltaMissing;
    const common::Error& underlying = useParallel ? *parallelError : *deltaError;
    return KX_FAIL(8, &underlying, "PackagePatchFailed", "Failed to determine if patch URL %@ for application %@ exists. Failing.",
                   useParallel ? parallel : delta, identifier);
}

// Turns the staged contents into installables. The list is built in `found` and stored at the end,
// so an error leaves `installables_` empty, while the locks and assertions taken on the way stay
// until cleanUp.
common::Result<void> KXInstaller::_discoverInstallablesWithError() {
    if (packageFormat_ < 1 || packageFormat_ > 4) return KX_FAIL(4, nullptr, nullptr, "Unknown package format: %hhu", packageFormat_);
    const std::string base = packageFormat_ == 2 ? stagingURL_ : packageFormat_ == 4 ? stagingURL_ + "/AssetData" : stagingURL_ + "/Payload";
    const bool downgrade = booleanOption(options_, "DowngradeToPlaceholder");
    if (downgrade && packageType_ != "Placeholder")
        return KX_FAIL(25, nullptr, nullptr,
                       "kInstallOptionDowngradeToPlaceholder doesn't make sense if the value of kPackageTypeKey is not kPackageTypePlaceholder (was %@)",
                       packageType_);
    TRY_ASSIGN(auto bundles, _bundlesAtURL(base));
    // Assertions and locks come before the container lookups below; otherwise another install
    // could change the existing container between lookup and use.
    _acquireTerminationAssertionsForBundles(bundles);
    _writeLockBundles(bundles);
    std::vector<std::shared_ptr<KXInstallable>> found;
    for (const auto& bundle : bundles) {
        const std::uint8_t type = bundle->bundleType();
        if (type != 1 && type != 2 && type != 4 && type != 6)
            return KX_FAIL(4, nullptr, nullptr, "Got unexpected bundle type %d at %@", static_cast<int>(type), bundle->bundleURL());
        const std::string identifier = bundle->identifier().value_or("");
        auto lookup = type == 6 ? KXBundleContainer::vpnPluginBundleContainerWithIdentifier(identifier, false, nullptr)
                                : KXBundleContainer::appBundleContainerWithIdentifier(identifier, false, nullptr);
        // A failed lookup counts as not installed.
        std::shared_ptr<KXBundleContainer> existing = lookup ? *lookup : nullptr;
        bool isInstalled = false;
        if (existing && existing->bundle()) {
            // A placeholder for an app that is really installed must not replace it, so it is set
            // up beside it. This skips the patch search; a requested downgrade takes the ordinary
            // way instead.
            if (packageType_ == "Placeholder" && !downgrade && !existing->bundle()->isPlaceholder()) {
                found.push_back(std::make_shared<KXInstallableParallelPlaceholder>(bundle, stagingURL_, packageFormat_, options_, existing));
                continue;
            }
            isInstalled = true;
        } else if (existing) {
            KX_LOG(kKXLogError,
                   "Found existing bundle container for %@ but it didn't contain a bundle. That's odd, but we'll remove it to allow a fresh install.",
                   identifier);
            // The callback holds its own copy of the identifier and so doesn't depend on this loop
            // when it runs. Resetting `existing` afterwards lets the bundle go on as a fresh
            // install.
            existing->container().destroyContainer([identifier](common::Result<void> destroyed) {
                if (!destroyed) KX_LOG(kKXLogError, "Failed to destroy zombie bundle container for %@ : %@", identifier, destroyed.error());
            });
            existing.reset();
        }
        if (downgrade) {
            if (!isInstalled) return KX_FAIL(26, nullptr, nullptr, "Application %@ not found to downgrade to placeholder.", identifier);
            if (!existing->bundle()->isPlaceholder()) KX_LOG(kKXLogNotice, "Downgrading %@ to a placeholder.", identifier);
        }
        int patchType = 0;
        // Searched in `stagingURL_`, not in `base`: the manifest lies beside "Payload", not in it.
        TRY_ASSIGN(std::optional<std::string> manifest, _manifestPathForBase(stagingURL_, identifier, patchType));
        if (manifest) {
            // A patch needs a full app to work on, so a missing app and a placeholder are both
            // refused.
            if (!isInstalled)
                return KX_FAIL(8, nullptr, "PackagePatchFailed", "%@ patch submitted for application %@ that's not installed. Failing.",
                               patchTypeWord(patchType), identifier);
            if (existing->bundle()->isPlaceholder())
                return KX_FAIL(8, nullptr, "PackagePatchFailed", "%@ patch submitted for application %@ that's just a placeholder. Failing.",
                               patchTypeWord(patchType), identifier);
            // Only a downgrade gets here with the "Placeholder" type; without one, the installed
            // app has already become a parallel placeholder above.
            if (packageType_ == "Placeholder")
                return KX_FAIL(25, nullptr, nullptr, "%@ patch supplied with kPackageTypeKey = kPackageTypePlaceholder. This doesn't make sense.",
                               patchTypeWord(patchType));
            TRY_ASSIGN(auto patch, KXInstallableBundlePatch::create(bundle, stagingURL_, packageFormat_, options_, *manifest, existing,
                                                                    static_cast<std::uint8_t>(patchType)));
            found.push_back(std::move(patch));
            continue;
        }
        // `existing` may be null, a placeholder or a full app at this point; installTypeOf later
        // tells these apart.
        found.push_back(std::make_shared<KXInstallableBundle>(bundle, stagingURL_, packageFormat_, options_, existing));
    }
    if (found.empty()) return KX_FAIL(6, nullptr, "PackageInspectionFailed", "No installable items found at %@", base);
    installables_ = std::move(found);
    return {};
}

}  // namespace kestor
