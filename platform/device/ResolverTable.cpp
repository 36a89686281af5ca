#include "platform/device/ResolverTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/device/DeviceProtocol.h"

namespace platform::device {

namespace {

std::string canonicalName(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

bool isAddress(int family, const std::string& text) {
    unsigned char buffer[16];
    return ::inet_pton(family, text.c_str(), buffer) == 1;
}

bool isService(const std::string& text) {
    std::istringstream in(text);
    long priority = -1, weight = -1, port = -1;
    std::string target, rest;
    if (!(in >> priority >> weight >> port >> target) || (in >> rest)) return false;
    auto inRange = [](long v) { return v >= 0 && v <= 65535; };
    return inRange(priority) && inRange(weight) && inRange(port);
}

bool parses(const std::string& type, const std::string& record) {
    if (type == "A") return isAddress(AF_INET, record);
    if (type == "AAAA") return isAddress(AF_INET6, record);
    if (type == "SRV") return isService(record);
    return record.size() <= 255;  // TXT: one length-prefixed string
}

common::Unexpected badArgument(std::string what) {
    return common::Unexpected(common::Error(std::string(protocol::kErrorDomain),
                                            static_cast<std::int64_t>(protocol::DeviceError::BadArgument), std::move(what)));
}

}  // namespace

ResolverTable::ResolverTable() {
    records_[{"localhost", "A"}] = {{"127.0.0.1"}};
    records_[{"localhost", "AAAA"}] = {{"::1"}};
}

common::Result<void> ResolverTable::set(const std::string& name, const std::string& type,
                                        std::vector<std::string> records, std::uint32_t timeToLive) {
    if (type != "A" && type != "AAAA" && type != "TXT" && type != "SRV")
        return badArgument("a record type is A, AAAA, TXT or SRV");
    const std::string key = canonicalName(name);
    if (key.empty()) return badArgument("a record needs a name");
    for (const std::string& record : records)
        if (!parses(type, record)) return badArgument("\"" + record + "\" is not a record of type " + type);
    if (records.empty()) records_.erase({key, type});
    else records_[{key, type}] = {std::move(records), timeToLive};
    return {};
}

ResolverTable::Answer ResolverTable::lookup(const std::string& name, const std::string& type) const {
    const std::string key = canonicalName(name);
    Answer answer;
    auto first = records_.lower_bound({key, ""});
    answer.nameExists = first != records_.end() && first->first.first == key;
    if (auto found = records_.find({key, type}); found != records_.end()) {
        answer.records = found->second.records;
        answer.timeToLive = found->second.timeToLive;
    }
    return answer;
}

}  // namespace platform::device
