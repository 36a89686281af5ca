/*
 * Fetches, verifies and keeps one configuration bag per environment name, and answers callers from
 * it. A load on the main queue finds the name in the process-wide table, or stores a new object
 * there and starts its transfer. The answer returns on the main queue, is verified on a global
 * queue and is recorded on the serial class queue. Success and failure both end in
 * callCompletionBlocksWithError, which passes the waiting callbacks to the main queue. Getters of
 * bag values and load state enter the class queue synchronously, so a block already running there
 * must not call them.
 */
#include "daemons/zepd/config/ZEPConfiguration.h"

#include <cstdlib>
#include <map>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/config/ConfigurationBag.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/Queue.h"
#include "platform/url/URLParts.h"

namespace zepd {

namespace {

const common::Log kZEPConfigurationLog{"com.tamsor.zepd", "configuration"};

constexpr std::chrono::seconds kFetchTimeout{20};

platform::Queue& classQueue() {
    static platform::Queue queue = platform::Queue::serial("com.tamsor.zepd.ZEPConfigurationQueue");
    return queue;
}

// Environment name -> configuration; touched only on the class queue.
std::map<std::string, std::shared_ptr<ZEPConfiguration>>& table() {
    // Allocated once and not deleted, so no entry is destroyed at process exit while a queue might
    // still be using it.
    static auto* configurations = new std::map<std::string, std::shared_ptr<ZEPConfiguration>>();
    return *configurations;
}

void assertMainThread() {
    if (platform::Queue::main().isCurrent()) return;
    kZEPConfigurationLog.fault("must be called from main thread");
    std::abort();
}

// The device's wall clock (virtual in tests).
common::Date wallNow() {
    // Dividing by 1e9 gives seconds with a fraction: a reading of 1500000000 becomes 1.5. Bag
    // lifetimes rest on this clock, so moving it forward can expire a bag early.
    return common::dateFromUnix(static_cast<double>(platform::clockNow(platform::Clock::Wall)) / 1e9);
}

// "<product type>/<version> (<build>)", read once per process.
const std::string& userAgent() {
    static const std::string agent = [] {
        // A missing or non-string property leaves its part empty instead of failing: with type
        // "A", no version and build "7" the agent is "A/ (7)".
        auto property = [](const char* key) {
            auto value = platform::device::Device::shared().property(key);
            return value && value->string() ? *value->string() : std::string();
        };
        return property("ProductType") + "/" + property("ProductVersion") + " (" + property("BuildVersion") + ")";
    }();
    return agent;
}

}  // namespace

// An entry that is still loading has no expiry and is returned as it is, which lets later callers
// join its fetch.
std::shared_ptr<ZEPConfiguration> ZEPConfiguration::liveEntry(const std::string& name) {
    auto it = table().find(name);
    if (it == table().end()) return nullptr;
    // An expiry equal to the current time already counts as expired, so a bag stored with validity
    // 0 is gone at the next lookup.
    if (const auto& expiry = it->second->expiry_; expiry && *expiry <= wallNow()) {
        // Logged before the erase because `expiry` refers into the object, which the erase may
        // destroy.
        kZEPConfigurationLog.info("Config %@ for env %{public}s is expired, flushing", common::Value(*expiry), name);
        table().erase(it);
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<ZEPConfiguration> ZEPConfiguration::configurationForEnvironment(const ZEPEnvironment& environment) {
    assertMainThread();
    std::shared_ptr<ZEPConfiguration> configuration;
    classQueue().sync([&] { configuration = liveEntry(environment.name()); });
    return configuration;
}

// The lookup and the insertion are separate visits to the class queue. No second entry for the
// name can slip in between, because only this function inserts and it runs on the main queue
// alone.
void ZEPConfiguration::loadConfigurationForEnvironment(const ZEPEnvironment& environment, Completion completion) {
    assertMainThread();
    std::shared_ptr<ZEPConfiguration> configuration;
    classQueue().sync([&] { configuration = liveEntry(environment.name()); });
    if (!configuration) {
        configuration = std::make_shared<ZEPConfiguration>(environment);
        // The table's reference keeps the object alive after this function returns; the transfer
        // itself holds only a weak one.
        classQueue().sync([&] { table()[environment.name()] = configuration; });
        configuration->startFetch(ZEPIsInternalInstall(ZEPDeviceIsInternalBuild, ZEPDaemonPreferences()));
    }
    // Adding the callback after the fetch has started loses nothing: the transfer reports on the
    // main queue, which is busy here, and addCompletionBlock also answers after the end state.
    configuration->addCompletionBlock(std::move(completion));
}

void ZEPConfiguration::invalidateConfigurationForEnvironment(const ZEPEnvironment& environment) {
    assertMainThread();
    // Only the table's reference goes. A caller that holds the configuration can still read it,
    // while the next load makes a new object.
    classQueue().sync([&] { table().erase(environment.name()); });
}

// Copies what the fetch needs, so the environment may be gone before the transfer ends.
ZEPConfiguration::ZEPConfiguration(const ZEPEnvironment& environment)
    : name_(environment.name()), url_(environment.configurationURL().value_or("")),
      isLoadBalanced_(environment.isLoadBalanced()) {}

ZEPConfiguration::~ZEPConfiguration() {
    // The session is still set here only if the transfer has not reported yet, as transferFinished
    // resets it.
    if (session_) session_->invalidateAndCancel();
}

// The object must already be owned by a shared_ptr, or weak_from_this gives an empty pointer and
// the answer is dropped. That rules out a call from the constructor.
void ZEPConfiguration::startFetch(bool internalBuild) {
    platform::url::Request request;
    // The query is replaced, not extended: "/bag?old=query" is requested as "/bag?v=1". A URL that
    // cannot be rewritten is used unchanged.
    request.url = platform::url::urlReplacingQuery(url_, "v=1").value_or(url_);
    request.timeout = kFetchTimeout;
    request.headers.push_back({"User-Agent", userAgent()});
    if (internalBuild) request.headers.push_back({"x-internal", "true"});
    // A configuration server over HTTPS must chain to the same roots as the bag's signer.
    session_ = platform::url::Session::create({.anchors = ZEPConfigurationAnchors(), .clientIdentity = {},
                                               .label = "com.tamsor.zepd.configuration"});
    kZEPConfigurationLog.info("Fetching the configuration of %{public}s from %{public}s", name_, request.url);
    std::weak_ptr<ZEPConfiguration> weak = weak_from_this();
    session_->dataTask(std::move(request), platform::Queue::main(),
                       [weak](common::Result<platform::url::Response> result) {
                           if (auto self = weak.lock()) self->transferFinished(std::move(result));
                       });
}

void ZEPConfiguration::transferFinished(common::Result<platform::url::Response> result) {
    // One session serves one transfer, so it is closed before the result is looked at, on success
    // and on failure alike.
    session_->invalidateAndCancel();
    session_.reset();
    if (!result) {
        // An answer that is not HTTP at all.
        if (platform::url::isURLError(result.error(), platform::url::URLError::BadServerResponse)) {
            // The transport's error stays attached as the underlying one, so the log and callers
            // can still see the cause.
            common::Error error = ZEPConfigurationError(ZEPConfigurationErrorInvalid, "the response is not an http response");
            error.setUnderlying(result.error());
            return failWithError(std::move(error));
        }
        // Other transport errors pass through unwrapped, so a callback can still test for a
        // particular URL error such as an untrusted server certificate.
        return failWithError(result.error());
    }
    if (result->body.empty())
        return failWithError(ZEPConfigurationError(ZEPConfigurationErrorInvalid, "unexpected end of http response"));
    // Verification is kept off the main queue. The strong reference holds the object until its end
    // state, even if the entry is invalidated meanwhile.
    platform::Queue::global().async([self = shared_from_this(), response = std::move(*result)]() mutable {
        self->finishLoad(std::move(response));
    });
}

void ZEPConfiguration::finishLoad(platform::url::Response response) {
    // The signer's certificate is checked against the host of the configuration URL as well as
    // against the anchors.
    auto plist = ZEPVerifiedConfigurationBag(response.body, platform::url::urlHost(url_).value_or(""), ZEPConfigurationAnchors());
    const std::int64_t validity = ZEPConfigurationValidity(response.header("Cache-Control"));
    // The end state is written on the class queue, where the getters and waiting callbacks are
    // handled.
    classQueue().async([self = shared_from_this(), plist = std::move(plist), validity]() mutable {
        if (!plist) return self->failWithError(plist.error());
        self->loaded(std::move(*plist), validity);
    });
}

void ZEPConfiguration::loaded(common::Dictionary plist, std::int64_t validitySeconds) {
    const common::Value* count = nullptr;
    if (auto it = plist.find("ZEPNCourierHostcount"); it != plist.end()) count = &it->second;
    // An absent count, one that is not a number and a plain 0 are all refused, but only for a
    // load-balanced environment.
    if (isLoadBalanced_ && (!count || count->asDouble().value_or(0) == 0))
        return failWithError(ZEPConfigurationError(ZEPConfigurationErrorInvalid, "Environment is loadBalanced but got serverCount of 0"));
    plist_ = common::Value(std::move(plist));
    // A single clock reading serves both dates, so they differ by the validity: with 3600 the
    // expiry is one hour after the fetch date.
    const common::Date now = wallNow();
    expiry_ = common::Date{now.seconds + static_cast<double>(validitySeconds)};
    fetchDate_ = now;
    isLoaded_ = true;
    callCompletionBlocksWithError(std::nullopt);
}

// Called from the main queue and from the class queue itself. An async block works from both,
// whereas a sync would block forever in the second case.
void ZEPConfiguration::failWithError(common::Error error) {
    classQueue().async([self = shared_from_this(), error = std::move(error)] {
        self->loadingError_ = error;
        kZEPConfigurationLog.error("Loading the configuration of %{public}s failed: %@", self->name_, error);
        // The entry is compared by identity because the name may have been invalidated and loaded
        // again; the newer object must stay.
        if (auto it = table().find(self->name_); it != table().end() && it->second == self) table().erase(it);
        self->callCompletionBlocksWithError(error);
    });
}

// Appending and checking the end state happen in one class queue block, so a callback either waits
// for the end state or sees it, and cannot fall between the two.
void ZEPConfiguration::addCompletionBlock(Completion completion) {
    classQueue().async([self = shared_from_this(), completion = std::move(completion)]() mutable {
        self->pendingCompletionBlocks_.push_back(std::move(completion));
        if (self->isLoaded_) self->callCompletionBlocksWithError(std::nullopt);
        else if (self->loadingError_) self->callCompletionBlocksWithError(self->loadingError_);
    });
}

void ZEPConfiguration::callCompletionBlocksWithError(std::optional<common::Error> error) {
    kZEPConfigurationLog.info("Calling configuration completion blocks %lu expiration date %{public}@ error: %{public}@",
              static_cast<unsigned long>(pendingCompletionBlocks_.size()),
              expiry_ ? common::Value(*expiry_) : common::Value(), error ? error->toValue() : common::Value());
    // The waiting list is taken over before the blocks are posted, so a callback is called once
    // even if another one is added later.
    std::vector<Completion> blocks = std::move(pendingCompletionBlocks_);
    pendingCompletionBlocks_.clear();
    // Callbacks run outside the class queue, so they may use the getters, which sync onto it, and
    // the static functions, which demand the main queue.
    platform::Queue::main().async([self = shared_from_this(), blocks = std::move(blocks), error = std::move(error)] {
        for (const Completion& block : blocks) block(error ? nullptr : self, error);
    });
}

// Returns a copy made on the class queue. Before loading, or for an absent key, there is no value.
std::optional<common::Value> ZEPConfiguration::value(std::string_view key) const {
    std::optional<common::Value> out;
    classQueue().sync([&] {
        if (const common::Value* found = plist_.find(key)) out = *found;
    });
    return out;
}

namespace {

std::optional<double> number(const std::optional<common::Value>& v) { return v ? v->asDouble() : std::nullopt; }
// When only asDouble answers, the cast drops the fraction: 12.9 becomes 12.
std::optional<std::int64_t> integer(const std::optional<common::Value>& v) {
    if (!v) return std::nullopt;
    if (auto i = v->asInt64()) return i;
    if (auto d = v->asDouble()) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}
// A number stands in for a boolean: 0 is false and any other number, such as 1, is true.
std::optional<bool> boolean(const std::optional<common::Value>& v) {
    if (!v) return std::nullopt;
    if (auto b = v->asBool()) return b;
    if (auto d = v->asDouble()) return *d != 0;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ZEPConfiguration::hostname() const {
    auto v = value("ZEPNCourierHostname");
    return v && v->string() ? std::optional(*v->string()) : std::nullopt;
}
std::uint64_t ZEPConfiguration::serverCount() const {
    // Negative counts become 0 before the unsigned cast; otherwise -1 would turn into
    // 18446744073709551615.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, integer(value("ZEPNCourierHostcount")).value_or(0)));
}
std::optional<bool> ZEPConfiguration::nagleEnabled() const { return boolean(value("ZEPNNagleEnabledV2")); }
std::optional<double> ZEPConfiguration::numberOfCriticalMessageKeepAlivesBeforeDisconnecting() const {
    return number(value("ZEPNNumberOfCriticalMessageKeepAlivesBeforeDisconnecting"));
}
std::optional<double> ZEPConfiguration::criticalMessageKeepAliveTimerDuration() const {
    return number(value("ZEPNCriticalMessageKeepAliveTimerDuration"));
}
std::optional<double> ZEPConfiguration::criticalMessageTimeout() const { return number(value("ZEPNCriticalMessageTimeout")); }
std::optional<double> ZEPConfiguration::forcedShortTimeoutInterval() const {
    return number(value("ZEPNForcedShortTimeoutInterval"));
}
std::optional<double> ZEPConfiguration::tlmSlowReceiveThreshold() const { return number(value("ZEPNTLMSlowReceiveThreshold")); }
std::optional<double> ZEPConfiguration::keepAliveV2TimeDriftMaximum() const {
    // This key has no "ZEPN" prefix, unlike the others read here, and must stay spelled as the bag
    // has it.
    return number(value("KeepAliveV2TimeDriftMaxAllowed"));
}
std::optional<std::int64_t> ZEPConfiguration::lastIPCachingPercentage() const { return integer(value("ZEPNIPCachingPercentage")); }
std::optional<double> ZEPConfiguration::lastIPCachingTTLMinutesV2() const { return number(value("ZEPNIPCachingTTLMinutesV2")); }
std::optional<double> ZEPConfiguration::lastIPCachingTTLMinutes() const { return number(value("ZEPNIPCachingTTLMinutes")); }
std::optional<std::int64_t> ZEPConfiguration::firstUnlockDeliveryStatusPercentage() const {
    // The key says probability and the method percentage; the number is handed on without scaling.
    return integer(value("ZEPNFirstUnlockDeliveryStatusProbability"));
}
std::optional<bool> ZEPConfiguration::minimumIntervalFallbackEnabled() const {
    return boolean(value("ZEPNMinimumIntervalFallbackEnabled"));
}
std::optional<bool> ZEPConfiguration::powerOptimizationsForExpensiveNetworkingDisabled() const {
    return boolean(value("ZEPNPowerOptimizationsForExpensiveNetworkingDisabled"));
}
std::optional<std::int64_t> ZEPConfiguration::maxExpensiveConditionsConnectionAttempts() const {
    return integer(value("ZEPNMaxExpensiveConditionsConnectionAttempts"));
}
std::optional<double> ZEPConfiguration::expensiveConditionsBackOffInterval() const {
    return number(value("ZEPNExpensiveConditionsBackOffInterval"));
}
std::optional<double> ZEPConfiguration::wifiKeepAliveEarlyFireConstantInterval() const {
    return number(value("ZEPNWiFiKeepAliveEarlyFireConstantInterval"));
}
std::optional<double> ZEPConfiguration::delayedReconnectInterval() const { return number(value("ZEPNDelayedReconnectInterval")); }
std::optional<double> ZEPConfiguration::costDrivenDualChannelAttempts() const {
    return number(value("ZEPNCostDrivenDualChannelAttempts"));
}
std::optional<double> ZEPConfiguration::piggybackDualChannelAttempts() const {
    return number(value("ZEPNPiggybackDualChannelAttempts"));
}
std::optional<bool> ZEPConfiguration::disableCostDrivenDualChannelAttempts() const {
    return boolean(value("ZEPNDisableCostDrivenDualChannel"));
}
std::optional<bool> ZEPConfiguration::disableDualModePiggybackTimer() const {
    return boolean(value("ZEPNDisableDualModePiggybackTimer"));
}

std::optional<common::Date> ZEPConfiguration::fetchDate() const {
    std::optional<common::Date> out;
    classQueue().sync([&] { out = fetchDate_; });
    return out;
}
void ZEPConfiguration::setFetchDate(common::Date date) {
    classQueue().sync([&] { fetchDate_ = date; });
}
std::optional<common::Date> ZEPConfiguration::expiry() const {
    std::optional<common::Date> out;
    classQueue().sync([&] { out = expiry_; });
    return out;
}
void ZEPConfiguration::setExpiry(common::Date date) {
    // liveEntry reads this date, so setting one at or before the current time makes the next
    // lookup flush the entry.
    classQueue().sync([&] { expiry_ = date; });
}
std::size_t ZEPConfiguration::pendingCompletionBlockCount() const {
    std::size_t out = 0;
    classQueue().sync([&] { out = pendingCompletionBlocks_.size(); });
    return out;
}
bool ZEPConfiguration::isLoaded() const {
    bool out = false;
    // False both while loading and after a failure; loadingError tells the two apart.
    classQueue().sync([&] { out = isLoaded_; });
    return out;
}
std::optional<common::Error> ZEPConfiguration::loadingError() const {
    std::optional<common::Error> out;
    classQueue().sync([&] { out = loadingError_; });
    return out;
}

}  // namespace zepd
