#include "platform/accounts/FollowUpController.h"

#include <algorithm>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/Queue.h"

namespace platform::accounts {

namespace {

common::Result<void> dismiss(const std::string& identifier) {
    const auto host = common::fs::hostPath(kFollowUpFile);
    std::error_code ec;
    if (!std::filesystem::exists(host, ec)) return {};
    TRY_ASSIGN(common::Value value, common::plist::readFile(host));
    common::Value* pending = value.find("Pending");
    if (!pending || !pending->array()) return {};
    std::erase_if(*pending->array(), [&](const common::Value& item) { return item.stringOr("") == identifier; });
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(value));
    return common::fs::writeFileAtomically(host, bytes);
}

}  // namespace

void FollowUpController::dismissFollowUpWithIdentifier(std::string identifier, common::Completion<void> completion) {
    common::Result<void> dismissed = dismiss(identifier);
    Queue::global().async([completion = std::move(completion), dismissed = std::move(dismissed)]() mutable {
        std::move(completion)(std::move(dismissed));
    });
}

}  // namespace platform::accounts
