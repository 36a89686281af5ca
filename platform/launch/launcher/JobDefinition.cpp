#include "platform/launch/launcher/JobDefinition.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <charconv>

#include <ctime>

#include "common/plist/PropertyList.h"
#include "platform/launch/LaunchProtocol.h"

namespace platform::launch {

using common::Result;
using common::Value;

namespace {

common::Unexpected invalid(const std::string& what) { return common::fail(common::PlatformError::Invalid, what); }

Result<bool> boolKey(const Value& plist, std::string_view key) {
    const Value* v = plist.find(key);
    if (!v) return false;
    if (!v->isBool()) return invalid(std::string(key) + " is not a boolean");
    return *v->asBool();
}

Result<std::vector<std::string>> stringArray(const Value& v, std::string_view key) {
    const common::Array* array = v.array();
    if (!array) return invalid(std::string(key) + " is not an array");
    std::vector<std::string> out;
    for (const Value& e : *array) {
        if (!e.string()) return invalid(std::string(key) + " holds a non-string");
        out.push_back(*e.string());
    }
    return out;
}

Result<KeepAlive> keepAliveOf(const Value* v) {
    if (!v) return KeepAlive::Never;
    if (v->isBool()) return *v->asBool() ? KeepAlive::Always : KeepAlive::Never;
    if (!v->dictionary()) return invalid("KeepAlive is neither a boolean nor a dictionary");
    if (auto successful = v->boolAt("SuccessfulExit"))
        return *successful ? KeepAlive::AfterSuccess : KeepAlive::AfterFailure;
    if (v->find("PathState")) return KeepAlive::PathState;
    return KeepAlive::Always;
}

Result<std::map<std::string, bool>> keepAlivePathsOf(const Value* v) {
    std::map<std::string, bool> paths;
    const Value* state = v ? v->find("PathState") : nullptr;
    if (!state) return paths;
    if (!state->dictionary()) return invalid("KeepAlive's PathState is not a dictionary");
    for (const auto& [path, wanted] : *state->dictionary()) {
        if (!wanted.isBool() || path.empty() || path[0] != '/') return invalid("KeepAlive's PathState maps absolute paths to booleans");
        paths[path] = *wanted.asBool();
    }
    return paths;
}

Result<CalendarInterval> calendarIntervalOf(const Value& v) {
    if (!v.dictionary()) return invalid("StartCalendarInterval entry is not a dictionary");
    CalendarInterval c;
    for (auto [key, field] : {std::pair{"Minute", &c.minute}, {"Hour", &c.hour}, {"Day", &c.day},
                              {"Weekday", &c.weekday}, {"Month", &c.month}}) {
        const Value* n = v.find(key);
        if (!n) continue;
        if (!n->asInt64()) return invalid(std::string("StartCalendarInterval ") + key + " is not an integer");
        *field = static_cast<int>(*n->asInt64());
    }
    return c;
}

Result<std::map<std::string, std::string>> environmentOf(const Value* v) {
    std::map<std::string, std::string> out;
    if (!v) return out;
    if (!v->dictionary()) return invalid("EnvironmentVariables is not a dictionary");
    for (const auto& [name, value] : *v->dictionary()) {
        if (!value.string()) return invalid("EnvironmentVariables " + name + " is not a string");
        if (name.empty() || name.find('=') != std::string::npos) return invalid("not a variable name: " + name);
        out[name] = *value.string();
    }
    return out;
}

// The string at `key`; null when absent.
Result<const std::string*> optionalString(const Value& dict, const char* key, const std::string& what) {
    const Value* v = dict.find(key);
    if (v && !v->string()) return invalid(what + ": " + key + " is not a string");
    return v ? v->string() : nullptr;
}

Result<std::uint16_t> portOf(const std::string& service, const std::string& what) {
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(service.data(), service.data() + service.size(), port);
    if (service.empty() || ec != std::errc() || end != service.data() + service.size())
        return invalid(what + ": SockServiceName is not a port number: " + service);
    return port;
}

// Servers here listen on loopback only: any other address is refused, none means loopback.
Result<std::string> loopbackNodeOf(const std::string* node, SocketEntry::Family family, const std::string& what) {
    if (family == SocketEntry::Family::IPv4) {
        in_addr address{};
        if (!node) return std::string("127.0.0.1");
        if (::inet_pton(AF_INET, node->c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127) return *node;
    } else {
        in6_addr address{};
        if (!node) return std::string("::1");
        if (::inet_pton(AF_INET6, node->c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address)) return *node;
    }
    return invalid(what + ": SockNodeName must be a loopback address, not " + *node);
}

Result<SocketEntry> socketEntryOf(const Value& value, const std::string& what) {
    if (!value.dictionary()) return invalid(what + " is not a dictionary");
    TRY_ASSIGN(const std::string* family, optionalString(value, "SockFamily", what));
    TRY_ASSIGN(const std::string* type, optionalString(value, "SockType", what));
    TRY_ASSIGN(const std::string* node, optionalString(value, "SockNodeName", what));
    TRY_ASSIGN(const std::string* service, optionalString(value, "SockServiceName", what));
    TRY_ASSIGN(const std::string* path, optionalString(value, "SockPathName", what));
    if (const Value* passive = value.find("SockPassive"); passive && passive->asBool() != true)
        return invalid(what + ": only listening (SockPassive) sockets are made");
    SocketEntry entry;
    if (type && *type != "stream" && *type != "seqpacket") return invalid(what + ": unsupported SockType " + *type);
    if (!family || *family == "Unix") {
        if (node || service) return invalid(what + ": a unix socket has no SockNodeName or SockServiceName");
        entry.stream = type && *type == "stream";
        if (path) entry.path = *path;
        return entry;
    }
    if (*family == "IPv4") entry.family = SocketEntry::Family::IPv4;
    else if (*family == "IPv6") entry.family = SocketEntry::Family::IPv6;
    else return invalid(what + ": unsupported SockFamily " + *family);
    if (path) return invalid(what + ": an inet socket has no SockPathName");
    if (type && *type != "stream") return invalid(what + ": inet sockets are stream sockets");
    if (!service) return invalid(what + ": an inet socket needs SockServiceName");
    entry.stream = true;
    TRY_ASSIGN(entry.port, portOf(*service, what));
    TRY_ASSIGN(entry.nodeName, loopbackNodeOf(node, entry.family, what));
    return entry;
}

// "NumberOfFiles" of a resource-limits dictionary; other limits are not kept.
Result<std::optional<std::uint64_t>> openFilesLimitOf(const Value* limits, const std::string& what) {
    if (!limits) return std::optional<std::uint64_t>();
    if (!limits->dictionary()) return invalid(what + " is not a dictionary");
    const Value* files = limits->find("NumberOfFiles");
    if (!files) return std::optional<std::uint64_t>();
    if (!files->asInt64() || *files->asInt64() <= 0) return invalid(what + ": NumberOfFiles is not a positive integer");
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*files->asInt64()));
}

Result<sandbox::ProcessContainerRequest> sandboxContainerOf(const Value& stanza, const std::string& label) {
    namespace p = protocol;
    if (!stanza.dictionary()) return invalid(label + ": " + std::string(p::kSandboxContainerKey) + " is not a dictionary");
    sandbox::ProcessContainerRequest request;
    auto text = [&](std::string_view key, std::optional<std::string>& out) -> Result<void> {
        if (const Value* v = stanza.find(key)) {
            if (!v->string()) return invalid(label + ": " + std::string(key) + " is not a string");
            out = *v->string();
        }
        return {};
    };
    auto number = [&](std::string_view key, std::optional<std::uint32_t>& out) -> Result<void> {
        if (const Value* v = stanza.find(key)) {
            if (!v->asUInt64() || *v->asUInt64() > UINT32_MAX) return invalid(label + ": " + std::string(key) + " is not a 32-bit number");
            out = static_cast<std::uint32_t>(*v->asUInt64());
        }
        return {};
    };
    TRY(text(p::kSandboxCodeSignatureIdKey, request.codeSignatureId));
    TRY(text(p::kSandboxContainerIdKey, request.containerId));
    TRY(text(p::kSandboxApplicationIdKey, request.applicationId));
    TRY(text(p::kSandboxSystemContainerIdKey, request.systemContainerId));
    TRY(number(p::kSandboxPersonaKey, request.persona));
    TRY(number(p::kSandboxContainerTypeKey, request.containerType));
    if (const Value* groups = stanza.find(p::kSandboxAppGroupsKey)) {
        TRY_ASSIGN(request.appGroups, stringArray(*groups, std::string(p::kSandboxAppGroupsKey)));
    }
    if (const Value* groups = stanza.find(p::kSandboxSystemGroupsKey)) {
        TRY_ASSIGN(request.systemGroups, stringArray(*groups, std::string(p::kSandboxSystemGroupsKey)));
    }
    return request;
}

bool ownedByRootAlone(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::vector<std::string> JobDefinition::listenerNames() const {
    std::vector<std::string> names = machServices;
    for (const auto& [name, entry] : sockets) names.push_back(name);
    return names;
}

Result<JobDefinition> parseJobDefinition(const Value& plist, bool trusted) {
    if (!plist.dictionary()) return invalid("a job is not a dictionary");
    JobDefinition job;
    const std::string* label = plist.stringAt("Label");
    if (!label || label->empty()) return invalid("the job has no Label");
    // Labels name files (the job's log) and services' instances.
    if (*label == "." || *label == ".." || label->find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return invalid("not a job label: " + *label);
    job.label = *label;
    if (const Value* arguments = plist.find("ProgramArguments")) {
        TRY_ASSIGN(job.programArguments, stringArray(*arguments, "ProgramArguments"));
    }
    if (const std::string* program = plist.stringAt("Program")) {
        if (job.programArguments.empty()) job.programArguments.push_back(*program);
        else job.programArguments[0] = *program;
    }
    if (job.programArguments.empty() || !job.programArguments[0].starts_with("/"))
        return invalid(job.label + ": ProgramArguments must start with an absolute program path");
    if (const Value* services = plist.find("MachServices")) {
        if (!services->dictionary()) return invalid(job.label + ": MachServices is not a dictionary");
        for (const auto& [name, value] : *services->dictionary()) job.machServices.push_back(name);
    }
    if (const Value* sockets = plist.find("Sockets")) {
        if (!sockets->dictionary()) return invalid(job.label + ": Sockets is not a dictionary");
        for (const auto& [name, value] : *sockets->dictionary()) {
            TRY_ASSIGN(job.sockets[name], socketEntryOf(value, job.label + ": socket " + name));
        }
    }
    if (const Value* events = plist.find("LaunchEvents")) {
        if (!events->dictionary()) return invalid(job.label + ": LaunchEvents is not a dictionary");
        job.launchEvents = *events;
    }
    TRY_ASSIGN(job.environment, environmentOf(plist.find("EnvironmentVariables")));
    if (const Value* user = plist.find("UserName")) {
        if (!user->string()) return invalid(job.label + ": UserName is not a string");
        job.userName = *user->string();
    }
    TRY_ASSIGN(job.runAtLoad, boolKey(plist, "RunAtLoad"));
    TRY_ASSIGN(job.keepAlive, keepAliveOf(plist.find("KeepAlive")));
    TRY_ASSIGN(job.keepAlivePaths, keepAlivePathsOf(plist.find("KeepAlive")));
    TRY_ASSIGN(job.launchOnlyOnce, boolKey(plist, "LaunchOnlyOnce"));
    TRY_ASSIGN(job.enableTransactions, boolKey(plist, "EnableTransactions"));
    TRY_ASSIGN(job.multipleInstances, boolKey(plist, "MultipleInstances"));
    if (const Value* interval = plist.find("StartInterval")) {
        if (!interval->asInt64() || *interval->asInt64() <= 0)
            return invalid(job.label + ": StartInterval is not a positive integer");
        job.startInterval = std::chrono::seconds(*interval->asInt64());
    }
    if (const Value* calendar = plist.find("StartCalendarInterval")) {
        if (const common::Array* entries = calendar->array()) {
            for (const Value& entry : *entries) {
                TRY_ASSIGN(CalendarInterval c, calendarIntervalOf(entry));
                job.calendarIntervals.push_back(c);
            }
        } else {
            TRY_ASSIGN(CalendarInterval c, calendarIntervalOf(*calendar));
            job.calendarIntervals.push_back(c);
        }
    }
    TRY_ASSIGN(job.softOpenFiles, openFilesLimitOf(plist.find("SoftResourceLimits"), job.label + ": SoftResourceLimits"));
    TRY_ASSIGN(job.hardOpenFiles, openFilesLimitOf(plist.find("HardResourceLimits"), job.label + ": HardResourceLimits"));
    if (const Value* stanza = plist.find(protocol::kSandboxContainerKey)) {
        TRY_ASSIGN(job.sandboxContainer, sandboxContainerOf(*stanza, job.label));
    }
    if (const Value* entitlements = plist.find("Entitlements"); entitlements && trusted) {
        if (!entitlements->dictionary()) return invalid(job.label + ": Entitlements is not a dictionary");
        job.entitlements = *entitlements->dictionary();
    }
    return job;
}

Result<JobDefinition> loadJobFile(const std::filesystem::path& hostPath) {
    TRY_ASSIGN(Value plist, common::plist::readFile(hostPath));
    bool trusted = ownedByRootAlone(hostPath) && ownedByRootAlone(hostPath.parent_path());
    return parseJobDefinition(plist, trusted);
}

std::optional<std::chrono::system_clock::time_point> nextCalendarMatch(
    const std::vector<CalendarInterval>& intervals, std::chrono::system_clock::time_point after) {
    using namespace std::chrono;
    if (intervals.empty()) return std::nullopt;
    auto matches = [](const CalendarInterval& c, const std::tm& t) {
        auto is = [](const std::optional<int>& want, int have) { return !want || *want == have; };
        // Weekday 7 is Sunday as well as 0.
        bool weekday = !c.weekday || *c.weekday % 7 == t.tm_wday;
        return is(c.minute, t.tm_min) && is(c.hour, t.tm_hour) && is(c.day, t.tm_mday) && weekday &&
               is(c.month, t.tm_mon + 1);
    };
    auto minute = time_point_cast<minutes>(after) + minutes(1);
    // Every minute of the coming years; a leap day entry waits at most four of them.
    for (int i = 0; i < 4 * 366 * 24 * 60; ++i, minute += minutes(1)) {
        std::time_t t = system_clock::to_time_t(minute);
        std::tm local{};
        ::localtime_r(&t, &local);
        for (const CalendarInterval& c : intervals)
            if (matches(c, local)) return minute;
    }
    return std::nullopt;
}

}  // namespace platform::launch
