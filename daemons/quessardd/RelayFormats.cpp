#include "daemons/quessardd/RelayFormats.h"

// strnvis is not used; the NetBSD forms are the current ones.
#define LIBBSD_NETBSD_VIS 1
#include <bsd/vis.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

#include "common/plist/PropertyList.h"

namespace quessardd {
namespace {

namespace rt = platform::traceruntime;
using rt::StreamEntryKind;

constexpr std::uint32_t kFixedLength = 129;
constexpr std::size_t kHeader = 5;  // type byte and length

std::uint32_t kindCode(StreamEntryKind kind) {
    switch (kind) {
    case StreamEntryKind::ActivityCreate: return 2;
    case StreamEntryKind::ActivityTransition: return 32;
    case StreamEntryKind::UserAction: return 16;
    case StreamEntryKind::TraceMessage: return 4;
    case StreamEntryKind::LogMessage: return 8;
    }
    return 0;
}

class Writer {
public:
    explicit Writer(common::Bytes& out) : out_(out) {}
    template <typename T>
    void at(std::size_t offset, T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i) out_[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
    void bytesAt(std::size_t offset, const std::uint8_t* bytes, std::size_t n) { std::memcpy(out_.data() + offset, bytes, n); }
    void uuidAt(std::size_t offset, const std::optional<common::Uuid>& uuid) {
        if (uuid) bytesAt(offset, uuid->bytes().data(), 16);
    }

private:
    common::Bytes& out_;
};

// A text with its NUL, as the variable part holds it.
std::size_t withNul(const std::optional<std::string>& text) { return text ? text->size() + 1 : 0; }

std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::optional<common::Bytes> payloadBytes(const common::Dictionary& payload, const RelayFailure& failed) {
    common::Dictionary copy = payload;
    copy.erase("__STRINGS");
    if (copy.empty()) return std::nullopt;
    auto encoded = common::plist::writeBinary(common::Value(std::move(copy)));
    if (!encoded) {
        failed("copy_payload_data", 435, "Failed to serialize payload data: " + encoded.error().description());
        return std::nullopt;
    }
    return *encoded;
}

std::optional<common::Bytes> entryMessage(const rt::StreamEntry& entry, std::int64_t nowSeconds, std::int32_t nowMicroseconds,
                                          const RelayFailure& failed) {
    constexpr std::size_t kMax16 = std::numeric_limits<std::uint16_t>::max();
    const std::size_t processPath = withNul(entry.processImagePath), senderPath = withNul(entry.senderImagePath);
    if (processPath > kMax16) {
        failed("serialize_and_send_stream_entry", 463, "proc_imagepath length was longer than UINT16_MAX: " + std::to_string(processPath));
        return std::nullopt;
    }
    if (senderPath > kMax16) {
        failed("serialize_and_send_stream_entry", 579, "Activity image path was longer than UINT16_MAX: " + std::to_string(senderPath));
        return std::nullopt;
    }
    // The kind's texts, in order.
    std::vector<common::Bytes> texts;
    auto text = [&](const std::string& value) { texts.emplace_back(value.begin(), value.end()).push_back(0); };
    const std::string message = entry.message.value_or("");
    std::optional<common::Bytes> payload;
    switch (entry.kind) {
    case StreamEntryKind::ActivityCreate:
        if (entry.activityName.size() + 1 > kMax16) {
            failed("serialize_and_send_stream_entry", 591, "Activity name length was longer than UINT16_MAX: " + std::to_string(entry.activityName.size() + 1));
            return std::nullopt;
        }
        text(entry.activityName);
        break;
    case StreamEntryKind::UserAction:
        if (entry.userAction.size() + 1 > kMax16) {
            failed("serialize_and_send_stream_entry", 632, "Action length was longer than UINT16_MAX: " + std::to_string(entry.userAction.size() + 1));
            return std::nullopt;
        }
        text(entry.userAction);
        break;
    case StreamEntryKind::TraceMessage:
        text(message);
        if (entry.payload) payload = payloadBytes(*entry.payload, failed);
        if (payload) texts.push_back(*payload);
        break;
    case StreamEntryKind::LogMessage:
        text(message);
        text(entry.subsystem);
        text(entry.category);
        break;
    case StreamEntryKind::ActivityTransition: break;
    }
    std::size_t variable = processPath + senderPath;
    for (const auto& t : texts) variable += t.size();
    const std::size_t length = kFixedLength + variable;
    common::Bytes out(kHeader + length, 0);
    Writer w(out);
    w.at<std::uint8_t>(0, kRelayEntryMessage);
    w.at<std::uint32_t>(1, static_cast<std::uint32_t>(length));
    w.at<std::uint8_t>(5, 2);
    w.at<std::uint32_t>(6, kindCode(entry.kind));
    w.at<std::uint32_t>(10, kFixedLength);
    w.at<std::int32_t>(14, entry.pid);
    w.at<std::uint64_t>(18, entry.uniquePid);
    w.uuidAt(26, entry.processImageUuid);
    w.at<std::uint16_t>(42, static_cast<std::uint16_t>(processPath));
    w.at<std::uint64_t>(44, entry.activityId);
    w.at<std::uint64_t>(52, entry.parentActivityId);
    w.at<std::int64_t>(60, nowSeconds);
    w.at<std::int32_t>(68, nowMicroseconds);
    w.at<std::uint64_t>(72, entry.messageActivityId);
    w.at<std::uint64_t>(80, entry.timestamp);
    w.at<std::uint64_t>(88, entry.threadId);
    w.uuidAt(96, entry.senderImageUuid);
    w.at<std::uint16_t>(112, static_cast<std::uint16_t>(senderPath));
    switch (entry.kind) {
    case StreamEntryKind::LogMessage:
        w.at<std::uint32_t>(114, static_cast<std::uint32_t>(message.size() + 1));
        w.at<std::uint32_t>(118, entry.callSiteOffset);
        w.at<std::uint32_t>(122, static_cast<std::uint32_t>(entry.subsystem.size() + 1));
        w.at<std::uint32_t>(126, static_cast<std::uint32_t>(entry.category.size() + 1));
        break;
    case StreamEntryKind::TraceMessage:
        w.at<std::uint32_t>(114, static_cast<std::uint32_t>(message.size() + 1));
        w.at<std::uint32_t>(118, static_cast<std::uint32_t>(payload ? payload->size() : 0));
        w.at<std::uint32_t>(122, entry.callSiteOffset);
        break;
    case StreamEntryKind::UserAction:
        w.at<std::uint16_t>(114, static_cast<std::uint16_t>(entry.userAction.size() + 1));
        w.at<std::uint32_t>(116, entry.callSiteOffset);
        break;
    case StreamEntryKind::ActivityCreate:
        w.at<std::uint16_t>(114, static_cast<std::uint16_t>(entry.activityName.size() + 1));
        w.at<std::uint64_t>(116, entry.creatorActivityId);
        w.at<std::uint32_t>(124, entry.callSiteOffset);
        break;
    case StreamEntryKind::ActivityTransition: break;
    }
    std::size_t at = kHeader + kFixedLength;
    auto put = [&](const std::uint8_t* bytes, std::size_t n) {
        w.bytesAt(at, bytes, n);
        at += n;
    };
    if (entry.processImagePath) put(reinterpret_cast<const std::uint8_t*>(entry.processImagePath->c_str()), processPath);
    if (entry.senderImagePath) put(reinterpret_cast<const std::uint8_t*>(entry.senderImagePath->c_str()), senderPath);
    for (const auto& t : texts) put(t.data(), t.size());
    if (out.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        failed("secure_send_activity_stream_message", 145, "Cannot send buffer > INT32_MAX: " + std::to_string(out.size()));
        return std::nullopt;
    }
    return out;
}

const char* levelLabel(const rt::StreamEntry& entry) {
    if (entry.kind == StreamEntryKind::LogMessage) {
        switch (entry.type) {
        case 0: return "Notice";
        case 1: return "Info";
        case 2: return "Debug";
        case 16: return "Error";
        case 17: return "Fault";
        default: return nullptr;
        }
    }
    if (entry.kind == StreamEntryKind::TraceMessage) {
        switch (entry.type) {
        case 1: return "Notice";
        case 2: return "Debug";
        case 4: return "Info";
        case 65: return "Error";
        case 193: return "Fault";
        default: return nullptr;
        }
    }
    return nullptr;
}

std::optional<std::string> syslogLine(const rt::StreamEntry& entry, const std::string& hostName,
                                      const std::function<std::optional<std::string>(std::int32_t pid)>& processName) {
    if (entry.kind != StreamEntryKind::TraceMessage && entry.kind != StreamEntryKind::LogMessage) return std::nullopt;
    // The entry's wall time on the device's clock face: standard offset, plus an hour in summer.
    const std::time_t local = static_cast<std::time_t>(entry.wallSeconds.value_or(0) - static_cast<std::int64_t>(entry.minutesWest) * 60 +
                                                       (entry.daylightSaving ? 3600 : 0));
    std::tm parts{};
    ::gmtime_r(&local, &parts);
    char when[30] = {};
    std::strftime(when, sizeof when, "%b %e %T", &parts);

    const auto name = [&]() { return processName(entry.pid).value_or("<unknown>"); };
    std::string process;
    if (entry.processImageUuid && entry.senderImageUuid && *entry.processImageUuid == *entry.senderImageUuid)
        process = lastComponent(entry.senderImagePath ? *entry.senderImagePath : entry.processImagePath.value_or(""));
    else if (entry.processImagePath && entry.senderImagePath)
        process = lastComponent(*entry.processImagePath) + "(" + lastComponent(*entry.senderImagePath) + ")";
    else if (entry.senderImagePath)
        process = lastComponent(name()) + "(" + lastComponent(*entry.senderImagePath) + ")";
    else if (entry.processImagePath)
        process = lastComponent(*entry.processImagePath) + "(<unknown>)";
    else
        process = lastComponent(name()) + "(<unknown>)";
    process = process.substr(0, 510);

    std::string text = "Failed to get message";
    if (entry.message) {
        std::string encoded(entry.message->size() * 4 + 1, '\0');
        const int n = ::strvis(encoded.data(), entry.message->c_str(), VIS_SAFE);
        encoded.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        while (!encoded.empty() && std::isspace(static_cast<unsigned char>(encoded.back()))) encoded.pop_back();
        text = std::move(encoded);
    }
    const char* label = levelLabel(entry);
    std::string line = std::string(when) + " " + hostName.substr(0, 255) + " " + process + "[" + std::to_string(entry.pid) + "] <" +
                       (label ? label : "(null)") + ">: " + text + "\n";
    line.push_back('\0');
    return line;
}

}  // namespace quessardd
