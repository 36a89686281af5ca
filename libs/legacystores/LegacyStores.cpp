#include "libs/legacystores/LegacyStores.h"

#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/security/Cms.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace legacystores {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Bytes;
using common::Dictionary;
using common::Value;

enum class Layout { ArrayManifest, InterimManifest, OldStubs };

common::Unexpected invalid(const std::string& why) { return common::fail(common::PlatformError::Invalid, "legacy store description: " + why); }

const std::string* text(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.string();
}
bool flag(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it != d.end() && it->second.asBool() == true;
}
const Dictionary* dictionaryAt(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.dictionary();
}

class Writer {
public:
    Writer(const std::filesystem::path& root, Layout layout) : root_(root), layout_(layout) {}

    std::string storePath(std::string_view name) const {
        const char* folder = layout_ == Layout::OldStubs ? profiles::kSystemProfileStorageDirectory : profiles::kLegacyProfileStorageDirectory;
        return std::string(folder) + "/" + std::string(name);
    }

    common::Result<void> write(const std::string& devicePath, std::span<const std::uint8_t> bytes) {
        const auto host = common::fs::hostPathIn(root_, devicePath);
        TRY(common::fs::makeDirectories(host.parent_path(), 0755));
        TRY(common::fs::writeFileAtomically(host, bytes, 0644));
        written_.push_back(devicePath);
        return {};
    }
    common::Result<void> writePlist(const std::string& devicePath, const Value& value, common::plist::Format format = common::plist::Format::Binary) {
        TRY_ASSIGN(auto bytes, common::plist::write(value, format));
        return write(devicePath, bytes);
    }

    // Signed with a signer made for this store: the migrator reads the signers, not their trust.
    common::Result<Bytes> sign(const Bytes& document) {
        if (!authority_) {
            authority_.emplace("Legacy Store Signing Root");
            signer_ = authority_->issueClient("Legacy Profile Signer");
        }
        return platform::security::signData(document, signer_->certificate, signer_->key, {authority_->root()});
    }

    std::vector<std::string> written_;

private:
    std::filesystem::path root_;
    Layout layout_;
    std::optional<platform::testkit::TestCertificateAuthority> authority_;
    std::optional<platform::security::TlsIdentity> signer_;
};

common::Result<Layout> layoutOf(const Dictionary& description) {
    const std::string* name = text(description, "Layout");
    if (!name) return invalid("no \"Layout\"");
    if (*name == "ArrayManifest") return Layout::ArrayManifest;
    if (*name == "InterimManifest") return Layout::InterimManifest;
    if (*name == "OldStubs") return Layout::OldStubs;
    return invalid("unknown layout " + *name);
}

common::Result<void> checkKeys(const Dictionary& d, std::initializer_list<std::string_view> known, const std::string& what) {
    for (const auto& [key, value] : d)
        if (std::find(known.begin(), known.end(), key) == known.end()) return invalid("unknown key \"" + key + "\" in " + what);
    return {};
}

}  // namespace

common::Result<Bytes> profileDocument(const Dictionary& profile) {
    const std::string* identifier = text(profile, "Identifier");
    const std::string* uuid = text(profile, "UUID");
    if (!identifier || !uuid) return invalid("a profile needs \"Identifier\" and \"UUID\"");
    Array payloads;
    if (auto it = profile.find("Payloads"); it != profile.end() && it->second.array()) payloads = *it->second.array();
    if (const std::string* passcode = text(profile, "RemovalPasscode"))
        payloads.emplace_back(Dictionary{{"PayloadType", std::string(profiles::kRemovalPasswordPayloadType)},
                                         {"PayloadIdentifier", *identifier + ".removal"},
                                         {"PayloadUUID", *uuid + "-removal"},
                                         {"PayloadVersion", 1},
                                         {"RemovalPassword", *passcode}});
    if (auto it = profile.find("EnrollmentReference"); it != profile.end() && it->second.data())
        payloads.insert(payloads.begin(), Value(Dictionary{{"PayloadType", "com.tamsor.security.scep"},
                                                           {"PayloadIdentifier", *identifier + ".scep"},
                                                           {"PayloadUUID", *uuid + "-scep"},
                                                           {"PayloadVersion", 1},
                                                           {"PERSISTENT_REF", it->second}}));
    const std::string* name = text(profile, "DisplayName");
    Dictionary document{{"PayloadType", "Configuration"},
                        {"PayloadIdentifier", *identifier},
                        {"PayloadUUID", *uuid},
                        {"PayloadVersion", 1},
                        {"PayloadDisplayName", name ? *name : *identifier},
                        {"PayloadRemovalDisallowed", flag(profile, "Locked")},
                        {"PayloadContent", Value(std::move(payloads))}};
    return common::plist::write(Value(std::move(document)), common::plist::Format::Xml);
}

common::Result<std::vector<std::string>> writeLegacyStore(const std::filesystem::path& root, const Dictionary& description) {
    TRY(checkKeys(description, {"Layout", "Profiles", "Truth", "Metadata", "Tags", "Supervision", "Preferences"}, "the description"));
    TRY_ASSIGN(const Layout layout, layoutOf(description));
    Writer writer(root, layout);

    Array ordered, hidden;
    Dictionary serviceByProfile, services, scep;
    if (auto it = description.find("Profiles"); it != description.end()) {
        if (!it->second.array()) return invalid("\"Profiles\" is not an array");
        for (const Value& entry : *it->second.array()) {
            const Dictionary* profile = entry.dictionary();
            if (!profile) return invalid("a profile is not a dictionary");
            TRY(checkKeys(*profile, {"Identifier", "UUID", "DisplayName", "Signed", "Locked", "RemovalPasscode", "Hidden", "Payloads", "OTA", "EnrollmentReference"},
                          "a profile"));
            TRY_ASSIGN(const Bytes xml, profileDocument(*profile));
            const std::string identifier = *text(*profile, "Identifier");
            const std::string uuid = *text(*profile, "UUID");
            Bytes document = xml;
            if (flag(*profile, "Signed")) {
                TRY_ASSIGN(document, writer.sign(xml));
            }
            const std::string oldName = profiles::oldStyleSafeFilenameHash(identifier);
            if (layout != Layout::OldStubs) TRY(writer.write(writer.storePath(oldName), document));
            if (layout != Layout::ArrayManifest) {
                // Older stubs held the whole profile as installed, signature and all.
                TRY_ASSIGN(Value stub, common::plist::read(xml));
                Dictionary& fields = *stub.dictionary();
                fields["TGIsStub"] = true;
                fields["ProfileData"] = document;
                if (flag(*profile, "Signed")) fields["SignerSummary"] = "Legacy Profile Signer";
                TRY(writer.writePlist(writer.storePath(oldName + ".stub"), stub));
            }
            (flag(*profile, "Hidden") ? hidden : ordered).emplace_back(identifier);
            if (const Dictionary* ota = dictionaryAt(*profile, "OTA")) {
                const std::string key = "service-" + uuid, scepKey = "scep-" + uuid;
                serviceByProfile[uuid] = key;
                Dictionary content{{"URL", text(*ota, "URL") ? *text(*ota, "URL") : std::string("https://localhost/enroll")}, {"SCEP", scepKey}};
                if (const std::string* challenge = text(*ota, "Challenge")) content["Challenge"] = *challenge;
                services[key] = Dictionary{{"PayloadType", "Profile Service"},
                                           {"PayloadIdentifier", identifier + ".service"},
                                           {"PayloadUUID", uuid + "-service"},
                                           {"PayloadVersion", 1},
                                           {"PayloadContent", Value(std::move(content))}};
                if (auto reference = ota->find("PersistentReference"); reference != ota->end())
                    scep[scepKey] = Dictionary{{"Persistent Reference", reference->second}};
            }
        }
    }

    switch (layout) {
    case Layout::ArrayManifest: {
        Array all = hidden;
        all.insert(all.end(), ordered.begin(), ordered.end());
        TRY(writer.writePlist(writer.storePath("PayloadManifest.plist"), Value(std::move(all)), common::plist::Format::Xml));
        break;
    }
    case Layout::InterimManifest:
        TRY(writer.writePlist(writer.storePath("PayloadManifest2.plist"),
                              Dictionary{{"OrderedProfiles", ordered}, {"HiddenProfiles", hidden}, {"DisabledProfiles", Array{}}, {"MissingProfiles", Array{}}}));
        break;
    case Layout::OldStubs: {
        // That build listed hidden profiles among the ordered ones too.
        Array listed = ordered;
        listed.insert(listed.end(), hidden.begin(), hidden.end());
        TRY(writer.writePlist(writer.storePath("PayloadManifest.plist"),
                              Dictionary{{"OrderedProfiles", std::move(listed)}, {"HiddenProfiles", hidden}, {"DisabledProfiles", Array{}}}));
        break;
    }
    }
    if (!services.empty())
        TRY(writer.writePlist(writer.storePath("ProfileService"),
                              Dictionary{{"Profile", serviceByProfile}, {"Service", services}, {"SCEP", scep}}));
    const std::pair<const char*, const char*> files[] = {{"Truth", "Truth.plist"}, {"Metadata", "TGMeta.plist"}, {"Tags", "TagsMapping.plist"},
                                                         {"Supervision", "PublicInfo/Garvel.plist"}};
    for (const auto& [key, name] : files)
        if (const Dictionary* content = dictionaryAt(description, key)) TRY(writer.writePlist(writer.storePath(name), Value(*content)));
    if (const Dictionary* domains = dictionaryAt(description, "Preferences")) {
        for (const auto& [domain, values] : *domains) {
            if (!values.dictionary()) return invalid("the preferences of " + domain + " are not a dictionary");
            TRY_ASSIGN(const std::string path, common::prefs::domainPath(domain, common::prefs::User::Mobile));
            TRY(writer.writePlist(path, values));
        }
    }
    return writer.written_;
}

}  // namespace legacystores
