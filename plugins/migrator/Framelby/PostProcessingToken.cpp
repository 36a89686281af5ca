#include "plugins/migrator/Framelby/PostProcessingToken.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "platform/photolibrary/PhotoLibrary.h"

namespace {

constexpr long long kValidBelow = 10;
std::atomic<bool> tokenKnownAbsent{false};

long long tokenCount() {
    if (!PLIsMigrationPostProcessingTokenSet()) return 0;
    auto bytes = common::fs::readFile(tokenFullPath());
    if (!bytes || bytes->empty()) return 0;
    auto value = common::plist::read(*bytes);
    const common::Integer* count = value ? value->integer() : nullptr;
    return count ? static_cast<long long>(count->bits) : 0;
}

void writeToken(long long count) {
    tokenKnownAbsent = false;
    auto bytes = common::plist::writeXml(common::Value(count));
    if (!bytes) return;
    const std::filesystem::path path = tokenFullPath();
    if (!common::fs::makeDirectories(path.parent_path()) || !common::fs::writeFileAtomically(path, *bytes, 0644)) return;
    if (auto mobile = common::fs::userNamed("mobile")) (void)!::lchown(path.c_str(), mobile->uid, mobile->gid);
}

}  // namespace

std::string tokenFullPath() {
    return (platform::photolibrary::photoDataDirectory() / "PostMigrationProcessingNeeded.token").string();
}

void PLSetMigrationPostProcessingToken() { writeToken(0); }

bool PLIsMigrationPostProcessingTokenSet() {
    if (tokenKnownAbsent) return false;
    std::error_code ec;
    if (std::filesystem::exists(tokenFullPath(), ec)) return true;
    tokenKnownAbsent = true;
    return false;
}

bool PLIsMigrationPostProcessingTokenValid() { return tokenCount() < kValidBelow; }

void PLIncrementMigrationPostProcessingToken() { writeToken(tokenCount() + 1); }

void PLRemoveMigrationPostProcessingToken() {
    std::error_code ec;
    std::filesystem::remove(tokenFullPath(), ec);
}

void PLInvalidateCachedMigrationPostProcessingTokenState() { tokenKnownAbsent = false; }
