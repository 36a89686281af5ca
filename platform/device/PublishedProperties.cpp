#include "platform/device/PublishedProperties.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::device {

namespace {

std::string listName(const std::string& name) { return name + ".published"; }
std::string counterName(const std::string& name) { return name + ".generation"; }
using Counter = std::atomic<std::uint64_t>;
static_assert(Counter::is_always_lock_free, "the counter is shared between processes");

// Maps the counter file; null when it is missing or too short (not yet made).
void* mapCounterFile(const std::filesystem::path& path, bool writable) {
    common::UniqueFd fd(::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || info.st_size < static_cast<off_t>(sizeof(Counter)))
        return nullptr;
    void* mapped = ::mmap(nullptr, sizeof(Counter), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                          fd.get(), 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
}

}  // namespace

PropertyPublisher::PropertyPublisher(std::filesystem::path stateDir, std::string name)
    : stateDir_(std::move(stateDir)), name_(std::move(name)) {}

PropertyPublisher::~PropertyPublisher() {
    if (counter_) ::munmap(counter_, sizeof(Counter));
}

common::Result<void> PropertyPublisher::mapCounter() {
    const std::filesystem::path path = stateDir_ / counterName(name_);
    counter_ = mapCounterFile(path, true);
    if (counter_) return {};
    // Made whole before any reader can open it: a reader never maps a file shorter than the counter.
    const std::uint64_t zero = 0;
    TRY(common::fs::writeFileAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(&zero), sizeof zero), 0644));
    counter_ = mapCounterFile(path, true);
    if (!counter_) return common::fail(common::Error::posix(errno, "cannot map " + path.string()));
    return {};
}

common::Result<void> PropertyPublisher::publish(const common::Dictionary& profile) {
    if (!counter_) TRY(mapCounter());
    common::Bytes list = TRY(common::plist::writeBinary(profile));
    TRY(common::fs::writeFileAtomically(stateDir_ / listName(name_), list, 0644));
    // After the list is in place: a reader that sees the new count reads the new list.
    static_cast<Counter*>(counter_)->fetch_add(1, std::memory_order_release);
    return {};
}

namespace {
// The profile a thread read last, and from which reader under which count.
struct ThreadCache {
    std::uint64_t reader = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<const common::Dictionary> profile;
};
thread_local ThreadCache tCache;
std::atomic<std::uint64_t> gNextReader{1};
}  // namespace

PublishedProperties::PublishedProperties(std::filesystem::path stateDir, std::string name)
    : id_(gNextReader.fetch_add(1)), stateDir_(std::move(stateDir)), name_(std::move(name)) {}

PublishedProperties::~PublishedProperties() {
    if (const void* counter = counter_.load()) ::munmap(const_cast<void*>(counter), sizeof(Counter));
}

const void* PublishedProperties::counter() {
    if (const void* mapped = counter_.load(std::memory_order_acquire)) return mapped;
    std::lock_guard lock(mutex_);
    if (!counter_.load()) counter_.store(mapCounterFile(stateDir_ / counterName(name_), false), std::memory_order_release);
    return counter_.load();
}

const common::Dictionary* PublishedProperties::current() {
    const void* mapped = counter();
    if (!mapped) return nullptr;
    const std::uint64_t generation = static_cast<const Counter*>(mapped)->load(std::memory_order_acquire);
    if (tCache.reader == id_ && tCache.generation == generation && tCache.profile) return tCache.profile.get();
    if (generation == 0) return nullptr;  // made, never published
    auto profile = readLocked(generation);
    if (!profile) return nullptr;
    tCache = {id_, generation, std::move(profile)};
    return tCache.profile.get();
}

std::shared_ptr<const common::Dictionary> PublishedProperties::readLocked(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // Another thread may have read this count already; each count is read once per process.
    if (profile_ && generation_ == generation) return profile_;
    auto list = common::plist::readFile(stateDir_ / listName(name_));
    if (!list || !list->isDictionary()) return nullptr;
    profile_ = std::make_shared<const common::Dictionary>(std::move(*list->dictionary()));
    generation_ = generation;
    return profile_;
}

}  // namespace platform::device
