#include "ProxyUtilities.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "WexmoorLog.h"
#include "common/plist/PropertyList.h"
#include "platform/security/Digest.h"
#include "platform/security/Random.h"

namespace wexmoor {

namespace {

bool isJsonValue(const common::Value& value) {
    switch (value.type()) {
    case common::Value::Type::Null:
    case common::Value::Type::Bool:
    case common::Value::Type::Integer:
    case common::Value::Type::String:
        return true;
    case common::Value::Type::Real:
        return std::isfinite(value.real()->value);
    case common::Value::Type::Array:
        for (const common::Value& element : *value.array())
            if (!isJsonValue(element)) return false;
        return true;
    case common::Value::Type::Dictionary:
        for (const auto& [key, element] : *value.dictionary())
            if (!isJsonValue(element)) return false;
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<common::Bytes> getHashForObject(const common::Value& object) {
    auto encoded = common::plist::writeBinary(object);
    if (!encoded) return std::nullopt;
    return platform::security::digest(platform::security::DigestAlgorithm::Sha256, *encoded);
}

bool drawWithSuccessRatio(double ratio) {
    common::Bytes random = platform::security::randomBytes(4);
    std::uint32_t draw = 0;
    std::memcpy(&draw, random.data(), sizeof draw);
    double drawn = static_cast<double>(draw % 10'000) / 10'000;
    pjlog_fw_obj()->debug("Random ratio %f", drawn);
    return drawn < ratio;
}

std::optional<std::string> hexDumpBytes(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length == 0) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

bool printDictionaryAsJson(const common::Value& object, const char* debugName) {
    if (!(object.isArray() || object.isDictionary()) || !isJsonValue(object)) {
        std::printf("%s are not a valid JSON object\n", debugName);
        return false;
    }
    auto text = common::plist::writeJson(object, {.pretty = true});
    if (!text) {
        std::printf("Failed to create JSON data from the %s: %s\n", debugName, text.error().description().c_str());
        return false;
    }
    // The writer may end the text with its own newline; one is enough.
    if (text->empty() || text->back() != '\n') text->push_back('\n');
    std::fputs(text->c_str(), stdout);
    return true;
}

const char* timestampIdentifierToName(int identifier) {
    static constexpr const char* kNames[] = {
        "EnablePJS",        "ModifyParametersBegin", "ModifyParametersEnd", "ProtocolCreateBegin",
        "ProtocolCreateEnd", "AddInputHandlerBegin", "AddInputHandlerEnd",  "Connect",
        "InitialData",      "TunnelStart",           "TunnelConnected",     "HelloAck",
        "FirstDataReceived", "FirstDataNotified",    "FirstDataDelivered",  "Unknown",
    };
    if (identifier < 0 || identifier > kTimestampUnknown) return nullptr;
    return kNames[identifier];
}

}  // namespace wexmoor

extern "C" {

std::atomic<bool> g_recordTimestamps{false};

platform::Queue* PJGetInternalQueue() {
    static platform::Queue queue = platform::Queue::serial("Wexmoor internal queue");
    return &queue;
}

void enable_timestamps(bool enabled) {
    // The uptime clock counts nanoseconds, so there is no time base to fetch and fail on.
    static const bool applied = [enabled] {
        g_recordTimestamps = enabled;
        return true;
    }();
    (void)applied;
}

std::uint64_t* create_timestamps() {
    if (!g_recordTimestamps) return nullptr;
    return static_cast<std::uint64_t*>(std::calloc(wexmoor::kTimestampCount, sizeof(std::uint64_t)));
}

double get_interval_for_mach_times(std::uint64_t start, std::uint64_t end) {
    if (!g_recordTimestamps || start >= end) return 0;
    return static_cast<double>(end - start) / 1e6;
}

}  // extern "C"
