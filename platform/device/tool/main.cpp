// wrist-device: shows and changes the simulated device, for people and tests.

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/CommandLine.h"
#include "common/fs/DeviceRoot.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProfile.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/telephony/TelephonyClient.h"

namespace {

using platform::device::Device;
using Args = std::vector<std::string>;

struct Command {
    const char* usage;
    std::size_t minArgs, maxArgs;
    std::function<common::Result<common::Value>(Device&, const Args&)> run;
};

common::Value parseValue(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    char* end = nullptr;
    long long number = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && end && *end == '\0') return common::Value::int64(number);
    return text;
}

common::Result<common::Value> none(common::Result<void> r) {
    TRY(std::move(r));
    return common::Value();
}

common::Value lockValue(const platform::device::LockState& s) {
    return common::Dictionary{{"PasscodeSet", s.passcodeSet},
                              {"Locked", s.locked},
                              {"UnlockedSinceBoot", s.unlockedSinceBoot},
                              {"StrictProtection", s.strictProtection},
                              {"DeviceMode", s.deviceMode}};
}

common::Result<common::Value> switchProfile(Device& device, const std::string& kind) {
    if (kind != "customer" && kind != "internal")
        return common::Unexpected(common::Error(common::PlatformError::Malformed, "the profile is customer or internal"));
    auto profile = platform::device::defaultProfile(kind == "internal" ? platform::device::BuildKind::Internal
                                                                       : platform::device::BuildKind::Customer);
    return none(device.replaceProfile(std::move(profile)));
}

common::Result<common::Value> setTraits(Device& device, const Args& args) {
    static const std::map<std::string, std::string> kTypes{{"wifi", "WiFi"}, {"cellular", "Cellular"}, {"wired", "Wired"}};
    std::optional<std::string> type;
    if (args[1] != "-") {
        auto found = kTypes.find(args[1]);
        if (found == kTypes.end())
            return common::Unexpected(common::Error(common::PlatformError::Malformed, "the type is wifi, cellular, wired or -"));
        type = found->second;
    }
    std::optional<bool> expensive, constrained;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "expensive" || args[i] == "inexpensive") expensive = args[i] == "expensive";
        else if (args[i] == "constrained" || args[i] == "unconstrained") constrained = args[i] == "constrained";
        else return common::Unexpected(common::Error(common::PlatformError::Malformed, "unknown trait " + args[i]));
    }
    return none(device.setInterfaceTraits(args[0], type, expensive, constrained));
}

const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table{
        {"properties", {"[KEY...]", 0, 64, [](Device& d, const Args& a) -> common::Result<common::Value> {
             return common::Value(TRY(d.properties(a)));
         }}},
        {"set-property", {"KEY VALUE", 2, 2, [](Device& d, const Args& a) {
             return none(d.setProperties({{a[0], parseValue(a[1])}}));
         }}},
        {"profile", {"customer|internal", 1, 1, [](Device& d, const Args& a) { return switchProfile(d, a[0]); }}},
        {"lock-state", {"", 0, 0, [](Device& d, const Args&) -> common::Result<common::Value> {
             return lockValue(TRY(d.lockState()));
         }}},
        {"lock", {"", 0, 0, [](Device& d, const Args&) { return none(d.lock()); }}},
        {"unlock", {"[PASSCODE]", 0, 1, [](Device& d, const Args& a) {
             return none(d.unlock(a.empty() ? std::nullopt : std::optional<std::string>(a[0])));
         }}},
        {"set-passcode", {"NEW|\"\" [OLD]", 1, 2, [](Device& d, const Args& a) {
             return none(d.setPasscode(a[0], a.size() > 1 ? std::optional<std::string>(a[1]) : std::nullopt));
         }}},
        {"strict-protection", {"on|off", 1, 1, [](Device& d, const Args& a) { return none(d.setStrictProtection(a[0] == "on")); }}},
        {"sleep", {"", 0, 0, [](Device& d, const Args&) -> common::Result<common::Value> {
             auto outcome = TRY(d.sleep());
             common::Array refused;
             for (pid_t pid : outcome.cancelledBy) refused.push_back(static_cast<std::int64_t>(pid));
             return common::Value(common::Dictionary{{"Slept", outcome.slept}, {"CancelledBy", refused}});
         }}},
        {"wake", {"", 0, 0, [](Device& d, const Args&) { return none(d.wake()); }}},
        {"power", {"", 0, 0, [](Device& d, const Args&) -> common::Result<common::Value> {
             return common::Value(TRY(d.request("CopyPowerSource")));
         }}},
        {"set-power", {"KEY VALUE [KEY VALUE...]", 2, 8, [](Device& d, const Args& a) {
             common::Dictionary changes;
             for (std::size_t i = 0; i + 1 < a.size(); i += 2) changes[a[i]] = parseValue(a[i + 1]);
             return none(d.setPowerSource(std::move(changes)));
         }}},
        {"assertions", {"", 0, 0, [](Device& d, const Args&) -> common::Result<common::Value> {
             return common::Value(TRY(d.request("CopyAssertions")));
         }}},
        // Holds an assertion for as long as the tool runs (until its input ends).
        {"hold-assertion", {"TYPE NAME", 2, 2, [](Device& d, const Args& a) -> common::Result<common::Value> {
             std::uint64_t id = TRY(d.createAssertion(a[0], a[1]));
             std::printf("%llu\n", static_cast<unsigned long long>(id));
             std::fflush(stdout);
             while (std::getchar() != EOF) {
             }
             return none(d.releaseAssertion(id));
         }}},
        {"wakes", {"", 0, 0, [](Device& d, const Args&) -> common::Result<common::Value> {
             return common::Value(TRY(d.request("CopyScheduledWakes")));
         }}},
        {"network", {"", 0, 0, [](Device& d, const Args&) -> common::Result<common::Value> {
             return common::Value(TRY(d.request("CopyNetworkStatus")));
         }}},
        {"network-up", {"INTERFACE [ADDRESS]", 1, 2, [](Device& d, const Args& a) {
             return none(d.setInterface(a[0], true, a.size() > 1 ? a[1] : ""));
         }}},
        {"network-down", {"INTERFACE", 1, 1, [](Device& d, const Args& a) { return none(d.setInterface(a[0], false)); }}},
        // Type wifi, cellular or wired; then the words "expensive", "inexpensive", "constrained",
        // "unconstrained".
        {"network-traits", {"INTERFACE TYPE|- [expensive|inexpensive] [constrained|unconstrained]", 2, 4,
                            [](Device& d, const Args& a) { return setTraits(d, a); }}},
        {"resolver", {"NAME TYPE", 2, 2, [](Device& d, const Args& a) -> common::Result<common::Value> {
             auto answer = TRY(d.resolverRecords(a[0], a[1]));
             return common::Value(common::Dictionary{{"NameExists", answer.nameExists},
                                                     {"Records", common::Array(answer.records.begin(), answer.records.end())},
                                                     {"TimeToLive", static_cast<std::int64_t>(answer.timeToLive)}});
         }}},
        // No records remove the name's records of that type; "ttl=SECONDS" first sets their time
        // to live.
        {"resolver-set", {"NAME A|AAAA|TXT|SRV [ttl=SECONDS] [RECORD...]", 2, 64, [](Device& d, const Args& a) {
             Args records(a.begin() + 2, a.end());
             std::optional<std::uint32_t> ttl;
             if (!records.empty() && records.front().starts_with("ttl=")) {
                 ttl = static_cast<std::uint32_t>(std::strtoul(records.front().c_str() + 4, nullptr, 10));
                 records.erase(records.begin());
             }
             return none(d.setResolverRecords(a[0], a[1], records, ttl));
         }}},
        {"link-quality", {"INTERFACE QUALITY", 2, 2, [](Device& d, const Args& a) {
             return none(d.setLinkQuality(a[0], std::strtoll(a[1].c_str(), nullptr, 10)));
         }}},
        {"time", {"", 0, 0, [](Device& d, const Args&) -> common::Result<common::Value> {
             auto t = TRY(d.time());
             return common::Value(common::Dictionary{
                 {"Offset", t.offset}, {"TimeZone", t.timeZone}, {"ClockAdvance", t.clockAdvance}, {"UptimeAdvance", t.uptimeAdvance}});
         }}},
        {"set-time-zone", {"ZONE", 1, 1, [](Device& d, const Args& a) { return none(d.setTime(std::nullopt, a[0])); }}},
        {"set-time-offset", {"SECONDS", 1, 1, [](Device& d, const Args& a) {
             return none(d.setTime(std::strtod(a[0].c_str(), nullptr), std::nullopt));
         }}},
        {"advance-clocks", {"SECONDS", 1, 1, [](Device& d, const Args& a) {
             return none(d.advanceClocks(std::strtod(a[0].c_str(), nullptr)));
         }}},
        // The simulated telephony stack and notification centres, heard by the processes that
        // follow them (the event-agent host).
        {"sim-status", {"SLOT STATUS", 2, 2, [](Device&, const Args& a) {
             return none(platform::telephony::RemoteTelephonySimulator::setSimStatus(std::atoi(a[0].c_str()), a[1]));
         }}},
        {"post-note", {"telephony|distributed NAME [OBJECT]", 2, 3, [](Device&, const Args& a) {
             if (a[0] != "telephony" && a[0] != "distributed")
                 return common::Result<common::Value>(
                     common::Unexpected(common::Error(common::PlatformError::Malformed, "the centre is telephony or distributed")));
             platform::notecenter::Note note{a[1], std::nullopt, std::nullopt};
             if (a.size() > 2) note.object = common::Value(a[2]);
             return none(platform::notecenter::postToDevice(a[0], note));
         }}},
        {"nvram", {"", 0, 0, [](Device& d, const Args&) -> common::Result<common::Value> { return common::Value(TRY(d.nvram())); }}},
        {"set-nvram", {"NAME VALUE", 2, 2, [](Device& d, const Args& a) { return none(d.setNvram(a[0], a[1])); }}},
        {"thermal", {"[LEVEL]", 0, 1, [](Device& d, const Args& a) -> common::Result<common::Value> {
             if (a.empty()) return common::Value::int64(TRY(d.thermalLevel()));
             return none(d.setThermalLevel(std::strtoll(a[0].c_str(), nullptr, 10)));
         }}},
    };
    return table;
}

std::string usageText() {
    std::string text = "usage: wrist-device [--root DIR] COMMAND [ARGS]\n";
    for (const auto& [name, command] : commands()) text += "  " + name + " " + command.usage + "\n";
    return text;
}

int usage() { return common::cli::usageError(usageText()); }

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {{"root", required_argument, nullptr, 'r'}, {nullptr, 0, nullptr, 0}};
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(usageText());
    int c;
    while ((c = getopt_long(argc, argv, "+r:", kOptions, nullptr)) != -1) {
        if (c != 'r') return usage();
        common::fs::setDeviceRootForProcess(optarg);
    }
    if (optind >= argc) return usage();
    auto command = commands().find(argv[optind]);
    Args args(argv + optind + 1, argv + argc);
    if (command == commands().end() || args.size() < command->second.minArgs || args.size() > command->second.maxArgs)
        return usage();
    common::Result<common::Value> result = command->second.run(Device::shared(), args);
    if (!result) {
        std::fprintf(stderr, "wrist-device: %s\n", result.error().description().c_str());
        return 1;
    }
    if (!result->isNull()) std::printf("%s\n", result->description().c_str());
    return 0;
}
