/*
 * Keeps outgoing messages in two files on disk so that they outlast a restart until a sender
 * accepts them. Each file is mirrored in memory as records ordered by sequence number, and both
 * draw their numbers from one shared counter, which lets draining merge them back into the order
 * of appending. Every change to a queue is followed by a rewrite of its whole file.
 */
#include "platform/companionsync/MessageBuffer.h"

#include <algorithm>

#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"

namespace platform::companionsync {

namespace {

const common::Log kMessageBufferLog{"com.tamsor.platform.companionsync", "buffer"};

// A file is a binary property list array of {kSequence, kMessage}.
constexpr std::string_view kSequence = "SYSequence";
constexpr std::string_view kMessage = "SYMessage";

}  // namespace

MessageBuffer::MessageBuffer(const std::filesystem::path& hostFolder, const std::string& service,
                             std::optional<common::fs::ProtectionClass> protection)
    : protection_(protection) {
    (void)common::fs::makeDirectories(hostFolder);
    files_[0].host = hostFolder / (service + ".low");
    files_[1].host = hostFolder / (service + ".high");
    // The counter must end up past the highest number in either file: if one ends at 7 and the
    // other at 9, it goes to 8, then 10. A missing file is created here, and an existing one is
    // rewritten when a protection class is given.
    for (File& file : files_) {
        load(file);
        if (!file.records.empty()) next_ = std::max(next_, file.records.back().sequence + 1);
        if (!std::filesystem::exists(file.host) || protection_)
            if (auto written = write(file); !written) kMessageBufferLog.error("cannot write %{public}s: %@", file.host.string(), written.error());
    }
}

void MessageBuffer::load(File& file) {
    if (!std::filesystem::exists(file.host)) return;
    auto bytes = common::fs::readFile(file.host, kMaxBufferBytes * 2);
    if (bytes && bytes->empty()) return;
    auto value = bytes ? common::plist::read(*bytes) : common::Result<common::Value>(common::fail(bytes.error()));
    const common::Array* records = value ? value->array() : nullptr;
    if (!records) {
        kMessageBufferLog.error("dropping the unreadable buffer %{public}s", file.host.string());
        return;
    }
    for (const common::Value& r : *records) {
        auto sequence = r.uint64At(kSequence);
        const common::Bytes* message = r.dataAt(kMessage);
        // An entry lacking either field is skipped alone; the rest of the file still loads.
        if (!sequence || !message) continue;
        file.bytes += message->size();
        file.records.push_back({*sequence, *message});
    }
    // The constructor reads the highest number from the back and drain() takes the oldest from the
    // front, so the records must be in order.
    std::stable_sort(file.records.begin(), file.records.end(), [](const Record& a, const Record& b) { return a.sequence < b.sequence; });
}

common::Result<void> MessageBuffer::write(const File& file) const {
    common::Array records;
    records.reserve(file.records.size());
    for (const Record& r : file.records)
        records.push_back(common::Dictionary{{std::string(kSequence), common::Value::uint64(r.sequence)}, {std::string(kMessage), r.message}});
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(common::Value(std::move(records))));
    return common::fs::writeFileAtomically(file.host, bytes, 0600, protection_);
}

common::Result<void> MessageBuffer::append(const common::Bytes& message, bool urgent) {
    File& file = files_[urgent ? 1 : 0];
    // Only message payloads count towards the limit, not the property list around them. Reaching
    // it exactly is allowed.
    if (file.bytes + message.size() > kMaxBufferBytes)
        return common::fail("companionsync", 1, "the buffer " + file.host.filename().string() + " is full");
    file.records.push_back({next_, message});
    // On failure the record is taken back, and the counter and byte total have not moved yet, so
    // memory still matches the state before the call.
    if (auto written = write(file); !written) {
        file.records.pop_back();
        return written;
    }
    ++next_;
    file.bytes += message.size();
    return {};
}

// Repeatedly sends the lower-numbered of the two front records, so urgency does not change the
// order: 3 and 6 in one file and 4 in the other go out as 3, 4, 6. A false from send ends the pass
// and keeps that message at the front.
void MessageBuffer::drain(const std::function<bool(const common::Bytes&)>& send) {
    bool taken[2] = {false, false};
    while (!empty()) {
        File* oldest = nullptr;
        for (File& file : files_)
            if (!file.records.empty() && (!oldest || file.records.front().sequence < oldest->records.front().sequence)) oldest = &file;
        if (!send(oldest->records.front().message)) break;
        oldest->bytes -= oldest->records.front().message.size();
        oldest->records.pop_front();
        taken[oldest - files_] = true;
    }
    // One rewrite per pass: a crash inside it sends the pass's messages again, never loses one.
    for (int i = 0; i < 2; ++i)
        if (taken[i])
            if (auto written = write(files_[i]); !written) kMessageBufferLog.error("cannot write %{public}s: %@", files_[i].host.string(), written.error());
}

void MessageBuffer::dropIf(const std::function<bool(const common::Bytes&)>& drop) {
    for (File& file : files_) {
        const std::size_t before = file.records.size();
        // The predicate runs exactly once per record, so adjusting the byte total inside it is
        // accurate.
        std::erase_if(file.records, [&](const Record& r) {
            if (!drop(r.message)) return false;
            file.bytes -= r.message.size();
            return true;
        });
        if (file.records.size() != before)
            if (auto written = write(file); !written) kMessageBufferLog.error("cannot write %{public}s: %@", file.host.string(), written.error());
    }
}

}  // namespace platform::companionsync
