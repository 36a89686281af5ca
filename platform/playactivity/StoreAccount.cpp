/*
 * Answers questions about the store account from one property-list file, read anew on each call,
 * so a change shows at the next question. A file that cannot be read counts as empty: no account,
 * no store front, no reporting.
 */
#include "platform/playactivity/StoreAccount.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::playactivity {

namespace {

common::Dictionary storeState() {
    auto state = common::plist::readDictionaryFile(common::fs::hostPath(kStoreAccountFile), "the store account state");
    return state ? std::move(*state) : common::Dictionary{};
}

}  // namespace

std::optional<StoreAccount> activeStoreAccount() {
    const common::Dictionary state = storeState();
    auto id = state.find("ActiveAccountID");
    // An identifier of zero means no account, just like a missing one.
    if (id == state.end() || !id->second.asUInt64() || *id->second.asUInt64() == 0) return std::nullopt;
    return StoreAccount{*id->second.asUInt64()};
}

std::optional<std::string> storeFrontIdentifierForAccount(const StoreAccount& account) {
    const common::Dictionary state = storeState();
    auto fronts = state.find("StoreFronts");
    if (fronts == state.end()) return std::nullopt;
    // Keys are the identifier in decimal: account 42 looks up "42".
    const std::string* front = fronts->second.stringAt(std::to_string(account.uniqueIdentifier));
    if (!front) return std::nullopt;
    return *front;
}

bool activeAccountAllowsPlayActivityReporting() {
    const common::Dictionary state = storeState();
    auto allowed = state.find("ReportingAllowed");
    // Reporting needs an explicit true; a missing key answers false.
    return allowed != state.end() && allowed->second.asBool() == true;
}

common::Result<void> setStoreAccountState(const common::Dictionary& state) {
    const auto host = common::fs::hostPath(kStoreAccountFile);
    std::filesystem::create_directories(host.parent_path());
    auto bytes = TRY(common::plist::writeBinary(common::Value(state)));
    // The atomic write keeps a reader from finding a half-written file.
    return common::fs::writeFileAtomically(host, bytes, 0644);
}

}  // namespace platform::playactivity
