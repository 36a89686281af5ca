/*
 * Turns the kernel's binary records into stream entries for as long as a stream is open. open()
 * takes the device and a snapshot of the loaded extensions, then activates a source whose events
 * run read(). That drains the device and passes each record to handle(), which either updates the
 * image catalog or encodes an entry and gives it to the fanout on the fanout's own queue. close()
 * just cancels the source, and the cancel handler releases the device and the catalog. The catalog
 * is used on the klog queue alone, so it needs no lock.
 */
#include "daemons/quessardd/KernelStream.h"

#include <cstring>
#include <string>
#include <string_view>

#include "daemons/quessardd/DaemonLog.h"
#include "daemons/quessardd/StreamFanout.h"
#include "platform/ipc/Message.h"
#include "platform/kernelext/KernelExtensions.h"
#include "platform/kernellog/KernelStream.h"
#include "platform/traceruntime/StreamEntry.h"

namespace quessardd {
namespace {

namespace rt = platform::traceruntime;
namespace kl = platform::kernellog;

constexpr const char* kAdminService = "com.tamsor.scrivd.admin";
constexpr std::uint64_t kHarvestOperation = 11;

// Copies instead of casting, because a field may lie at an address not aligned for T. There is no
// bounds check: callers compare lengths first. Bytes are taken in the machine's own order.
template <typename T>
T at(const std::uint8_t* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// The log daemon derives the kernel cache's UUID from the kernel's the same way.
common::Uuid kernelCacheUuidOf(const common::Uuid& kernel) {
    auto bytes = kernel.bytes();
    // Only the last byte changes, each of its bits inverted: 0x0f becomes 0xf0. Applying it twice
    // gives the kernel's UUID back.
    bytes[15] ^= 0xff;
    return common::Uuid(bytes);
}

}  // namespace

KernelStream::KernelStream(StreamFanout& fanout) : fanout_(fanout) {}

void KernelStream::open() {
    // Done once, whatever the outcome: if the kernel's UUID can't be read the first time, each
    // later open() returns early and no queue is ever made.
    if (!prepared_) {
        prepared_ = true;
        kernelUuid_ = kl::kernelUuid();
        if (!kernelUuid_) return;
        kernelCacheUuid_ = kernelCacheUuidOf(*kernelUuid_);
        queue_ = platform::Queue::serial("com.tamsor.quessardd.klog", platform::QualityOfService::UserInitiated);
    }
    // A set source_ means a stream is already open. A device that fails to open leaves source_
    // empty, so the next open() tries again.
    if (!kernelUuid_ || source_) return;
    auto device = kl::openKernelStream();
    if (!device) {
        logLine(kLogError, "failed to open kernel stream");
        return;
    }
    queue_->sync([&] {
        device_ = std::move(*device);
        images_.clear();
        const auto extensions = platform::kernelext::loadedInfo(
            {platform::kernelext::kExecLoadAddressKey, platform::kernelext::kTextUuidKey, platform::kernelext::kExecLoadSizeKey});
        if (extensions)
            for (const auto& [bundle, info] : *extensions) {
                const auto address = info.uint64At(platform::kernelext::kExecLoadAddressKey);
                const auto size = info.uint64At(platform::kernelext::kExecLoadSizeKey);
                const common::Value* uuid = info.find(platform::kernelext::kTextUuidKey);
                const common::Bytes* uuidBytes = uuid ? uuid->data() : nullptr;
                // An extension without an address, a size or a 16-byte UUID is left out; call
                // sites inside it then get the kernel cache's UUID.
                if (!address || !size || !uuidBytes || uuidBytes->size() != 16) continue;
                std::array<std::uint8_t, 16> bytes;
                std::memcpy(bytes.data(), uuidBytes->data(), 16);
                images_[*address] = Image{*size, common::Uuid(bytes)};
            }
    });
    source_ = platform::Source::read(device_.borrow(), *queue_);
    source_.setEventHandler([this] { read(); });
    // The device is closed here and not in close(), so that its descriptor stays open until the
    // source has stopped using it.
    source_.setCancelHandler([this] {
        images_.clear();
        reading_ = platform::Source();
        device_ = common::UniqueFd();
    });
    // A second handle to the same source lets read() cancel it from the klog queue without
    // touching source_, which belongs to the mode-client queue.
    queue_->sync([&] { reading_ = source_; });
    source_.activate();
}

void KernelStream::close() {
    if (!source_) return;
    source_.cancel();
    source_ = platform::Source();
}

std::optional<common::Uuid> KernelStream::imageAt(std::uint64_t address) const {
    // upper_bound finds the first image loaded above the address, so the one before it is the only
    // candidate and the subtraction below can't wrap. With an image of size 0x200 at 0x1000,
    // 0x11ff is inside and 0x1200 is not.
    auto it = images_.upper_bound(address);
    if (it == images_.begin()) return std::nullopt;
    --it;
    return address - it->first < it->second.size ? std::optional(it->second.uuid) : std::nullopt;
}

void KernelStream::read() {
    std::uint8_t record[kl::kStreamRecordMax];
    for (;;) {
        auto got = kl::readKernelStreamRecord(device_.borrow(), record);
        if (got && !*got) return;  // nothing more waits
        if (got && **got == 0) {
            // The kernel's side went away (only the stand-in's can): the source would fire for
            // ever, so this run of streaming goes on without kernel entries.
            logLine(kLogError, "Error reading from kernel channel %s", std::string("(closed)"));
            // source_ stays set, so open() does nothing more until close() has cleared it; only
            // then can the device be opened again.
            reading_.cancel();
            return;
        }
        // A failed or short read is dropped; the source fires again for the next record.
        if (!got || **got < kl::kStreamRecordHead) {
            logLine(kLogError, "Error reading from kernel channel %s", got ? std::string("(short record)") : got.error().description());
            return;
        }
        handle(record, **got);
    }
}

void KernelStream::handle(const std::uint8_t* record, std::size_t size) {
    const std::size_t length = at<std::uint16_t>(record, 30);
    // The payload length comes from the record itself, so it must fit in the bytes really
    // received. Surplus bytes after the payload are ignored.
    if (size < kl::kStreamRecordHead + length) return;
    const std::uint64_t timestamp = at<std::uint64_t>(record, 0), id = at<std::uint64_t>(record, 8);
    const std::uint8_t* data = record + kl::kStreamRecordHead;
    if (id == kl::kStreamLossId) {
        if (length >= 4) logLine(kLogDebug, "Received dropped message count from the kernel: %u", at<std::uint32_t>(data, 0));
        return;
    }
    // The id packs the namespace in its lowest byte, the type in the next and the code in the
    // upper half: 0x0000000700001104 gives namespace 4, type 0x11 and code 7.
    const std::uint8_t ns = id & 0xff, type = id >> 8 & 0xff;
    const auto code = static_cast<std::uint32_t>(id >> 32);
    if (ns == 5 && type == kl::kStreamImageType) {
        if (code == kl::kStreamImageLoad && length >= 32) {
            std::array<std::uint8_t, 16> bytes;
            std::memcpy(bytes.data(), data, 16);
            const common::Uuid uuid(bytes);
            // A load payload holds the UUID at 0, a 32-bit size at 16 and the load address at 24,
            // hence the minimum of 32 bytes. A second load at the same address replaces the first.
            images_[at<std::uint64_t>(data, 24)] = Image{at<std::uint32_t>(data, 16), uuid};
            harvest(uuid);
        } else if (code == kl::kStreamImageUnload && length >= 24) {
            images_.erase(at<std::uint64_t>(data, 16));
        }
        return;
    }
    // Log and trace records convert; anything else is dropped.
    if ((ns != rt::kNamespaceLog && ns != rt::kNamespaceTrace) || length < 4) return;
    const std::uint32_t offset = at<std::uint32_t>(data, 0);
    const std::string_view text(reinterpret_cast<const char*>(data + 4), length - 4);
    rt::StreamEntry entry;
    entry.kind = ns == rt::kNamespaceLog ? rt::StreamEntryKind::LogMessage : rt::StreamEntryKind::TraceMessage;
    entry.type = type;
    entry.pid = 0;
    entry.processImageUuid = kernelCacheUuid_;
    entry.processImagePath = kKernelImagePath;
    entry.timestamp = timestamp;
    entry.threadId = at<std::uint64_t>(record, 16);
    entry.callSiteOffset = offset;
    // open() sets kernelCacheUuid_ before any source exists, so it has a value whenever a record
    // arrives.
    entry.senderImageUuid = imageAt(offset).value_or(*kernelCacheUuid_);
    entry.senderImagePath = kKernelImagePath;
    if (ns == rt::kNamespaceLog) {
        // The text is subsystem, NUL, category, NUL, message. "com.example.kext", "io" and a
        // message give first = 16 and second = 19. Without both separators the record is dropped;
        // testing first for npos keeps first + 1 from wrapping to 0.
        const std::size_t first = text.find('\0'), second = first == std::string_view::npos ? first : text.find('\0', first + 1);
        if (second == std::string_view::npos) return;
        entry.subsystem = std::string(text.substr(0, first));
        entry.category = std::string(text.substr(first + 1, second - first - 1));
        entry.message = std::string(text.substr(second + 1));
    } else {
        entry.message = std::string(text);
    }
    common::Value encoded = rt::encodeStreamEntry(entry);
    encoded.set("action", common::Value::uint64(rt::kStreamEntryAction));
    // Waiting keeps entries in the order they were read. Work on the fanout's queue must therefore
    // never wait for the klog queue, or both would stop.
    fanout_.queue().sync([&] { fanout_.fanout(0, std::move(encoded)); });
}

// Synchronous: kernel reading waits while the log daemon answers.
void KernelStream::harvest(const common::Uuid& uuid) {
    // Connected at the first newly loaded image and kept for later ones.
    if (!admin_) {
        admin_ = platform::ipc::Connection::toService(kAdminService, platform::ipc::ServiceTrust::Privileged);
        admin_.setEventHandler([](common::Result<platform::ipc::Message>) {});
        admin_.activate();
    }
    auto reply = admin_.sendWithReplySync(
        common::Value(common::Dictionary{{"operation", common::Value::uint64(kHarvestOperation)}, {"uuid", common::Value(uuid)}}));
    if (!reply) {
        logLine(kLogError, "error harvesting kernel uuid text: %@", reply.error());
        return;
    }
    // A missing or zero "st" is no failure by itself; then the mere presence of "errorcode" is
    // reported. The outcome is only logged, and the image stays in the catalog either way.
    if (const auto status = reply->body().int64At("st"); status && *status != 0)
        logLine(kLogError, "error harvesting kernel uuid text: status %lld", static_cast<long long>(*status));
    else if (reply->body().find("errorcode"))
        logLine(kLogError, "error harvesting kernel uuid text: %s", "not entitled");
}

}  // namespace quessardd
