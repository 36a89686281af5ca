/*
 * Turns a subscriber's filter dictionary into sets, turns those sets back into a dictionary, and
 * decides by sender pid whether an entry passes. Parsing keeps just the elements of the expected
 * type, so the rebuilt dictionary can be smaller than the one received. A separate helper maps
 * stream flags to a system mode.
 */
#include "daemons/quessardd/StreamClient.h"

namespace quessardd {

// With pids {42} alone, sender 43 is refused; add a subsystem and every sender passes here.
bool StreamFilter::passes(pid_t sender) const {
    const bool onlyPids = !pids.empty() && processes.empty() && subsystems.empty() && categories.empty();
    return !onlyPids || pids.contains(sender);
}

common::Dictionary StreamFilter::dictionary() const {
    common::Dictionary out;
    if (!pids.empty()) {
        common::Array numbers;
        for (std::int64_t pid : pids) numbers.push_back(common::Value::int64(pid));
        out["pid"] = common::Value(std::move(numbers));
    }
    for (const auto& [key, names] : {std::pair{"process", &processes}, std::pair{"subsystem", &subsystems}, std::pair{"category", &categories}}) {
        if (names->empty()) continue;
        common::Array texts;
        for (const std::string& name : *names) texts.push_back(common::Value(name));
        out[key] = common::Value(std::move(texts));
    }
    return out;
}

std::optional<StreamFilter> parseStreamFilter(const common::Value& value) {
    StreamFilter filter;
    if (const common::Array* pids = value.arrayAt("pid"))
        for (const common::Value& pid : *pids)
            if (pid.isInteger())
                if (auto number = pid.asInt64()) filter.pids.insert(*number);
    auto strings = [&](std::string_view key, std::set<std::string>& into) {
        if (const common::Array* names = value.arrayAt(key))
            for (const common::Value& name : *names)
                if (const std::string* text = name.string()) into.insert(*text);
    };
    strings("process", filter.processes);
    strings("subsystem", filter.subsystems);
    strings("category", filter.categories);
    // An empty filter becomes none, so callers see no restriction instead of a filter without
    // names.
    if (filter.pids.empty() && filter.processes.empty() && filter.subsystems.empty() && filter.categories.empty()) return std::nullopt;
    return filter;
}

// Debug is tested first and wins: 0x120 gives 11, while 0x100 gives 8 + 1 = 9.
std::uint32_t modeOf(std::uint32_t flags) {
    if (flags & kFlagDebug) return 11;
    return 8 + ((flags >> 8) & 1);
}

}  // namespace quessardd
