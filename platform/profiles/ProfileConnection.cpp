#include "platform/profiles/ProfileConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "common/core/Fd.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"

namespace platform::profiles {

namespace {

const common::Log kLog{"com.tamsor.platform.profiles", "connection"};

std::filesystem::path recordFile() { return common::fs::platformStateDir() / "profiles" / "calls.log"; }

}  // namespace

ProfileConnection& ProfileConnection::shared() {
    static ProfileConnection* const connection = new ProfileConnection;
    return *connection;
}

void ProfileConnection::performBootTimeChecks() { record("performBootTimeChecks"); }
void ProfileConnection::notifyDeviceUnlocked() { record("notifyDeviceUnlocked"); }
void ProfileConnection::checkCarrierProfile() { record("checkCarrierProfile"); }
void ProfileConnection::shutDown() { record("shutDown"); }
void ProfileConnection::migrateWithContext(int context, bool passcodeWasSetInBackup) {
    record("migrateWithContext:" + std::to_string(context) + ":" + (passcodeWasSetInBackup ? "1" : "0"));
}
void ProfileConnection::sendCloudConfigurationDetailsChangedNotification() { record("cloudConfigurationDetailsChanged"); }

// One line per call, "<name> <date>", appended in one write so calls from several threads
// or processes never interleave.
void ProfileConnection::record(std::string_view call) {
    const auto file = recordFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    common::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    std::ostringstream line;
    line.precision(17);
    line << call << ' ' << common::now().seconds << '\n';
    const std::string text = line.str();
    if (!fd.valid() || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        kLog.error("could not record %{public}s: %{errno}d", std::string(call), errno);
}

common::Result<std::vector<RecordedCall>> ProfileConnection::recordedCalls() {
    std::vector<RecordedCall> calls;
    if (!std::filesystem::exists(recordFile())) return calls;
    auto bytes = TRY(common::fs::readFile(recordFile()));
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    RecordedCall call;
    while (lines >> call.name >> call.date.seconds) calls.push_back(call);
    return calls;
}

}  // namespace platform::profiles
