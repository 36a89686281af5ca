#include "tools/tessik/TaskReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessik {
namespace {

using platform::procinfo::TaskInfo;
using platform::procinfo::ThreadInfo;

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

std::uint64_t bits(std::uint64_t word, int low, int high) { return word >> low & ((1ull << (high - low + 1)) - 1); }
bool bit(std::uint64_t word, int at) { return word >> at & 1; }
const char* yesNo(bool value) { return value ? "YES" : "NO"; }

const char* policyName(std::int64_t policy) {
    switch (policy) {
    case 0: return "POLICY_NULL";
    case 1: return "POLICY_TIMESHARE";
    case 2: return "POLICY_RR";
    case 4: return "POLICY_FIFO";
    default: return "???";
    }
}
const char* qosName(std::uint64_t v) {
    static const char* names[] = {"THREAD_QOS_UNSPECIFIED", "THREAD_QOS_MAINTENANCE", "THREAD_QOS_BACKGROUND", "THREAD_QOS_UTILITY",
                                  "THREAD_QOS_LEGACY",      "THREAD_QOS_USER_INITIATED", "THREAD_QOS_USER_INTERACTIVE", "???"};
    return names[v & 7];
}
const char* latencyName(std::uint64_t v) {
    static const char* names[] = {"LATENCY_QOS_TIER_UNSPECIFIED", "LATENCY_QOS_TIER_0", "LATENCY_QOS_TIER_1", "LATENCY_QOS_TIER_2",
                                  "LATENCY_QOS_TIER_3",           "LATENCY_QOS_TIER_4", "LATENCY_QOS_TIER_5", "???"};
    return names[v & 7];
}
const char* throughputName(std::uint64_t v) {
    static const char* names[] = {"THROUGHPUT_QOS_TIER_UNSPECIFIED", "THROUGHPUT_QOS_TIER_0", "THROUGHPUT_QOS_TIER_1",
                                  "THROUGHPUT_QOS_TIER_2",           "THROUGHPUT_QOS_TIER_3", "THROUGHPUT_QOS_TIER_4",
                                  "THROUGHPUT_QOS_TIER_5",           "???"};
    return names[v & 7];
}
const char* ioTierName(std::uint64_t v) {
    static const char* names[] = {"THROTTLE_LEVEL_TIER0 (IMPORTANT)", "THROTTLE_LEVEL_TIER1 (STANDARD)", "THROTTLE_LEVEL_TIER2 (UTILITY)",
                                  "THROTTLE_LEVEL_TIER3 (THROTTLE)"};
    return names[v & 3];
}
const char* appTypeName(std::uint64_t v) {
    static const char* names[] = {"TASK_APPTYPE_NONE",           "TASK_APPTYPE_DAEMON_INTERACTIVE", "TASK_APPTYPE_DAEMON_STANDARD",
                                  "TASK_APPTYPE_DAEMON_ADAPTIVE", "TASK_APPTYPE_DAEMON_BACKGROUND", "TASK_APPTYPE_APP_DEFAULT",
                                  "TASK_APPTYPE_APP_TAL",        "???"};
    return names[v & 7];
}
const char* roleName(std::uint64_t v) {
    static const char* names[] = {"TASK_UNSPECIFIED (PRIO_OMBRIN_ROLE_DEFAULT)",
                                  "TASK_FOREGROUND_APPLICATION (PRIO_OMBRIN_ROLE_UI_FOCAL)",
                                  "TASK_BACKGROUND_APPLICATION (PRIO_OMBRIN_ROLE_UI_NON_FOCAL)",
                                  "TASK_CONTROL_APPLICATION",
                                  "TASK_GRAPHICS_SERVER",
                                  "TASK_THROTTLE_APPLICATION (PRIO_OMBRIN_ROLE_TAL_LAUNCH)",
                                  "TASK_NONUI_APPLICATION (PRIO_OMBRIN_ROLE_NON_UI)",
                                  "TASK_DEFAULT_APPLICATION (PRIO_OMBRIN_ROLE_UI)",
                                  "TASK_OMBRINBG_APPLICATION (PRIO_OMBRIN_ROLE_OMBRIN_BG)"};
    return v < 9 ? names[v] : "???";
}
const char* runStateName(std::int32_t v) {
    static const char* names[] = {"TH_STATE_RUNNING", "TH_STATE_STOPPED", "TH_STATE_WAITING", "TH_STATE_UNINTERRUPTIBLE", "TH_STATE_HALTED"};
    return v >= 1 && v <= 5 ? names[v - 1] : "???";
}
std::string ombrinBackground(std::uint64_t word) {
    return format("%s %s %s", yesNo(bit(word, 0) || bit(word, 1)), bit(word, 0) ? "(internal)" : "", bit(word, 1) ? "(external)" : "");
}
std::string words(std::uint64_t word, std::initializer_list<std::pair<int, const char*>> named) {
    std::string out;
    for (const auto& [at, text] : named)
        if (bit(word, at)) out += text;
    return out;
}

std::string threadRequested(std::uint64_t w, std::int32_t promotions, std::int32_t promotionPriority) {
    std::string out;
    out += format("\t\treq thread qos: %s\n", qosName(bits(w, 15, 17)));
    out += format("\t\treq thread qos override: %s\n", qosName(bits(w, 22, 24)));
    out += format("\t\treq thread qos override from workqueue: %s\n", qosName(bits(w, 35, 37)));
    out += format("\t\treq thread qos override from ipc: %s\n", qosName(bits(w, 28, 30)));
    out += format("\t\treq thread qos override from sync ipc: %s\n", qosName(bits(w, 32, 34)));
    out += format("\t\treq thread qos relprio: %d\n", -static_cast<int>(bits(w, 18, 21)));
    out += format("\t\treq thread promotions: %d, pri: %d, qos: %s\n", promotions, promotionPriority, qosName(bits(w, 25, 27)));
    out += format("\t\treq latency qos: %s\n", latencyName(bits(w, 8, 10)));
    out += format("\t\treq thruput qos: %s\n", throughputName(bits(w, 11, 13)));
    out += "\t\treq ombrin BG: " + ombrinBackground(w) + "\n";
    out += format("\t\treq internal/external iotier: %s / %s\n", ioTierName(bits(w, 2, 3)), ioTierName(bits(w, 4, 5)));
    out += "\t\treq other: " + words(w, {{6, "passive-int "}, {7, "passive-ext "}, {14, "bg-pidbind "}}) + "\n";
    return out;
}

std::string threadEffective(std::uint64_t w) {
    std::string out;
    out += format("\t\teff thread qos: %s\n", qosName(bits(w, 14, 16)));
    out += format("\t\teff thread qos relprio: %d\n", -static_cast<int>(bits(w, 17, 20)));
    out += format("\t\teff promotion qos: %s\n", qosName(bits(w, 21, 23)));
    out += format("\t\teff latency qos: %s\n", latencyName(bits(w, 8, 10)));
    out += format("\t\teff thruput qos: %s\n", throughputName(bits(w, 11, 13)));
    out += format("\t\teff ombrin BG: %s\n", yesNo(bit(w, 0)));
    out += format("\t\teff iotier: %s\n", ioTierName(bits(w, 1, 2)));
    out += "\t\teff other: " + words(w, {{3, "passive "}, {7, "ui-is-urgent (47) "}, {4, "bg-allsockets "}, {5, "bg-newsockets "}, {6, "terminated "}}) + "\n";
    return out;
}

std::string threadBlock(const ThreadInfo& t, const Options& options) {
    std::string out = format("\tthread ID: 0x%llx / %lld\n", static_cast<unsigned long long>(t.threadId), static_cast<long long>(t.threadId));
    if (!t.name.empty()) out += format("\tthread name: \"%s\"\n", t.name.c_str());
    else if (options.dispatchQueues && t.dispatchQueueLabel)
        out += format("\tdispatch queue name: \"%.64s\"\n", t.dispatchQueueLabel->c_str());
    out += format("\tuser/system time: %lf s / %lf s\n", t.userSeconds, t.systemSeconds);
    out += format("\tCPU usage (over last tick): %d%%\n", t.cpuUsage / 10);
    out += format("\tsched mode: %s\n", t.realTime ? "real-time" : t.timeshare ? "timeshare" : "fixed-priority");
    if (t.realTime) {
        out += format("\t\treal-time period: %u\n", t.period);
        out += format("\t\treal-time computation: %u\n", t.computation);
        out += format("\t\treal-time constraint: %u\n", t.constraint);
        out += format("\t\treal-time preemptible: %s\n", yesNo(t.preemptible));
    } else {
        out += format("\tpolicy: %s\n", policyName(t.policy));
        if (t.policy == 2) {
            out += format("\t\tround-robin max  priority: %d\n", t.maxPriority);
            out += format("\t\tround-robin base priority: %d\n", t.basePriority);
            out += format("\t\tround-robin quantum: %d\n", t.quantum);
            out += format("\t\tround-robin depressed: %s, prio %d\n", yesNo(t.depressed), t.depressPriority);
        } else if (t.policy == 1) {
            out += format("\t\ttimeshare max  priority: %d\n", t.maxPriority);
            out += format("\t\ttimeshare base priority: %d\n", t.basePriority);
            out += format("\t\ttimeshare cur  priority: %d\n", t.currentPriority);
            out += format("\t\ttimeshare depressed: %s, prio %d\n", yesNo(t.depressed), t.depressPriority);
        }
    }
    out += "\trequested policy:\n" + threadRequested(t.requestedPolicy, t.promotions, t.promotionPriority);
    out += "\teffective policy:\n" + threadEffective(t.effectivePolicy);
    out += format("\trun state: %s\n", runStateName(t.runState));
    out += format("\tflags: %s | %s | %s\n", t.flags & 1 ? "TH_FLAGS_SWAPPED" : "", t.flags & 2 ? "TH_FLAGS_IDLE" : "",
                  t.flags & 4 ? "TH_FLAGS_GLOBAL_FORCED_IDLE" : "");
    out += format("\tsuspend count: %d\n", t.suspendCount);
    out += format("\tsleep time: %d s\n", t.sleepSeconds);
    out += format("\timportance in task: %d\n\n", t.importance);
    return out;
}

const char* architecture(std::uint32_t cpu) {
    switch (cpu) {
    case 7: return "i386";
    case 0x1000007: return "x86_64";
    case 0x100000C: return "arm64";
    case 12: return "arm";
    default: return "???";
    }
}

}  // namespace

bool selects(const std::optional<std::string>& operand, const std::string& name, std::int32_t pid) {
    if (!operand) return true;
    if (std::strncmp(operand->c_str(), name.c_str(), 32) == 0) return true;
    // Read as the C library reads a number (blanks and a sign first), then taken as a 32-bit pid.
    const char* start = operand->c_str();
    char* end = nullptr;
    const long long value = std::strtoll(start, &end, 10);
    const auto asPid = static_cast<std::int32_t>(value);
    return end != start && asPid >= 0 && asPid == pid;
}

std::string scaledSize(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    if (bytes > (1ull << 30)) return format("%.2f %s", b / (1ull << 30), "GB");
    if (bytes > (1ull << 20)) return format("%.2f %s", b / (1ull << 20), "MB");
    if (bytes > 1024) return format("%.2f %s", b / 1024, "kB");
    return format("%.2f %s", b, "B");
}

std::string taskRequestedPolicy(std::uint64_t w) {
    std::string out = "requested policy\n";
    out += format("\treq apptype: %s\n", appTypeName(bits(w, 17, 19)));
    out += format("\treq role: %s\n", roleName(bits(w, 21, 24)));
    out += format("\treq qos clamp: %s\n", qosName(bits(w, 33, 35)));
    out += format("\treq base/override latency qos: %s / %s\n", latencyName(bits(w, 11, 13)), latencyName(bits(w, 26, 28)));
    out += format("\treq base/override thruput qos: %s / %s\n", throughputName(bits(w, 14, 16)), throughputName(bits(w, 29, 31)));
    out += "\treq ombrin BG: " + ombrinBackground(w) + "\n";
    out += format("\treq internal/external iotier: %s / %s\n", ioTierName(bits(w, 2, 3)), ioTierName(bits(w, 4, 5)));
    out += format("\treq ombrin BG iotier: %s\n", ioTierName(bits(w, 8, 9)));
    out += format("\treq managed: %s\n", yesNo(bit(w, 32)));
    out += "\treq other: " + words(w, {{6, "passive-int "}, {7, "passive-ext "}, {10, "terminated "}, {20, "boosted "}, {25, "tal-enabled "}}) + "\n";
    std::string suppression = words(w, {{36, "active "}, {37, "low-priority-cpu (4) "}, {45, "low-priority-cpu (28) "}});
    if (bits(w, 38, 40)) suppression += format("timer-throttling (%s) ", latencyName(bits(w, 38, 40)));
    if (bits(w, 42, 44)) suppression += format("throughput-qos (%s) ", throughputName(bits(w, 42, 44)));
    suppression += words(w, {{41, "disk-throttling "}, {46, "bg-sockets "}});
    out += "\treq suppression (Sloam) behaviors: " + suppression + "\n";
    return out;
}

std::string taskEffectivePolicy(std::uint64_t w) {
    std::string out = "effective policy\n";
    out += format("\teff role: %s\n", roleName(bits(w, 20, 23)));
    out += format("\teff latency qos: %s\n", latencyName(bits(w, 11, 13)));
    out += format("\teff thruput qos: %s\n", throughputName(bits(w, 14, 16)));
    out += format("\teff ombrin BG: %s\n", yesNo(bit(w, 0)));
    out += format("\teff iotier: %s\n", ioTierName(bits(w, 2, 3)));
    out += format("\teff managed: %s\n", yesNo(bit(w, 25)));
    out += format("\teff qos ceiling: %s\n", qosName(bits(w, 30, 32)));
    out += format("\teff qos clamp: %s\n", qosName(bits(w, 27, 29)));
    std::string other = words(w, {{4, "passive "}});
    if (bit(w, 1)) other += "low-priority-cpu (4) ";
    else if (bit(w, 24)) other += "low-priority-cpu (28) ";
    other += words(w, {{5, "bg-allsockets "}, {6, "bg-newsockets "}, {9, "terminated "}, {17, "tal-engaged "}, {18, "bg-watchers "},
                       {19, "suppression-active (Sloam) "}, {26, "live-donor "}, {10, "ui-is-urgent "}});
    out += "\teff other: " + other + "\n";
    return out;
}

std::string processReport(const TaskInfo& t, const Options& options, const BoostMap* boosts, std::int64_t nowSeconds,
                          const platform::procinfo::TickTimebase& timebase, std::vector<std::string>* warnings) {
    std::string out = format("process: \"%s\" [%d] [unique ID: %llu]\n", t.name.c_str(), t.pid, static_cast<unsigned long long>(t.uniqueId));
    out += format("architecture: %s\n", architecture(t.cpuType));
    for (int type = 0; type < 2; ++type) out += format("coalition (type %d) ID: %llu\n", type, static_cast<unsigned long long>(t.coalitions[type]));
    out += format("suspend count: %d\n", t.suspendCount);
    out += "virtual bytes: " + scaledSize(t.virtualBytes) + "; phys_footprint bytes: " + scaledSize(t.footprintBytes) +
           "; phys_footprint lifetime maximum bytes: " + scaledSize(t.footprintMaxBytes) + "\n";
    out += format("run time: %lld s\n", static_cast<long long>(nowSeconds - t.startSeconds));
    out += format("user/system time    (current threads): %lf s / %lf s\n", t.liveUserSeconds, t.liveSystemSeconds);
    out += format("user/system time (terminated threads): %lf s / %lf s\n", t.deadUserSeconds, t.deadSystemSeconds);
    // Without a total (or a timebase) there is nothing to divide by: 0.000000 s and 0%.
    const std::uint64_t pNanos = t.totalTicks && timebase.denominator ? t.pCoreTicks * timebase.numerator / timebase.denominator : 0;
    const std::uint64_t share = t.totalTicks ? t.pCoreTicks * 100 / t.totalTicks : 0;
    out += format("P-time: %llu.%06llu s (%llu%%)\n", static_cast<unsigned long long>(pNanos / 1000000000),
                  static_cast<unsigned long long>(pNanos % 1000000000 / 1000), static_cast<unsigned long long>(share));
    out += format("P/E switches: %llu\n", static_cast<unsigned long long>(t.peSwitches));
    out += format("energy used (nJ): %llu\n", static_cast<unsigned long long>(t.energy));
    out += format("interrupt wakeups: %llu (%llu / %.2f%% from platform idle)\n", static_cast<unsigned long long>(t.interruptWakeups),
                  static_cast<unsigned long long>(t.idleWakeups),
                  t.interruptWakeups ? static_cast<double>(t.idleWakeups) * 100 / static_cast<double>(t.interruptWakeups) : 0.0);
    out += format("default sched policy: %s\n", policyName(t.defaultPolicy));
    out += "CPU usage monitor: ";
    if (!t.cpuMonitor) {
        out += "<unknown>\n";
        if (warnings) warnings->push_back("proc_get_cpumon_params()");
    } else if (t.cpuMonitor->percent > 0 || t.cpuMonitor->interval > 0) {
        out += format("%d%% CPU over %d seconds\n", t.cpuMonitor->percent, t.cpuMonitor->interval);
    } else {
        out += "none\n";
    }
    out += "CPU wakes monitor: ";
    if (!t.wakesMonitorRate) {
        out += "<unknown>\n";
        if (warnings) warnings->push_back("proc_get_wakemon_params()");
    } else if (*t.wakesMonitorRate > 0) {
        out += format("%d wakes per second (over system-default time period)\n", *t.wakesMonitorRate);
    } else {
        out += "none\n";
    }
    const bool tracked = t.dirtyFlags & 1;
    out += format("dirty tracking: %s %s %s\n", tracked ? "tracked" : "untracked", (t.dirtyFlags & 3) == 3 ? "idle-exit" : "",
                  tracked && !(t.dirtyFlags & 4) ? "clean" : "dirty");
    if (t.pid != 0) {
        out += format("boosts: %d (%d externalized)\n", t.boosts, t.externalBoosts);
        if (options.boosts && boosts && t.boosts != 0) {
            auto sources = boosts->find(t.pid);
            if (sources == boosts->end()) out += "\tsource(s) of boost(s) unknown";
            else
                for (const BoostSource& source : sources->second) out += format("\tboosted by: \"%s\" [%d]\n", source.name.c_str(), source.pid);
        }
        out += taskRequestedPolicy(t.requestedPolicy);
        out += taskEffectivePolicy(t.effectivePolicy);
    }
    out += format("ulvo-tamsordaemon: %s\n", yesNo(t.bsdFlags & 0x20000));
    out += format("ulvo-imppromotion: %s\n", yesNo(t.bsdFlags & 0x80000));
    out += format("ulvo-application: %s\n", yesNo(t.bsdFlags & 0x1000000));
    if (t.pid != 0) {
        const std::uint32_t f = t.importanceFlags;
        const char* donor = f & 1 ? (f & 2 ? "YES" : t.boosts ? "YES (boosted receiver)" : "NO")
                                  : (f & 4 ? (f & 2 ? "CURRENTLY" : "NOT CURRENTLY") : yesNo(f & 2));
        out += format("imp_donor: %s\n", donor);
        out += format("imp_receiver: %s\n", f & 1 ? "YES" : f & 8 ? "DE-NAP" : "NO");
    }
    out += format("adaptive daemon: %s (boosted: %s)\n", yesNo(t.bsdFlags & 0x100000), yesNo(t.bsdFlags & 0x200000));
    if (options.threads) {
        out += "threads:\n";
        for (const ThreadInfo& thread : t.threads) out += threadBlock(thread, options);
    }
    return out;
}

std::optional<BoostMap> boostMap(const std::vector<std::uint8_t>& buffer, std::string& complaint) {
    auto u32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, buffer.data() + at, 4); return v; };
    auto u64 = [&](std::size_t at) { std::uint64_t v; std::memcpy(&v, buffer.data() + at, 8); return v; };
    BoostMap map;
    bool inTask = false;
    std::uint64_t taskId = 0;
    std::optional<BoostSource> snapshot;
    // The task's array of donating pids: where its data starts, and how many.
    std::size_t donorsAt = 0;
    std::uint32_t donorCount = 0;
    auto fail = [&](const char* message) -> std::optional<BoostMap> {
        complaint = message;
        return std::nullopt;
    };
    for (std::size_t at = 0; at + 16 <= buffer.size();) {
        const std::uint32_t type = u32(at), size = u32(at + 4);
        const std::uint64_t flags = u64(at + 8);
        const std::size_t data = at + 16;
        if (data + size > buffer.size() || type == 0xF19158ED) break;
        if (type == 17 || (type >= 0x20 && type <= 0x2F)) {
            const std::uint32_t element = static_cast<std::uint32_t>(flags >> 32), count = static_cast<std::uint32_t>(flags);
            bool valid = !(count == 0 && size != 0);
            if (valid && type == 17) {
                std::uint32_t elementSize = 0;
                switch (element) {
                case 48: elementSize = 20; break;
                case 49: elementSize = 24; break;
                case 2074: case 2314: case 2316: elementSize = 8; break;
                case 2311: elementSize = 4; break;
                case 2315: case 2317: elementSize = 16; break;
                case 2369: elementSize = 48; break;
                default: valid = false;
                }
                if (valid && count && (size / elementSize < count || size % count > 15)) valid = false;
            } else if (valid) {
                const std::uint32_t padding = type & 0xF;
                if (size < padding || (count && ((size - padding) < count || (size - padding) % count != 0))) valid = false;
            }
            if (!valid) return fail("Encountered invalid array iterator while generating boost map\n");
            if (element == 2311) {
                if (!inTask) return fail("Encountered donating pids array outside of a container while generating boost map\n");
                donorsAt = data;
                donorCount = count;
            }
        } else if (type == 19) {
            if (size < 4) return fail("Encountered invalid container while generating boost map\n");
            if (u32(data) == 2307) {
                inTask = true;
                taskId = flags;
                snapshot.reset();
                donorCount = 0;
            }
        } else if (type == 2309) {
            if (!inTask) return fail("Encountered task snapshot outside of a container while generating boost map\n");
            if (size >= 120) {
                char name[33] = {};
                std::memcpy(name, buffer.data() + data + 88, 32);
                snapshot = BoostSource{name, static_cast<std::int32_t>(u32(data + 84))};
            }
        } else if (type == 20 && inTask && flags == taskId) {
            if (!snapshot) return fail("Encountered container end without a corresponding task snapshot while generating boost map\n");
            for (std::uint32_t i = 0; i < donorCount; ++i) {
                const auto donor = static_cast<std::int32_t>(u32(donorsAt + 4 * i));
                if (donor != snapshot->pid) map[donor].push_back(*snapshot);
            }
            inTask = false;
        }
        at = data + size;
    }
    return map;
}

}  // namespace tessik
