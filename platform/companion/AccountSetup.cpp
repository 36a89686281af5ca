#include "platform/companion/AccountSetup.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::companion {

namespace {

std::mutex& signInLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

const char* kindOf(const common::Value& value) {
    if (value.string()) return "string";
    if (value.array()) return "array";
    if (value.dictionary()) return "dictionary";
    if (value.asBool() && !value.asInt64()) return "boolean";
    if (value.asInt64() || value.asDouble()) return "number";
    return "value";
}

}  // namespace

common::Dictionary authenticationDictionaryFromResponse(const common::Dictionary& response) {
    common::Dictionary out;
    auto copy = [&](std::string_view from, std::string_view to) {
        if (auto it = response.find(from); it != response.end()) out[std::string(to)] = it->second;
    };
    copy(kResponseKeyTamsorID, kAuthenticationKeyTamsorID);
    copy(kResponseKeySelfHandle, kAuthenticationKeySelfHandle);
    copy(kResponseKeyHandles, kAuthenticationKeyHandles);
    return out;
}

std::string loginDelegateDescription(const common::Dictionary& response) {
    std::string text = "login delegate {";
    for (const auto& [key, value] : response) text += " " + key + ": <" + kindOf(value) + ">";
    return text + " }";
}

std::string strippedHandleIdentifier(std::string_view uri) {
    const auto colon = uri.find(':');
    return std::string(colon == std::string_view::npos ? uri : uri.substr(colon + 1));
}

void signInWithCloudAccount(const std::string& accountName, const std::optional<std::string>& authToken, const common::Dictionary& serviceDefaults,
                            std::optional<std::int64_t> status, const common::Array& handles) {
    common::Dictionary record{{"accountName", accountName}, {"hadAuthToken", authToken.has_value()}, {"serviceDefaults", serviceDefaults},
                              {"handles", handles}};
    if (status) record["status"] = common::Value::int64(*status);
    auto json = common::plist::writeJson(common::Value(std::move(record)));
    if (!json) return;
    const std::filesystem::path path = common::fs::hostPath(kSignInRecordFile);
    std::lock_guard guard(signInLock());
    auto folder = common::fs::Directory::open(path.parent_path(), common::fs::Directory::Create::Yes, 0755);
    if (!folder) return;
    auto file = folder->openFile(path.filename().string(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (!file) return;
    const std::string line = *json + "\n";
    (void)!::write(file->get(), line.data(), line.size());
}

std::vector<SignIn> recordedSignIns() {
    std::lock_guard guard(signInLock());
    std::vector<SignIn> out;
    auto bytes = common::fs::readFile(common::fs::hostPath(kSignInRecordFile));
    if (!bytes) return out;
    std::istringstream lines(std::string(bytes->begin(), bytes->end()));
    for (std::string line; std::getline(lines, line);) {
        auto record = common::plist::readJson(line);
        if (!record) continue;
        SignIn signIn;
        signIn.accountName = record->stringAt("accountName") ? *record->stringAt("accountName") : "";
        signIn.hadAuthToken = record->boolAt("hadAuthToken").value_or(false);
        if (const common::Value* d = record->find("serviceDefaults"); d && d->dictionary()) signIn.serviceDefaults = *d->dictionary();
        signIn.status = record->int64At("status");
        if (const common::Value* h = record->find("handles"); h && h->array()) signIn.handles = *h->array();
        out.push_back(std::move(signIn));
    }
    return out;
}

}  // namespace platform::companion
