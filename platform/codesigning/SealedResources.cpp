#include "platform/codesigning/SealedResources.h"

#include <array>
#include <filesystem>

#include "common/fs/StateFile.h"
#include "platform/security/Digest.h"

namespace platform::codesigning {

namespace {

constexpr std::array kNestedBundleExtensions{".app", ".appex", ".framework", ".xpc", ".bundle", ".vpnplugin"};

bool isNestedBundle(const std::filesystem::path& directory) {
    const std::string extension = directory.extension().string();
    for (const char* nested : kNestedBundleExtensions)
        if (extension == nested) return true;
    return false;
}

bool isExcludedAtTop(const std::string& name, const std::string& executableName) {
    return name == executableName || name == "_CodeSignature" || name == "CodeResources";
}

common::Result<common::Bytes> fileDigest(const std::filesystem::path& file) {
    TRY_ASSIGN(common::Bytes bytes, common::fs::readFile(file));
    return security::digest(security::DigestAlgorithm::Sha256, bytes);
}

}  // namespace

common::Result<common::Dictionary> collectResources(const std::string& hostBundle, const std::string& executableName) {
    const std::filesystem::path root(hostBundle);
    common::Dictionary files, symlinks;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::none, ec), end;
    if (ec) return common::fail(common::Error::posix(ec.value(), "listing " + hostBundle));
    for (; it != end; it.increment(ec)) {
        if (ec) return common::fail(common::Error::posix(ec.value(), "listing " + hostBundle));
        const std::filesystem::path& path = it->path();
        const std::string relative = path.lexically_relative(root).generic_string();
        const auto status = it->symlink_status();
        if (it.depth() == 0 && isExcludedAtTop(path.filename().string(), executableName)) {
            if (std::filesystem::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        if (std::filesystem::is_symlink(status)) {
            symlinks.insert_or_assign(relative, std::filesystem::read_symlink(path).string());
        } else if (std::filesystem::is_directory(status)) {
            if (isNestedBundle(path)) it.disable_recursion_pending();
        } else if (std::filesystem::is_regular_file(status)) {
            TRY_ASSIGN(common::Bytes digest, fileDigest(path));
            files.insert_or_assign(relative, std::move(digest));
        }
    }
    common::Dictionary seal;
    seal.insert_or_assign("files", std::move(files));
    seal.insert_or_assign("symlinks", std::move(symlinks));
    return seal;
}

SealVerdict compareResources(const common::Dictionary& sealed, const common::Dictionary& present, std::vector<std::string>* problems) {
    bool modified = false, unsealed = false;
    for (const char* kind : {"files", "symlinks"}) {
        static const common::Dictionary kEmpty;
        const auto sealedIt = sealed.find(std::string_view(kind)), presentIt = present.find(std::string_view(kind));
        const common::Dictionary* want = sealedIt != sealed.end() && sealedIt->second.dictionary() ? sealedIt->second.dictionary() : &kEmpty;
        const common::Dictionary* have = presentIt != present.end() && presentIt->second.dictionary() ? presentIt->second.dictionary() : &kEmpty;
        for (const auto& [path, value] : *want) {
            const auto found = have->find(path);
            if (found == have->end()) {
                modified = true;
                problems->push_back(path + ": missing");
            } else if (!(found->second == value)) {
                modified = true;
                problems->push_back(path + ": modified");
            }
        }
        for (const auto& [path, value] : *have) {
            if (want->find(path) != want->end()) continue;
            unsealed = true;
            problems->push_back(path + ": not sealed");
        }
    }
    return modified ? SealVerdict::Modified : unsealed ? SealVerdict::Unsealed : SealVerdict::Intact;
}

}  // namespace platform::codesigning
