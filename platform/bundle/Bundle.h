#pragma once
// Bundles: a folder with an Info.plist at its top (identifier, executable, principal class and
// whatever keys a host reads) and an executable beside it, a shared object that hosts load with
// dlopen and look symbols up in by name.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::bundle {

inline constexpr std::string_view kIdentifierKey = "CFBundleIdentifier";
inline constexpr std::string_view kExecutableKey = "CFBundleExecutable";
inline constexpr std::string_view kPrincipalClassKey = "NSPrincipalClass";
inline constexpr std::string_view kDevelopmentRegionKey = "CFBundleDevelopmentRegion";
inline constexpr std::string_view kDefaultStringsTable = "Localizable";
inline constexpr std::string_view kInfoPlistURLKey = "CFBundleInfoPlistURL";

// Who may have written a bundle a privileged host loads.
enum class Ownership {
    Any,
    // The bundle, its Info.plist, its executable and the folder holding the bundle must be owned
    // by root and writable by nobody else: code a mobile-writable path could swap is refused.
    RootOnly,
};

// Device-specific keys: a key "<key>~<suffix>" whose suffix is this device's
// (platform/device/DeviceModels.h) takes the place of "<key>"; variants for other devices stay
// as they are. The loader presents every Info.plist this way.
void resolveDeviceSpecificKeys(common::Dictionary& info);

class Bundle {
public:
    // Reads `<path>/Info.plist` (any property-list format; it must hold a dictionary), with its
    // device-specific keys resolved.
    static common::Result<Bundle> open(const std::filesystem::path& hostPath, Ownership ownership = Ownership::Any);

    const std::filesystem::path& path() const { return path_; }
    const common::Value& info() const { return info_; }
    const std::string* string(std::string_view key) const { return info_.stringAt(key); }
    const std::string* identifier() const { return string(kIdentifierKey); }
    const std::string* principalClass() const { return string(kPrincipalClassKey); }
    // "<path>/<CFBundleExecutable>"; none when the key is missing or empty.
    std::optional<std::filesystem::path> executablePath() const;

    // The process's own bundle: the one set for testing, else the bundle folder holding the
    // running executable; none for a program outside any bundle.
    static const Bundle* main();
    static void setMainForTesting(std::optional<Bundle> bundle);

    // The names of its ".lproj" folders ("Base" aside), sorted.
    std::vector<std::string> localizations() const;
    // CFBundleDevelopmentRegion, or none.
    std::optional<std::string> developmentRegion() const;
    // The localizations to use for the wearer's preferred languages, best first; the development
    // region when none fits.
    std::vector<std::string> preferredLocalizations() const;

    // Resources: "<name>.<type>" (type may be empty) in the folder of the first preferred
    // localization that has it, then at the bundle's top. Names are single path components.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type) const;
    // "<path>/<localization>.lproj/<name>.<type>" when it exists.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                         std::string_view localization) const;
    // A strings table of one localization; none when absent or not a dictionary.
    std::optional<common::Dictionary> stringsTable(std::string_view table, std::string_view localization) const;
    // The key's text in `table` for the wearer's preferred languages, then the development
    // region; else `defaultValue`, or the key itself when that is empty.
    std::string localizedString(std::string_view key, std::string_view defaultValue = {},
                                std::string_view table = kDefaultStringsTable) const;
    // The same in the localization that best fits `language` alone.
    std::string localizedStringForLanguage(std::string_view key, std::string_view defaultValue, std::string_view table,
                                           std::string_view language) const;
    // The Info.plist with only `keys`, and those keys' values in the InfoPlist table of the
    // localization that best fits `localization` (none when the bundle has no fitting table).
    common::Dictionary filteredInfo(const std::set<std::string>& keys) const;
    // The loader's whole info dictionary: the Info.plist and "CFBundleInfoPlistURL", the device
    // path of the file it came from.
    common::Dictionary infoDictionary() const;
    std::optional<common::Dictionary> localizedFilteredInfo(const std::set<std::string>& keys,
                                                            std::string_view localization) const;

    // The same table as the process-wide cache holds it; null when absent or not a dictionary.
    std::shared_ptr<const common::Dictionary> sharedStringsTable(std::string_view table,
                                                                 std::string_view localization) const;

private:
    Bundle(std::filesystem::path path, common::Value info) : path_(std::move(path)), info_(std::move(info)) {}
    std::filesystem::path path_;
    common::Value info_;
};

enum class Binding { Lazy, Now };
enum class SymbolScope { Local, Global };

// An opened shared object; it stays loaded for the life of the handle (hosts keep plug-ins for
// the life of the process and simply never drop the handle).
class Library {
public:
    static common::Result<Library> open(const std::filesystem::path& hostPath, Binding binding = Binding::Lazy,
                                        SymbolScope scope = SymbolScope::Local);
    // The address of a symbol, or an error naming it.
    common::Result<void*> symbol(const char* name) const;
    template <class F>
    common::Result<F*> function(const char* name) const {
        auto s = symbol(name);
        if (!s) return common::Unexpected(s.error());
        return reinterpret_cast<F*>(*s);
    }

private:
    struct Handle;
    explicit Library(std::shared_ptr<Handle> h) : handle_(std::move(h)) {}
    std::shared_ptr<Handle> handle_;
};

// Fills a localized format's "%@" (and "%n$@") conversions with `arguments`. A format whose
// conversions do not match the arguments logs an error and yields `key`.
std::string formatLocalized(std::string_view format, const std::vector<std::string>& arguments, std::string_view key);

// Refuses a path that is not owned by root or that group or others may write.
common::Result<void> checkOwnedByRootOnly(const std::filesystem::path& hostPath);

}  // namespace platform::bundle
