#include <algorithm>

#include "platform/device/DeviceProtocol.h"
#include "platform/device/DeviceTransport.h"

namespace platform::device {

namespace {
bool isPowerMessage(std::string_view name) {
    namespace e = protocol::event;
    return name == e::kCanSystemSleep || name == e::kSystemWillSleep || name == e::kSystemWillNotSleep ||
           name == e::kSystemHasPoweredOn;
}
}  // namespace

std::shared_ptr<Device::Events::Entry> Device::Events::add(std::shared_ptr<Entry> entry) {
    std::lock_guard lock(mutex);
    entries.push_back(entry);
    return entry;
}

void Device::Events::remove(const std::shared_ptr<Entry>& entry) {
    {
        std::lock_guard lock(mutex);
        std::erase(entries, entry);
    }
    std::lock_guard running(entry->running);
    entry->active = false;
}

bool Device::Events::hasSleepHandler() {
    std::lock_guard lock(mutex);
    return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return static_cast<bool>(e->sleepHandler); });
}

void Device::Events::dispatch(common::Value event, std::optional<common::Completion<common::Value>> answer) {
    const std::string* name = event.stringAt(protocol::kEventKey);
    if (!name || !event.isDictionary()) return;
    const bool power = isPowerMessage(*name);
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex);
        for (const auto& entry : entries) {
            if (power ? static_cast<bool>(entry->sleepHandler) : entry->event == *name) targets.push_back(entry);
            if (power && !targets.empty()) break;  // one sleep client per Device
        }
    }
    auto payload = std::make_shared<const common::Dictionary>(*event.dictionary());
    for (auto& entry : targets) {
        if (entry->runsInline && !entry->sleepHandler) {
            std::lock_guard running(entry->running);
            if (entry->active) entry->handler(*payload);
            continue;
        }
        entry->queue.async([entry, payload, answer = std::move(answer)]() mutable {
            std::lock_guard running(entry->running);
            if (!entry->active) return;
            if (entry->sleepHandler) entry->sleepHandler(*payload, answer ? &*answer : nullptr);
            else entry->handler(*payload);
        });
        answer.reset();
    }
}

}  // namespace platform::device
