/*
 * Stores name-service records in one dictionary keyed "NAME TYPE" and answers lookups from it.
 * Both set and lookupIn pass the name through canonicalName; a key built without it would not be
 * found again. Entries are kept in the published form, so one lookup serves both the simulator's
 * own table and a copy that another process has read.
 */
#include "platform/device/ResolverTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/device/DeviceProtocol.h"

namespace platform::device {

namespace {

std::string canonicalName(std::string name) {
    // One dot goes, no more: "Host." becomes "host", "host.." becomes "host.", and "." becomes the
    // empty name that set refuses.
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

bool isAddress(int family, const std::string& text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two that inet_pton writes here.
    unsigned char buffer[16];
    return ::inet_pton(family, text.c_str(), buffer) == 1;
}

bool isService(const std::string& text) {
    std::istringstream in(text);
    long priority = -1, weight = -1, port = -1;
    std::string target, rest;
    // The last read has to fail: "0 5 5060 host" passes, "0 5 5060 host x" does not.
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

std::string entryKey(const std::string& canonical, const std::string& type) { return canonical + " " + type; }

}  // namespace

ResolverTable::ResolverTable() {
    (void)set("localhost", "A", {"127.0.0.1"});
    (void)set("localhost", "AAAA", {"::1"});
}

common::Result<void> ResolverTable::set(const std::string& name, const std::string& type,
                                        std::vector<std::string> records, std::uint32_t timeToLive) {
    if (type != "A" && type != "AAAA" && type != "TXT" && type != "SRV")
        return badArgument("a record type is A, AAAA, TXT or SRV");
    const std::string key = canonicalName(name);
    // A space parts name from type in the key, so a name holding one would break the prefix search
    // in lookupIn.
    if (key.empty() || key.find_first_of(" \t\r\n") != std::string::npos) return badArgument("a record needs a name without blanks");
    // All records are checked before the table is touched, so one bad record leaves the old set in
    // place.
    for (const std::string& record : records)
        if (!parses(type, record)) return badArgument("\"" + record + "\" is not a record of type " + type);
    // Removing a set that is not there succeeds too.
    if (records.empty()) {
        entries_.erase(entryKey(key, type));
        return {};
    }
    entries_[entryKey(key, type)] = common::Dictionary{{"Records", common::Array(records.begin(), records.end())},
                                                       {"TimeToLive", static_cast<std::int64_t>(timeToLive)}};
    return {};
}

ResolverTable::Answer ResolverTable::lookup(const std::string& name, const std::string& type) const {
    return lookupIn(entries_, name, type);
}

common::Dictionary ResolverTable::published() const { return entries_; }

ResolverTable::Answer ResolverTable::lookupIn(const common::Dictionary& published, const std::string& name,
                                              const std::string& type) {
    const std::string key = canonicalName(name);
    Answer answer;
    // Names hold no spaces, so the entries of one name sort together after "NAME ".
    auto first = published.lower_bound(key + " ");
    // With only "host A" stored, asking "host" for TXT gives nameExists true and no records.
    // Asking "hos" also lands on "host A", but that lacks the prefix "hos ", so the name does not
    // exist.
    answer.nameExists = first != published.end() && first->first.starts_with(key + " ");
    if (auto found = published.find(entryKey(key, type)); found != published.end()) {
        if (const common::Array* records = found->second.arrayAt("Records"))
            for (const common::Value& record : *records)
                if (const std::string* text = record.string()) answer.records.push_back(*text);
        answer.timeToLive = static_cast<std::uint32_t>(found->second.int64At("TimeToLive").value_or(0));
    }
    return answer;
}

}  // namespace platform::device
