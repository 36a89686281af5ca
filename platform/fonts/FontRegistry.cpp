/*
 * Keeps a property list of installed fonts, keyed by device path, and works out the path a font
 * should have. Registering and unregistering both run through withRegistry, which takes the lock,
 * loads the dictionary, lets a callback handle each path and saves once if anything changed. A
 * caller first asks persistentPathForFontFile for the location, puts the file there itself and
 * then registers that path. initializeFonts later removes entries whose files no longer pass the
 * same checks.
 */
#include "platform/fonts/FontRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/value/Value.h"
#include "platform/fonts/FontFile.h"
#include "platform/security/Digest.h"

namespace platform::fonts {

namespace {

constexpr const char* kRegistryName = "FontRegistry.plist";
constexpr std::size_t kMaxFontSize = std::size_t(64) << 20;

std::filesystem::path fontsHost() { return common::fs::hostPath(kFontsDirectory); }

// The registry's lock, held for one read-modify-write by any process of the root.
class RegistryLock {
public:
    RegistryLock() {
        if (!common::fs::makeDirectories(fontsHost())) return;
        // The leading dot keeps this name out of reach of font paths, since isPersistentFontPath
        // refuses dot files.
        fd_ = ::open((fontsHost() / ".FontRegistry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RegistryLock() {
        // Closing the descriptor also releases the flock.
        if (fd_ >= 0) ::close(fd_);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    int fd_ = -1;
};

// A registry that is missing, unreadable or not a dictionary counts as empty, so a first
// registration needs no setup.
common::Dictionary readRegistry() {
    auto value = common::plist::readFile(fontsHost() / kRegistryName);
    return value && value->dictionary() ? *value->dictionary() : common::Dictionary{};
}

common::Result<void> writeRegistry(const common::Dictionary& registry) {
    TRY_ASSIGN(const common::Bytes bytes, common::plist::write(common::Value(registry), common::plist::Format::Binary));
    return common::fs::writeFileAtomically(fontsHost() / kRegistryName, bytes, 0644);
}

// Two lowercase digits per byte, high half first: 0x3F becomes "3f".
std::string hex(const common::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
std::string nameOf(const std::string& devicePath) { return devicePath.substr(devicePath.rfind('/') + 1); }

// The file of a persistent path, read through the fonts folder so a link never leads elsewhere.
common::Result<common::Bytes> readFontFile(const std::string& devicePath) {
    auto folder = TRY(common::fs::Directory::open(fontsHost()));
    return folder.readFile(nameOf(devicePath), kMaxFontSize);
}

RegistrationResult failed(const std::string& path, int code, std::string what) {
    return {path, code, common::Error(kFontRegistryErrorDomain, code, what + ": " + path)};
}

// Every path checked and acted on under the registry's lock, the registry saved once.
template <class Act>
std::vector<RegistrationResult> withRegistry(const std::vector<std::string>& paths, Act act) {
    std::vector<RegistrationResult> results;
    // Taken before the registry is read and released only on return, after the write, so no other
    // holder of the lock can change the file in between.
    const RegistryLock lock;
    common::Dictionary registry = readRegistry();
    bool changed = false;
    for (const std::string& path : paths) {
        if (!isPersistentFontPath(path)) {
            results.push_back(failed(path, kFontOutsideFontsDirectory, "not in the fonts directory"));
            continue;
        }
        results.push_back(act(path, registry, changed));
    }
    if (changed) {
        // Nothing was saved, so each success turns into a failure carrying the write error. Paths
        // that had already failed keep their own code and error.
        if (auto written = writeRegistry(registry); !written)
            for (RegistrationResult& r : results)
                if (r.result == kFontRegistered) r = {r.path, kFontFileNotFound, written.error()};
    }
    return results;
}

}  // namespace

bool isPersistentFontPath(const std::string& devicePath) {
    // The slash is part of the prefix, so a sibling folder whose name merely starts with "Fonts"
    // does not match.
    const std::string prefix = std::string(kFontsDirectory) + "/";
    // Refusing the bare prefix too means the name below has at least one character, which front()
    // needs.
    if (devicePath.size() <= prefix.size() || devicePath.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string name = devicePath.substr(prefix.size());
    return common::fs::isSinglePathComponent(name) && name != kRegistryName && name.front() != '.';
}

std::optional<std::string> persistentPathForFontFile(const std::filesystem::path& fontFile) {
    auto bytes = common::fs::readFile(fontFile, kMaxFontSize);
    if (!bytes) return std::nullopt;
    const std::vector<FontDescriptor> faces = fontDescriptorsFromData(*bytes);
    if (faces.empty()) return std::nullopt;
    // "OTTO" is the tag that opens an OpenType font with CFF outlines. The size test must come
    // first, as the comparison reads four bytes.
    const bool otf = bytes->size() >= 4 && std::equal(bytes->begin(), bytes->begin() + 4, "OTTO");
    // The face count decides first, so a file with two or more faces is .ttc whatever its tag.
    const char* extension = faces.size() > 1 ? ".ttc" : otf ? ".otf" : ".ttf";
    // The digest gives 64 hex digits. It covers the contents alone, so the source file's name has
    // no influence.
    return std::string(kFontsDirectory) + "/" + hex(security::digest(security::DigestAlgorithm::Sha256, *bytes)) + extension;
}

// The checks run in a fixed order, file, format, then duplicate, so a registered path whose file
// has vanished answers kFontFileNotFound, not kFontAlreadyRegistered.
std::vector<RegistrationResult> registerPersistentPaths(const std::vector<std::string>& devicePaths) {
    return withRegistry(devicePaths, [](const std::string& path, common::Dictionary& registry, bool& changed) -> RegistrationResult {
        auto bytes = readFontFile(path);
        if (!bytes) return failed(path, kFontFileNotFound, "no font file");
        const std::vector<FontDescriptor> faces = fontDescriptorsFromData(*bytes);
        if (faces.empty()) return failed(path, kFontUnrecognizedFormat, "not a font");
        // Earlier paths of the same call are already in this dictionary, so a path listed twice
        // succeeds once and is then refused.
        if (registry.count(path)) return failed(path, kFontAlreadyRegistered, "already registered");
        common::Array names;
        // A face without a PostScript name adds an empty string, so positions in the array match
        // face indexes.
        for (const FontDescriptor& face : faces) names.emplace_back(face.postScriptName.value_or(""));
        registry[path] = common::Value(common::Dictionary{{"PostScriptNames", common::Value(std::move(names))}});
        changed = true;
        return {path, kFontRegistered, std::nullopt};
    });
}

std::vector<RegistrationResult> unregisterPersistentPaths(const std::vector<std::string>& devicePaths) {
    return withRegistry(devicePaths, [](const std::string& path, common::Dictionary& registry, bool& changed) -> RegistrationResult {
        // Only the entry is looked up, never the file, so a font whose file is gone can still be
        // unregistered.
        if (!registry.erase(path)) return failed(path, kFontNotRegistered, "not registered");
        changed = true;
        // kFontRegistered is 0 and serves as the success code here too.
        return {path, kFontRegistered, std::nullopt};
    });
}

std::size_t initializeFonts() {
    const RegistryLock lock;
    common::Dictionary registry = readRegistry();
    std::size_t dropped = 0;
    for (auto it = registry.begin(); it != registry.end();) {
        // The path is checked before anything is read: an entry that is no valid font path gets a
        // failed result in place of bytes and is dropped below.
        auto bytes = isPersistentFontPath(it->first) ? readFontFile(it->first) : common::Result<common::Bytes>(common::fail(common::PlatformError::Invalid, ""));
        if (bytes && !fontDescriptorsFromData(*bytes).empty()) {
            ++it;
            continue;
        }
        // Erasing invalidates the iterator, so the loop continues from the one erase returns.
        it = registry.erase(it);
        ++dropped;
    }
    // A registry that cannot be rewritten keeps its entries; the next start tries again.
    if (dropped > 0 && !writeRegistry(registry)) return 0;
    return dropped;
}

std::vector<std::string> registeredFontPaths() {
    const RegistryLock lock;
    std::vector<std::string> paths;
    // The range-for keeps the returned dictionary alive for the whole loop, so the references into
    // it stay valid.
    for (const auto& [path, entry] : readRegistry()) paths.push_back(path);
    return paths;
}

}  // namespace platform::fonts
