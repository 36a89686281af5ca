#pragma once
// The compiled-in list of migrator plug-ins the daemon may run, and in which order. Installed
// bundles that no row names never run; rows whose bundle is not installed are skipped.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pivrantor {

// One row. Absent columns keep their defaults through the accessors below.
struct PluginSpecifier {
    std::string_view id;
    std::optional<double> estimateSeconds;
    std::optional<double> timeoutSeconds;
    std::optional<bool> excludedFromFirstLogin;

    static constexpr float kDefaultEstimateSeconds = 0.1f;

    std::string_view identifier() const { return id; }
    float estimate() const { return estimateSeconds ? static_cast<float>(*estimateSeconds) : kDefaultEstimateSeconds; }
    // 0 means the run is never killed.
    double timeout() const { return timeoutSeconds.value_or(0); }
    bool isExcludedFromFirstLogin() const { return excludedFromFirstLogin.value_or(false); }
};

enum class WhitelistList { UserAgnostic, UserSpecific };

// Both lists are built once, on first use, and never change.
std::span<const PluginSpecifier> orderedUserAgnosticPluginSpecifiers();
std::span<const PluginSpecifier> orderedUserSpecificPluginSpecifiers();

struct WhitelistEntry {
    const PluginSpecifier* specifier;
    WhitelistList list;
    std::size_t row;  // 0-based within its list
};

// The row naming a bundle identifier, none when no row does.
std::optional<WhitelistEntry> findPluginSpecifier(std::string_view bundleIdentifier);

// Facts the multi-user rules decide on.
struct RunConditions {
    bool deviceIsMultiUser = false;
    bool sessionIsLoginWindow = false;
    std::optional<std::string> lastBuildVersion;
};

// User-agnostic rows run on a single-user device, or in the login-window session.
bool shouldRunUserAgnosticPlugins(const RunConditions& conditions);
// Rows excluded from a first login run on a single-user device, or once a build is recorded.
bool shouldRunPluginsExcludedFromFirstLogin(const RunConditions& conditions);

}  // namespace pivrantor
