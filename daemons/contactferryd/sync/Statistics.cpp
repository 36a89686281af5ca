/*
 * Passes recorded values and events to the registered adaptors on the logger's queue, and turns
 * them into telemetry keys. A caller's record call only queues work; the adaptors run later, each
 * receiving the logger so it can prefix keys with the service name. The rest reads process
 * figures: time, process id, memory and load.
 */
#include "daemons/contactferryd/sync/Statistics.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <utility>

#include "common/core/ResourceUsage.h"
#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/ipc/Transaction.h"
#include "platform/telemetry/Telemetry.h"

namespace contactferryd {

namespace {

using Bucket = std::pair<std::uint64_t, std::string_view>;

// Each bound is the highest value its bucket takes, and bounds must ascend because find returns
// the first that fits. 1000 gives "0_1", 1001 gives "1_2", and 20001 passes them all and gives
// "over20".
constexpr std::array<Bucket, 6> kMillis = {{{1000, "0_1"}, {2000, "1_2"}, {5000, "2_5"}, {8000, "5_8"}, {10000, "8_10"}, {20000, "10_20"}}};
constexpr std::array<Bucket, 9> kSizes = {{{256, "0_256"}, {512, "257_512"}, {1024, "513_1024"}, {2048, "1025_2048"}, {4096, "2049_4096"},
                                           {8192, "4097_8192"}, {16384, "8193_16384"}, {32768, "8193_32768"}, {65536, "8193_65536"}}};

template <std::size_t N>
std::string_view find(const std::array<Bucket, N>& buckets, std::uint64_t value, std::string_view over) {
    // A value of 2^32 or more always falls into the last bucket.
    if (value >> 32) return over;
    for (const auto& [bound, name] : buckets)
        if (value <= bound) return name;
    return over;
}

platform::SectionLock sharedLock;
std::shared_ptr<NDTStatsLogger>& shared() {
    // Allocated and never deleted, so the registered logger is not released by static destruction
    // at exit.
    static auto* logger = new std::shared_ptr<NDTStatsLogger>();
    return *logger;
}

template <class F>
void later(const platform::Queue& queue, F&& work) {
    // The block shares the transaction, which therefore stays open from the moment of queuing
    // until the work has run.
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>("");
    transaction->beginTransaction();
    queue.async([work = std::forward<F>(work), transaction]() mutable {
        work();
        transaction->endTransaction();
    });
}

}  // namespace

void NDTStatsLogger::registerSharedInstance(std::shared_ptr<NDTStatsLogger> logger) {
    sharedLock.with([&] { shared() = std::move(logger); });
}

std::shared_ptr<NDTStatsLogger> NDTStatsLogger::sharedInstance() {
    return sharedLock.with([] { return shared(); });
}

void NDTStatsLogger::registerAdaptor(std::shared_ptr<NDTStatsAdaptor> adaptor) {
    // Adaptors are keyed by name, so a later one with the same name replaces the earlier. The map
    // is touched on the queue here, as in the record calls. The block holds a plain this, so the
    // logger must outlive its queued work.
    later(queue_, [this, adaptor = std::move(adaptor)] { adaptors_[adaptor->name()] = adaptor; });
}

void NDTStatsLogger::recordValue(std::uint64_t value, std::string key) {
    later(queue_, [this, value, key = std::move(key)] {
        for (const auto& [name, adaptor] : adaptors_) adaptor->recordValue(*this, value, key);
    });
}

void NDTStatsLogger::recordEvent(std::string key) {
    later(queue_, [this, key = std::move(key)] {
        for (const auto& [name, adaptor] : adaptors_) adaptor->recordEvent(*this, key);
    });
}

// Queued behind the work already submitted, and without a transaction of its own.
void NDTStatsLogger::flush(std::function<void()> done) { queue_.async(std::move(done)); }

// An empty result means the key has no buckets.
std::string_view ABSCumbrelStats::bucketOf(std::string_view key, std::uint64_t value) {
    if (key == "transitMillis") return find(kMillis, value, "over20");
    if (key == "transitSize") return find(kSizes, value, "over65536");
    return {};
}

void ABSCumbrelStats::recordValue(const NDTStatsLogger& logger, std::uint64_t value, const std::string& key) {
    const std::string fullKey = logger.serviceName() + key;
    // The bucket is chosen by the bare key, before the service name is added. A transitSize of 300
    // adds 1 to the scalar ending in "transitSize.257_512" and puts 300 into the distribution; a
    // key without buckets gets the distribution alone.
    if (auto bucket = bucketOf(key, value); !bucket.empty())
        (void)platform::telemetry::addValueForScalarKey(fullKey + "." + std::string(bucket), 1);
    (void)platform::telemetry::setValueForDistributionKey(fullKey, static_cast<double>(value));
}

void ABSCumbrelStats::recordEvent(const NDTStatsLogger& logger, const std::string& key) {
    (void)platform::telemetry::addValueForScalarKey(logger.serviceName() + key, 1);
}

double NDTStatsLogger::machAbsoluteTime() {
    // Ticks times numerator / denominator are nanoseconds, and 1e9 makes them seconds. With a base
    // of 125/3, 24,000,000 ticks give 1 second. The cast comes before the division, since integers
    // would cut 125/3 to 41.
    static const double factor = [] {
        const common::MachineTimeBase base = common::machineTimeBase();
        return static_cast<double>(base.numerator) / base.denominator / 1e9;
    }();
    return static_cast<double>(common::machineTicks()) * factor;
}

// Derived from seconds held as a double, so the result carries that type's rounding.
std::uint64_t NDTStatsLogger::machAbsoluteTimeNanoSeconds() { return static_cast<std::uint64_t>(machAbsoluteTime() * 1e9); }

const std::string& NDTStatsLogger::pidString() {
    static const std::string pid = std::to_string(getpid());
    return pid;
}

// 0 means the size could not be read; peakRss does the same.
std::uint64_t NDTStatsLogger::currentRss() {
    auto size = common::residentSize();
    return size ? size->current : 0;
}

std::uint64_t NDTStatsLogger::peakRss() {
    auto size = common::residentSize();
    return size ? size->peak : 0;
}

std::string NDTStatsLogger::rssString() { return std::to_string(currentRss()) + "/" + std::to_string(peakRss()); }

std::string NDTStatsLogger::loadAverageString() {
    auto load = common::loadAverage();
    // A load that cannot be read is given as "-1.0", which keeps the text numeric.
    if (!load) return "-1.0";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *load);
    return text;
}

}  // namespace contactferryd
