#include "daemons/brockeld/DebugSwitches.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace brockeld {

namespace {

constexpr std::string_view kMediaStreamDomain = "com.tamsor.rezizuzev";
constexpr const char* kIpsecFile = "com.tamsor.ipsec.plist";
constexpr const char* kEapolFile = "com.tamsor.eapolclient.plist";
constexpr const char* kThermalFile = "OSThermalStatus.plist";
constexpr const char* kThermalFlag = "OSThermalNotificationLoggingEnabled";

// One component's network-configuration preferences file: read whole, changed, written back.
class ConfigFile {
public:
    explicit ConfigFile(const char* file)
        : path_(common::fs::hostPath(std::string(kSystemConfigurationDirectory) + "/" + file)) {
        if (auto read = common::plist::readFile(path_); read && read->isDictionary()) values_ = *read->dictionary();
    }
    const common::Value* find(std::string_view key) const {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }
    void set(std::string_view key, common::Value value) { values_.insert_or_assign(std::string(key), std::move(value)); }
    void remove(std::string_view key) {
        if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    }
    // Commit and apply.
    void commit(const char* function) {
        auto bytes = common::plist::writeXml(common::Value(values_));
        common::Result<void> written = bytes ? common::fs::makeDirectories(path_.parent_path())
                                             : common::Result<void>(tl::unexpected(bytes.error()));
        if (written) written = common::fs::writeFileAtomically(path_, *bytes, 0644);
        if (!written) brockel_log_as(function, "SCPreferencesCommitChanges: %@", written.error());
    }

private:
    std::filesystem::path path_;
    common::Dictionary values_;
};

bool nonZeroNumber(const common::Value* value) { return value && value->asDouble().value_or(0) != 0; }

std::optional<bool> requireBool(const common::Value& value, const char* function, const char* complaint) {
    auto flag = value.asBool();
    if (!flag) brockel_log_as(function, "%s", complaint);
    return flag;
}

// --- readers

std::optional<common::Value> copy_vpn_logging(brockel_platform&) {
    ConfigFile file(kIpsecFile);
    const common::Value* global = file.find("Global");
    const common::Value* level = global ? global->find("DebugLevel") : nullptr;
    return common::Value(level && level->isNumber() && nonZeroNumber(level));
}

std::optional<common::Value> copy_8021X_logging(brockel_platform&) {
    ConfigFile file(kEapolFile);
    const common::Value* flags = file.find("LogFlags");
    return common::Value(flags && flags->isNumber());
}

std::optional<common::Value> copy_CLTM_logging(brockel_platform&) {
    ConfigFile file(kThermalFile);
    const common::Value* flag = file.find(kThermalFlag);
    return flag ? *flag : common::Value(false);
}

std::optional<common::Value> copy_media_stream_logging(brockel_platform& platform) {
    auto trace = platform.copy_preference("stream_trace", kMediaStreamDomain);
    return common::Value(trace && trace->asFlag().value_or(false));
}

std::optional<common::Value> copy_brockel_disk_logging(brockel_platform& platform) {
    return platform.copy_preference("LogToDisk", kDaemonPreferences);
}

std::optional<common::Value> copy_brockel_extended_logging(brockel_platform& platform) {
    return platform.copy_preference("ExtendedLogging", kDaemonPreferences);
}

// --- writers

void enable_vpn_logging(brockel_platform&, const common::Value& value) {
    auto on = requireBool(value, __func__, "tried to enable vpn logging without a boolean");
    if (!on) return;
    ConfigFile file(kIpsecFile);
    common::Value global = file.find("Global") && file.find("Global")->isDictionary() ? *file.find("Global")
                                                                                      : common::Value(common::Dictionary{});
    global.set("DebugLevel", *on ? 2 : 0);
    global.set("DebugLogfile", "/var/log/racoon.log");
    file.set("Global", std::move(global));
    file.commit(__func__);
}

void enable_8021X_logging(brockel_platform&, const common::Value& value) {
    auto on = requireBool(value, __func__, "tried to enable logging without a boolean");
    if (!on) return;
    ConfigFile file(kEapolFile);
    if (*on) file.set("LogFlags", -1);
    else file.remove("LogFlags");
    file.commit(__func__);
}

void enable_CLTM_logging(brockel_platform&, const common::Value& value) {
    auto on = requireBool(value, __func__, "Bad value");
    if (!on) return;
    ConfigFile file(kThermalFile);
    file.set("logFile", "/var/logs/cltm.log");
    file.set(kThermalFlag, *on);
    file.commit(__func__);
}

void enable_CLTM_TGraph_logging(brockel_platform&, const common::Value& value) {
    auto on = requireBool(value, __func__, "Bad value");
    if (!on) return;
    ConfigFile file(kThermalFile);
    file.set("tGraphLogFile", "/var/logs/tGraph.csv");
    file.set(kThermalFlag, *on);
    file.commit(__func__);
}

void enable_CLTM_Thermstat_logging(brockel_platform&, const common::Value& value) {
    auto on = requireBool(value, __func__, "Bad value");
    if (!on) return;
    ConfigFile file(kThermalFile);
    file.set("ThermStatsEnabled", *on);
    file.commit(__func__);
}

void enable_media_stream_logging(brockel_platform& platform, const common::Value& value) {
    auto on = requireBool(value, __func__, "Value is not a CFBoolean");
    if (!on) return;
    static constexpr std::array<const char*, 11> kTraces = {
        "stream_trace", "fhttpchunk_alt_trace", "fhttpchunk_trace", "fp_trace", "crabs_trace", "playmon_trace",
        "FormatReaderLoaderTrace", "DiskCacheRepository", "faq_trace", "boss_trace", "videomentor_trace"};
    for (const char* trace : kTraces) {
        const int level = !*on ? 0 : std::string_view(trace) == "playmon_trace" ? 2 : 1;
        platform.set_preference(trace, common::Value(level), kMediaStreamDomain);
    }
}

void enable_wifimanager_logging(brockel_platform&, const common::Value& value) {
    if (!requireBool(value, __func__, "Value is not a CFBoolean")) return;
    auto client = platform::wifi::WiFiManagerClient::create();
    if (!client) {
        brockel_log("Couldn't create WiFiManager client");
        return;
    }
    // The manager takes the log file's name and the switch as client properties.
    (void)client->setProperty(platform::wifi::kLoggingFileKey, common::Value("/var/log/wifimanager.log"));
    (void)client->setProperty(platform::wifi::kLoggingFileEnabledKey, value);
}

void setDaemonSwitch(brockel_platform& platform, const common::Value& value, const char* function,
                     std::string_view preference, std::atomic<bool>& flag, const char* what) {
    auto on = requireBool(value, function, "Value is not a CFBoolean");
    if (!on) return;
    brockel_log_as(function, "%s the %s preference", *on ? "Enabling" : "Disabling", what);
    flag = *on;
    if (!platform.set_preference(preference, value, kDaemonPreferences))
        brockel_log_as(function, "Could not synchronize preferences");
}

void enable_brockel_disk_logging(brockel_platform& platform, const common::Value& value) {
    setDaemonSwitch(platform, value, __func__, "LogToDisk", gLogToDisk, "log to disk");
}

void enable_brockel_extended_logging(brockel_platform& platform, const common::Value& value) {
    setDaemonSwitch(platform, value, __func__, "ExtendedLogging", gExtendedLogging, "extended logging");
}

struct Switch {
    std::string_view key;
    std::optional<common::Value> (*read)(brockel_platform&);
    void (*write)(brockel_platform&, const common::Value&);
    const char* remover;        // the removal's name, for Remove switches
    std::string_view log_file;  // the file a Remove switch deletes
};

constexpr std::array<Switch, 16> kSwitches = {{
    {"EnableVPNLogs", copy_vpn_logging, enable_vpn_logging, nullptr, {}},
    {"RemoveVPNLogs", nullptr, nullptr, "remove_vpn_logs", "/var/log/racoon.log"},
    {"Enable8021XLogs", copy_8021X_logging, enable_8021X_logging, nullptr, {}},
    {"Remove8021XLogs", nullptr, nullptr, "remove_8021X_logs", "/var/log/eapolclient.en0.log"},
    {"EnableCLTMLogs", copy_CLTM_logging, enable_CLTM_logging, nullptr, {}},
    {"EnableCLTMTGraphLogs", copy_CLTM_logging, enable_CLTM_TGraph_logging, nullptr, {}},
    {"EnableCLTMThermstatLogs", nullptr, enable_CLTM_Thermstat_logging, nullptr, {}},
    {"RemoveCLTMLogs", nullptr, nullptr, "remove_CLTM_logs", "/var/logs/cltm.log"},
    {"RemoveCLTMTGraphLogs", nullptr, nullptr, "remove_CLTM_TGraph_logs", "/var/logs/tGraph.csv"},
    // The asterisk is part of the name: nothing is expanded.
    {"RemoveCLTMThermstatLogs", nullptr, nullptr, "remove_CLTM_Thermstat_logs", "/Library/Logs/CrashReporter/*.thermstats"},
    {"EnableMediaStreamLogs", copy_media_stream_logging, enable_media_stream_logging, nullptr, {}},
    {"EnableWiFiManagerLogs", nullptr, enable_wifimanager_logging, nullptr, {}},
    {"RemoveWiFiManagerLogs", nullptr, nullptr, "remove_wifimanager_logs", "/var/log/wifimanager.log"},
    {"EnableBrockelLogToDisk", copy_brockel_disk_logging, enable_brockel_disk_logging, nullptr, {}},
    {"EnableBrockelExtendedLogging", copy_brockel_extended_logging, enable_brockel_extended_logging, nullptr, {}},
    {"RemoveBrockelLog", nullptr, nullptr, "remove_brockel_logs", "/private/var/logs/brockeld.log"},
}};

const Switch* find(std::string_view key) {
    auto it = std::find_if(kSwitches.begin(), kSwitches.end(), [&](const Switch& s) { return s.key == key; });
    return it == kSwitches.end() ? nullptr : &*it;
}

}  // namespace

int remove_log_file(const char* function, std::string_view device_path) {
    brockel_log_extended_as(function, "Removing %s", std::string(device_path));
    if (::unlink(common::fs::hostPath(device_path).c_str()) != 0) {
        brockel_log_as(function, "Could not unlink %s: %s", std::string(device_path), std::strerror(errno));
        return 0;
    }
    return 1;
}

std::optional<common::Value> debug_switch_get(brockel_platform& platform, std::string_view key) {
    const Switch* entry = find(key);
    return entry && entry->read ? entry->read(platform) : std::nullopt;
}

void debug_switch_set(brockel_platform& platform, std::string_view key, const common::Value& value) {
    const Switch* entry = find(key);
    if (!entry) return;
    if (entry->write) entry->write(platform, value);
    else remove_log_file(entry->remover, entry->log_file);
}

}  // namespace brockeld
