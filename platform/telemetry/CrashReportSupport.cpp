#include "platform/telemetry/CrashReportSupport.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "platform/device/Device.h"
#include "platform/security/Digest.h"
#include "platform/telemetry/Telemetry.h"

namespace platform::telemetry {
namespace {

constexpr const char* kNoReporterKey = "0000000000000000000000000000000000000000";

std::string hexOf(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xf];
    }
    return out;
}

std::string fileStamp(double unixSeconds) {
    const std::time_t when = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &parts);
    return text;
}

}  // namespace

common::Result<void> KQCreateDirectoryStructure() {
    const auto mobile = common::fs::userNamed("mobile");
    for (const char* sub : {"", "/Panics", "/Retired", "/Holtane"}) {
        const std::string folder = std::string(kCrashReportDirectory) + sub;
        TRY(common::fs::makePath(folder, 0755));
        if (mobile && ::lchown(common::fs::hostPath(folder).c_str(), mobile->uid, mobile->gid) != 0)
            return common::fail(common::Error::posix(errno, "chown " + folder));
    }
    return {};
}

std::string KQGetReporterKey(std::string_view propertyName) {
    auto value = device::Device::shared().property(std::string(propertyName));
    const std::string* text = value ? value->string() : nullptr;
    if (!text || text->empty()) return kNoReporterKey;
    return hexOf(security::digest(security::DigestAlgorithm::Sha1, std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size())));
}

std::string KQDateString(double unixSeconds, int) {
    const std::time_t when = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    const int hundredths = static_cast<int>((unixSeconds - static_cast<double>(when)) * 100);
    char rest[16];
    std::snprintf(rest, sizeof rest, ".%02d +0000", hundredths);
    return std::string(text) + rest;
}

common::Result<std::string> OSAWriteLogForSubmission(std::string_view problemType, std::string_view logName,
                                                     const common::Dictionary& options, const LogBodyWriter& writer) {
    std::string body;
    TRY(writer(body));
    common::Dictionary header = options;
    header["bug_type"] = std::string(problemType);
    header["name"] = std::string(logName);
    TRY_ASSIGN(auto line, common::plist::writeJson(common::Value(header)));
    TRY(KQCreateDirectoryStructure());
    const std::string path = std::string(kCrashReportDirectory) + "/" + std::string(logName) + "-" + fileStamp(common::nowUnix()) + ".ips";
    TRY(common::fs::writeFileAtomically(common::fs::hostPath(path), line + "\n" + body, 0644));
    return path;
}

common::Result<void> logForHoltane(const std::vector<std::string>& fields, double unixSeconds) {
    TRY(KQCreateDirectoryStructure());
    std::string line = KQDateString(unixSeconds);
    for (const std::string& field : fields) line += "\t" + field;
    std::ofstream out(common::fs::hostPath(kSupportChannelLog), std::ios::app);
    out << line << "\n";
    if (!out.flush()) return common::fail(common::PlatformError::Invalid, "cannot write the support channel's log");
    return {};
}

common::Result<void> rollHoltaneLogs() {
    const auto current = common::fs::hostPath(kSupportChannelLog);
    std::error_code error;
    if (!std::filesystem::exists(current, error)) return {};
    std::filesystem::rename(current, current.string() + ".1", error);
    if (error) return common::fail(common::Error::posix(error.value(), "roll the support channel's log"));
    return {};
}

}  // namespace platform::telemetry
