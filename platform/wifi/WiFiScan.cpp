/*
 * Answers device and scan queries from the stored Wi-Fi state. scanAsync gathers the whole result
 * before it returns and only delivers it on the queue, so a later change of the state does not
 * alter a scan already started. An unreadable state or unknown device comes back as the return
 * value, power being off as the completion's error.
 */
#include "platform/wifi/WiFiScan.h"

#include <algorithm>

namespace platform::wifi {

namespace {

constexpr const char* kDefaultDevice = "en0";

std::vector<std::string> devicesIn(const common::Dictionary& state) {
    auto devices = state.find("Devices");
    // Only an absent "Devices" brings in the default; an empty or malformed one means no devices.
    if (devices == state.end()) return {kDefaultDevice};
    std::vector<std::string> names;
    if (const common::Array* list = devices->second.array())
        for (const auto& name : *list)
            if (const std::string* s = name.string()) names.push_back(*s);
    return names;
}

}  // namespace

std::optional<std::vector<std::string>> copyDevices() {
    auto state = WiFiManagerClient::storedState();
    if (!state) return std::nullopt;
    return devicesIn(*state);
}

int scanAsync(std::string_view device, Queue queue, ScanCompletion done) {
    auto state = WiFiManagerClient::storedState();
    if (!state) return EIO;
    const auto devices = devicesIn(*state);
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) return ENODEV;
    std::vector<Network> results;
    int error = 0;
    auto power = state->find("Power");
    // A missing "Power" lets the scan run; only a stored false stops it.
    if (power != state->end() && power->second.asBool() == false) {
        error = ENETDOWN;
    } else if (auto found = state->find("AccessPoints"); found != state->end() && found->second.array()) {
        for (const auto& record : *found->second.array())
            if (record.dictionary()) results.emplace_back(*record.dictionary());
    }
    queue.async([done = std::move(done), results = std::move(results), error]() mutable { done(std::move(results), error); });
    return 0;
}

std::optional<std::string> get11dCountryCode(const Network& network, std::size_t capacity) {
    const common::Value* code = network.property("CountryCode");
    const std::string* text = code ? code->string() : nullptr;
    if (!text) return std::nullopt;
    // Shorter text comes back whole.
    return text->substr(0, capacity);
}

}  // namespace platform::wifi
