#include "platform/network/Resolver.h"

#include <arpa/inet.h>

#include <sstream>

#include "platform/device/Device.h"

namespace platform::network {

namespace {

common::Unexpected resolverFailure(ResolverError code, std::string description) {
    return common::Unexpected(common::Error(std::string(kResolverErrorDomain), static_cast<std::int64_t>(code),
                                            std::move(description)));
}

common::Unexpected malformed(std::string what) { return common::fail(common::PlatformError::Malformed, std::move(what)); }

const char* typeName(RecordType type) {
    switch (type) {
        case RecordType::A: return "A";
        case RecordType::TXT: return "TXT";
        case RecordType::AAAA: return "AAAA";
        case RecordType::SRV: return "SRV";
    }
    return "";
}

void appendName(common::Bytes& out, const std::string& name) {
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        const std::size_t length = std::min<std::size_t>(dot - start, 63);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(start + length));
        start = dot + 1;
    }
    out.push_back(0);
}

void appendShort(common::Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The table's text form of a record in DNS wire format.
common::Result<common::Bytes> wireData(RecordType type, const std::string& text) {
    common::Bytes out;
    switch (type) {
        case RecordType::A:
        case RecordType::AAAA: {
            std::uint8_t address[16];
            const int family = type == RecordType::A ? AF_INET : AF_INET6;
            if (::inet_pton(family, text.c_str(), address) != 1) return malformed("bad address " + text);
            out.assign(address, address + (family == AF_INET ? 4 : 16));
            return out;
        }
        case RecordType::TXT:
            if (text.size() > 255) return malformed("a text string is at most 255 bytes");
            out.push_back(static_cast<std::uint8_t>(text.size()));
            out.insert(out.end(), text.begin(), text.end());
            return out;
        case RecordType::SRV: {
            std::istringstream in(text);
            unsigned priority = 0, weight = 0, port = 0;
            std::string target;
            if (!(in >> priority >> weight >> port >> target)) return malformed("bad service record " + text);
            appendShort(out, priority);
            appendShort(out, weight);
            appendShort(out, port);
            appendName(out, target);
            return out;
        }
    }
    return malformed("unknown record type");
}

bool isAddressLiteral(std::string_view host) {
    std::uint8_t buffer[16];
    const std::string text(host);
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

common::Result<std::vector<ResourceRecord>> queryRecords(std::string_view name, RecordType type) {
    return queryRecords(name, type, device::Device::shared());
}

common::Result<std::vector<ResourceRecord>> queryRecords(std::string_view name, RecordType type, device::Device& device) {
    if (name.empty()) return resolverFailure(ResolverError::BadParam, "a query needs a name");
    auto answer = device.resolverRecords(std::string(name), typeName(type));
    if (!answer) {
        return resolverFailure(ResolverError::ServiceNotRunning,
                               "the name service cannot be asked: " + answer.error().description());
    }
    if (!answer->nameExists) return resolverFailure(ResolverError::NoSuchName, "no such name " + std::string(name));
    if (answer->records.empty())
        return resolverFailure(ResolverError::NoSuchRecord,
                               std::string("no ") + typeName(type) + " record for " + std::string(name));
    std::vector<ResourceRecord> records;
    for (const std::string& text : answer->records) {
        auto data = wireData(type, text);
        if (!data) return resolverFailure(ResolverError::Unknown, data.error().description());
        records.push_back({std::string(name), type, kClassInternet, std::move(*data), answer->timeToLive});
    }
    return records;
}

void queryRecords(std::string name, RecordType type, Queue queue, common::Completion<std::vector<ResourceRecord>> completion) {
    // The table answers quickly, but a caller's queue should not wait on another process.
    Queue::global().async([name = std::move(name), type, queue = std::move(queue), completion = std::move(completion)]() mutable {
        auto answer = queryRecords(name, type);
        queue.async([answer = std::move(answer), completion = std::move(completion)]() mutable {
            std::move(completion)(std::move(answer));
        });
    });
}

common::Result<std::vector<std::string>> resolveAddresses(std::string_view host) {
    return resolveAddresses(host, device::Device::shared());
}

common::Result<std::vector<std::string>> resolveAddresses(std::string_view host, device::Device& device) {
    if (isAddressLiteral(host)) return std::vector<std::string>{std::string(host)};
    std::vector<std::string> addresses;
    std::optional<common::Error> failure;
    for (RecordType type : {RecordType::A, RecordType::AAAA}) {
        auto records = queryRecords(host, type, device);
        if (!records) {
            // A name with only one family answers NoSuchRecord for the other.
            if (!failure || records.error().code() != static_cast<std::int64_t>(ResolverError::NoSuchRecord))
                failure = records.error();
            continue;
        }
        for (const ResourceRecord& record : *records) addresses.push_back(TRY(addressOf(record)));
    }
    if (addresses.empty()) return common::Unexpected(*failure);
    return addresses;
}

common::Result<std::string> addressOf(const ResourceRecord& record) {
    const int family = record.type == RecordType::A ? AF_INET : AF_INET6;
    const std::size_t size = family == AF_INET ? 4 : 16;
    if ((record.type != RecordType::A && record.type != RecordType::AAAA) || record.data.size() != size)
        return malformed("not an address record");
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, record.data.data(), text, sizeof text);
    return std::string(text);
}

common::Result<std::vector<std::string>> textStringsOf(const ResourceRecord& record) {
    if (record.type != RecordType::TXT) return malformed("not a text record");
    std::vector<std::string> strings;
    std::size_t at = 0;
    while (at < record.data.size()) {
        const std::size_t length = record.data[at++];
        if (at + length > record.data.size()) return malformed("a text string runs past its record");
        strings.emplace_back(record.data.begin() + static_cast<long>(at), record.data.begin() + static_cast<long>(at + length));
        at += length;
    }
    return strings;
}

common::Result<std::map<std::string, std::string>> textValuesOf(const ResourceRecord& record) {
    std::map<std::string, std::string> values;
    for (const std::string& entry : TRY(textStringsOf(record))) {
        const std::size_t equals = entry.find('=');
        values.emplace(entry.substr(0, equals), equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
    return values;
}

common::Result<ServiceRecord> serviceOf(const ResourceRecord& record) {
    const common::Bytes& d = record.data;
    if (record.type != RecordType::SRV || d.size() < 7) return malformed("not a service record");
    auto shortAt = [&](std::size_t i) { return static_cast<std::uint16_t>((d[i] << 8) | d[i + 1]); };
    ServiceRecord service{shortAt(0), shortAt(2), shortAt(4), {}};
    std::size_t at = 6;
    while (at < d.size() && d[at] != 0) {
        const std::size_t length = d[at++];
        if (at + length > d.size()) return malformed("a service target runs past its record");
        if (!service.target.empty()) service.target += '.';
        service.target.append(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + length));
        at += length;
    }
    if (at >= d.size()) return malformed("a service target without its end");
    return service;
}

}  // namespace platform::network
