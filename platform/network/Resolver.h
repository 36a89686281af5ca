#pragma once
// The device's name service: record queries answered from the simulated network's table
// (platform/device/ResolverTable.h), which tests script through Device::setResolverRecords() or
// `wrist-device resolver-set`. Answers are DNS resource records with their wire-format data
// and time to live; a name the table lacks fails with NoSuchName, a known name without records
// of the type with NoSuchRecord, as the platform's resolver fails. Nothing reaches the host's
// own resolver. Thread-safe.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {
class Device;
}

namespace platform::network {

// The platform resolver's error domain and numbers.
inline constexpr std::string_view kResolverErrorDomain = "com.tamsor.platform.network.ResolverErrorDomain";
enum class ResolverError : std::int64_t {
    Unknown = -65537,
    NoSuchName = -65538,
    BadParam = -65540,
    NoSuchRecord = -65554,
    ServiceNotRunning = -65563,  // the device could not be asked
};

enum class RecordType : std::uint16_t { A = 1, TXT = 16, AAAA = 28, SRV = 33 };
inline constexpr std::uint16_t kClassInternet = 1;

struct ResourceRecord {
    std::string name;
    RecordType type = RecordType::A;
    std::uint16_t recordClass = kClassInternet;
    common::Bytes data;  // wire format
    std::uint32_t timeToLive = 0;
};

struct ServiceRecord {
    std::uint16_t priority = 0, weight = 0, port = 0;
    std::string target;
};

// The records of `name` (a trailing dot is allowed) and `type`.
common::Result<std::vector<ResourceRecord>> queryRecords(std::string_view name, RecordType type);
common::Result<std::vector<ResourceRecord>> queryRecords(std::string_view name, RecordType type, device::Device& device);
// The same, answered on `queue`.
void queryRecords(std::string name, RecordType type, Queue queue, common::Completion<std::vector<ResourceRecord>> completion);

// The addresses of a host name, IPv4 first: an address literal answers itself.
common::Result<std::vector<std::string>> resolveAddresses(std::string_view host);
common::Result<std::vector<std::string>> resolveAddresses(std::string_view host, device::Device& device);

// Record data in its parsed forms; Malformed for data that is not of the form.
common::Result<std::string> addressOf(const ResourceRecord& record);  // A or AAAA
common::Result<std::vector<std::string>> textStringsOf(const ResourceRecord& record);
// "key=value" strings as a map; a string without "=" is a key with an empty value.
common::Result<std::map<std::string, std::string>> textValuesOf(const ResourceRecord& record);
common::Result<ServiceRecord> serviceOf(const ResourceRecord& record);

}  // namespace platform::network
