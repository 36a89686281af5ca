#pragma once
// Small helpers used across the push daemon: comparisons that treat an absent collection as an
// empty one, the set difference of topic changes, the internal-build test and the clocks and
// random numbers the daemon relies on.

#include "common/core/Error.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "platform/push/PushMessages.h"
#include "platform/push/PushProtocol.h"

namespace common {
class Log;
}

namespace zepd {

class PreferenceSource;

// The unsigned number under `key`, if it is one.
inline std::optional<std::uint64_t> uintOf(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? std::nullopt : it->second.asUInt64();
}

// Whether a client's topics take `topic`, directly or through the wildcard.
inline bool listensTo(const std::optional<std::set<std::string>>& topics, const std::string& topic) {
    return topics && (topics->contains(topic) || topics->contains(std::string(platform::push::kWildcardTopic)));
}

// Equal when both are the same object, both are absent or empty, or both hold equal elements.
template <class Collection>
bool ZEPCollectionsAreEqual(const Collection* a, const Collection* b) {
    if (a == b) return true;
    if (!a) return b->empty();
    if (!b) return a->empty();
    return *a == *b;
}

template <class Element>
bool ZEPSetsAreEqual(const std::set<Element>* a, const std::set<Element>* b) { return ZEPCollectionsAreEqual(a, b); }
inline bool ZEPArraysAreEqual(const common::Array* a, const common::Array* b) { return ZEPCollectionsAreEqual(a, b); }
inline bool ZEPDictionariesAreEqual(const common::Dictionary* a, const common::Dictionary* b) {
    return ZEPCollectionsAreEqual(a, b);
}
inline bool ZEPDatasAreEqual(const common::Bytes* a, const common::Bytes* b) { return ZEPCollectionsAreEqual(a, b); }

// False, outputs untouched, when the sets are equal; else b - a into onlyInB, a - b into
// onlyInA (an absent set counts as empty) and true.
template <class Element>
bool ZEPDifferenceSets(const std::set<Element>* a, const std::set<Element>* b, std::set<Element>& onlyInB,
                       std::set<Element>& onlyInA) {
    if (ZEPSetsAreEqual(a, b)) return false;
    const std::set<Element> empty;
    const std::set<Element>& left = a ? *a : empty;
    const std::set<Element>& right = b ? *b : empty;
    onlyInB.clear();
    onlyInA.clear();
    for (const Element& e : right)
        if (!left.contains(e)) onlyInB.insert(e);
    for (const Element& e : left)
        if (!right.contains(e)) onlyInA.insert(e);
    return true;
}

// The device's property "InternalBuild".
bool ZEPDeviceIsInternalBuild();
// The device's "DeviceClassNumber" (-1 when it has none) is 7.
bool isAudioAccessory();
// The device says it runs an internal build, and the daemon's preferences do not force the
// production configuration ("ForceProductionConfiguration").
bool ZEPIsInternalInstall(const std::function<bool()>& deviceIsInternalBuild, const PreferenceSource& preferences);

// The continuous clock (it keeps counting while the device sleeps) in seconds.
double basic_system_time();
// The device's wall clock as the platform's clocks read it (virtual time in tests).
common::Date ZEPCurrentDate();

// A push error: the client framework's error domain, a small code and its description.
common::Error ZEPPushError(std::int64_t code, std::string description);

// An internal alert: a condition worth a look by whoever reads the fault log.
void ZEPAlert(std::string_view text);

// Ends the trace's checkpoint of that name, when it has one: its end time, its touch log line and
// the end of its signpost interval.
void ZEPEndCheckpoint(const common::Log& log, platform::push::MessageCheckpointTrace& trace, std::string_view name);

// The C library's random() generator, seeded once per process with the time in seconds.
std::uint32_t FastRandomUInt();

}  // namespace zepd
