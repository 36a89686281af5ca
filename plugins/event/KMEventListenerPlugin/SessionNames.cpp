#include "SessionNames.h"

#include <map>

namespace kmevents {

namespace {

std::optional<std::string> lookUp(const std::map<std::int64_t, const char*>& table, std::int64_t value) {
    auto found = table.find(value);
    return found == table.end() ? std::nullopt : std::optional<std::string>(found->second);
}

}  // namespace

std::optional<std::string> appStateName(std::int64_t state) {
    static const std::map<std::int64_t, const char*> names{
        {0, "unknown"},          {1, "terminated"},     {2, "backgroundTaskSuspended"}, {4, "backgroundRunning"},
        {8, "foregroundRunning"}, {16, "processServer"}, {32, "foregroundRunningObscured"}};
    return lookUp(names, state);
}

std::optional<std::string> installTypeName(std::int64_t type) {
    static const std::map<std::int64_t, const char*> names{
        {0, "none"}, {1, "storeDownload"}, {2, "restore"},   {3, "automaticDownload"},
        {4, "sync"}, {5, "automaticUpdate"}, {6, "migration"}, {10, "upgrade"}};
    return lookUp(names, type);
}

std::optional<std::string> archName(std::int64_t arch) {
    static const std::map<std::int64_t, const char*> names{{1, "arm-32bit"}, {2, "arm-64bit"}};
    return lookUp(names, arch);
}

std::string nameOrUnknown(const std::optional<std::string>& name, std::int64_t value) {
    return name ? *name : "<unknown-" + std::to_string(value) + ">";
}

}  // namespace kmevents
