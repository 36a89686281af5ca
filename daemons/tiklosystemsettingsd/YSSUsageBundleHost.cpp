// The storage-usage bundles: loaded into this process on the first report or purge, asked for
// their usage by category, and told to purge.
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "libs/messages/systemsettings/SystemSettingsPurge.msg.h"
#include "libs/messages/systemsettings/SystemSettingsUsage.msg.h"
#include "libs/usagebundle/UsageBundle.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Once.h"

namespace tiklosystemsettingsd {

namespace {

using systemsettings::YSSUsageRespMsgBundleUsage;
using systemsettings::YSSUsageRespMsgBundleUsageCategory;

// Executables of loaded bundles stay loaded for the life of the process.
std::vector<platform::bundle::Library>& loadedLibraries() {
    // The vector is allocated once and never destroyed, so no static destructor runs at exit to
    // unload code that bundle objects may still be using.
    static auto* libraries = new std::vector<platform::bundle::Library>();
    return *libraries;
}

// Only root-owned bundles are loaded: their code runs inside this daemon.
common::Result<const platform::runtime::Class*> loadPrincipalClass(const std::filesystem::path& path) {
    // A step that fails returns its error to loadUsageBundles(), which logs it and moves on to the
    // next bundle. The library is stored before the class is looked up, because the class comes
    // from that code and has to stay usable after this function returns.
    TRY_ASSIGN(auto bundle, platform::bundle::Bundle::open(path, platform::bundle::Ownership::RootOnly));
    const std::string* principal = bundle.principalClass();
    auto executable = bundle.executablePath();
    if (!principal || !executable) return common::fail(common::PlatformError::Malformed, "no principal class or executable");
    TRY_ASSIGN(auto library, platform::bundle::Library::open(*executable, platform::bundle::Binding::Now));
    loadedLibraries().push_back(std::move(library));
    return platform::runtime::Registry::shared().find(*principal);
}

// Turns a missing answer into a null value, so callers need only test the type they expect: a
// selector that gives nothing and one that answers null look the same to them.
common::Value ask(platform::runtime::Object& bundle, std::string_view selector) {
    auto answer = bundle.perform(selector);
    return answer ? std::move(*answer) : common::Value();
}

}  // namespace

// The report gathers on a global queue and a purge works on usageQueue_, so either may be the
// first to need the bundles. The once gives them a single load, and the dereference after it
// relies on that load having finished.
const std::vector<std::shared_ptr<platform::runtime::Object>>& YSSBraskServer::allUsageBundleClasses() {
    usageBundlesOnce_.call([this] { loadUsageBundles(); });
    return *usageBundleClasses_;
}

// Collects the instances in a local list and stores it at the end. A directory that cannot be
// opened, or a bundle that cannot be used, is passed over without ending the load for the others.
void YSSBraskServer::loadUsageBundles() {
    std::vector<std::shared_ptr<platform::runtime::Object>> bundles;
    for (std::string_view directory : usagebundle::kUsageBundleDirectories) {
        const auto host = common::fs::hostPath(directory);
        std::error_code ec;
        std::vector<std::filesystem::path> entries;
        // When the directory cannot be opened the iterator equals the end iterator, so the body
        // does not run and ec is examined afterwards. Listing the paths first keeps bundle code
        // from being loaded while the directory is still being read.
        for (const auto& entry : std::filesystem::directory_iterator(host, ec)) entries.push_back(entry.path());
        if (ec) {
            kYSSLog.log("Error loading usage bundles from %{public}s: %@", std::string(directory), common::Error::posix(ec.value()));
            continue;
        }
        for (const auto& path : entries) {
            // The device path is for the log; loading uses the host path in the entry, which may
            // differ from it.
            const std::string devicePath = std::string(directory) + "/" + path.filename().string();
            kYSSLog.log("Loading usage bundle at path: (%{public}s)", devicePath);
            // extension() includes the leading dot, so the dot is added to the expected extension
            // before comparing.
            if (path.extension() != "." + std::string(usagebundle::kBundleExtension)) continue;
            const platform::runtime::Class* cls = nullptr;
            if (auto loaded = loadPrincipalClass(path))
                cls = *loaded;
            else
                kYSSLog.log("Cannot load the usage bundle at path (%{public}s): %@", devicePath, loaded.error());
            // cls is also null after a failed load, so such a bundle is logged twice: with its
            // load error, then here. Testing the protocol before create() means a class that does
            // not conform is not instantiated.
            if (!cls || !cls->conformsToProtocol(usagebundle::kUsageBundleProtocol)) {
                kYSSLog.log("Principal class in bundle (%{public}s) does not conform to expected protocol.", devicePath);
                continue;
            }
            auto instance = cls->create();
            if (!instance) continue;
            kYSSLog.log("Initialized class %{public}s", cls->name());
            bundles.push_back(std::move(instance));
        }
    }
    // Stored even when nothing was loaded, so that allUsageBundleClasses() has a list to return,
    // if an empty one.
    usageBundleClasses_ = std::move(bundles);
}

// Asks the bundles in load order. One without a string identifier or without a usage dictionary
// gets no record; the display name and the purgeable flag are optional, so respondsTo() is checked
// before asking for them.
std::vector<std::shared_ptr<YSSUsageRespMsgBundleUsage>> YSSBraskServer::populateUsageBundles() {
    std::vector<std::shared_ptr<YSSUsageRespMsgBundleUsage>> records;
    for (const auto& bundle : allUsageBundleClasses()) {
        kYSSLog.log("Calling into Usage Bundle: (%@)", bundle->description());
        auto record = std::make_shared<YSSUsageRespMsgBundleUsage>();
        const common::Value identifier = ask(*bundle, usagebundle::kBundleIdentifierSelector);
        if (!identifier.string()) {
            kYSSLog.log("Usage Bundle Class (%@) reported a nil bundleIdentifier.", bundle->description());
            continue;
        }
        record->setBundleIdentifier(*identifier.string());
        if (bundle->respondsTo(usagebundle::kLocalizedDisplayNameSelector))
            if (const common::Value name = ask(*bundle, usagebundle::kLocalizedDisplayNameSelector); name.string())
                record->setName(*name.string());
        if (bundle->respondsTo(usagebundle::kIsPurgeableSelector) &&
            ask(*bundle, usagebundle::kIsPurgeableSelector).asBool().value_or(false))
            record->setPurgeable(true);
        // The name is settled in three steps: the bundle's own display name, the localized name of
        // the app with the same identifier, then the identifier itself. A record therefore never
        // goes out unnamed.
        if (!record->name()) {
            auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(*identifier.string());
            if (app && app->localizedName) {
                record->setName(*app->localizedName);
            } else {
                kYSSLog.log("Could not resolve Name of the bundle identifier (%{public}s) provided by the (%@) Usage Bundle Class.",
                            *identifier.string(), bundle->description());
                record->setName(*identifier.string());
            }
        }
        const common::Value usages = ask(*bundle, usagebundle::kUsagesInBytesSelector);
        if (!usages.dictionary()) {
            kYSSLog.log("Usage Bundle Class (%@) is not reporting usage data.", bundle->description());
            continue;
        }
        // Sets an empty list first, so a bundle that answers with an empty dictionary is still
        // reported, with no categories.
        record->setCategories(std::vector<std::shared_ptr<YSSUsageRespMsgBundleUsageCategory>>{});
        for (const auto& [name, bytes] : *usages.dictionary()) {
            // Booleans are refused explicitly, so that true is not taken for a size. Only the bad
            // entry is dropped: {"a": 10, "b": true} yields one category, a with 10 bytes.
            auto size = bytes.asUInt64();
            if (!size || bytes.isBool()) {
                kYSSLog.log("Usage Bundle Class (%@) returned malformed values (%@).", bundle->description(), usages);
                continue;
            }
            auto category = std::make_shared<YSSUsageRespMsgBundleUsageCategory>();
            category->setName(name);
            category->setUsageInBytes(*size);
            record->addCategories(category);
        }
        records.push_back(std::move(record));
    }
    return records;
}

void YSSBraskServer::handlePurgeUsageBundleReqMsg(const pairedmessaging::Envelope& envelope) {
    auto request = wynService().decodeRequest<systemsettings::YSSUsagePurgeBundleReqMsg>(envelope);
    if (!request) return;
    auto self = std::static_pointer_cast<YSSBraskServer>(shared_from_this());
    // The work captures the server and the decoded request rather than the envelope, so both are
    // still there when it runs on usageQueue_.
    wynService().respondOn(usageQueue_, envelope, false, [self, request]() -> std::shared_ptr<platform::pb::Message> {
        std::shared_ptr<platform::runtime::Object> match;
        // A request without an identifier skips the search and ends as unmatched. The first bundle
        // with an equal identifier wins, and one that gives no string is compared as a lone
        // control character, which no ordinary identifier equals.
        if (request->bundleIdentifier())
            for (const auto& bundle : self->allUsageBundleClasses())
                if (ask(*bundle, usagebundle::kBundleIdentifierSelector).stringOr("\x01") == *request->bundleIdentifier()) {
                    match = bundle;
                    break;
                }
        auto response = std::make_shared<systemsettings::YSSUsagePurgeBundleRespMsg>();
        if (!match) {
            kYSSLog.log("Identifier not matching any known bundle");
        } else if (!match->respondsTo(usagebundle::kIsPurgeableSelector) ||
                   !ask(*match, usagebundle::kIsPurgeableSelector).asBool().value_or(false)) {
            kYSSLog.log("Bundle is not purgeable");
        } else if (!match->respondsTo(usagebundle::kPurgeSelector)) {
            kYSSLog.log("Bundle does not implement the purge method");
        } else {
            kYSSLog.log("Calling into bundle (%{public}s) to ask it to purge", *request->bundleIdentifier());
            // A null outcome counts as success and leaves the response's error unset. A value that
            // cannot be read as an error, such as a plain string, is wrapped in one that carries
            // its description.
            const common::Value outcome = ask(*match, usagebundle::kPurgeSelector);
            if (!outcome.isNull()) {
                // Anything but success travels as an error, so a failure never reads as one.
                auto error = common::Error::fromValue(outcome).value_or(
                    common::Error("YSSErrorDomain", 2, "The bundle's purge failed: " + outcome.description()));
                response->setError(self->archiver().archiveError(error));
            }
        }
        kYSSLog.log("Replying: %@", response->description());
        return response;
    });
}

}  // namespace tiklosystemsettingsd
