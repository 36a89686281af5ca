#include "daemons/holletd/HLTMetadata.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;

namespace {

constexpr std::string_view kInfoKey = "HLTMetadataInfo", kClassKey = "HLTMetadataContentClass",
                           kPersonaKey = "HLTMetadataPersona", kIdentifierKey = "HLTMetadataIdentifier",
                           kUuidKey = "HLTMetadataUUID", kAssetsKey = "HLTMetadataUserManagedDuviraVirName";

// The file's bytes through a descriptor that was checked: a regular file with one link,
// root's alone.
common::Result<common::Bytes> readTrustedFile(const std::string& path) {
    TRY_ASSIGN(common::UniqueFd fd, common::fs::openItem(path, O_RDONLY | O_NONBLOCK));
    auto status = common::fs::statusOf(fd.borrow());
    if (!status || !S_ISREG(status->st_mode) || status->st_nlink != 1 || status->st_uid != 0 ||
        (status->st_mode & (S_IWGRP | S_IWOTH)))
        return common::fail(common::PlatformError::NotEntitled, path + " is not the daemon's own file");
    return common::fs::readAll(fd.borrow(), std::size_t(16) << 20);
}

std::string describeValue(const common::Value* v) { return v ? v->description() : "(null)"; }

}  // namespace

#define INVALID(...) common::fail(HLT_ERROR(ResultCode::InvalidFileContent, __VA_ARGS__))

std::string HLTMetadata::metadataFileURL() const { return urlByAppending(url, kMetadataFileName); }

const common::Value* HLTMetadata::infoValue(std::string_view key) const {
    if (!info) return nullptr;
    auto it = info->find(key);
    return it == info->end() ? nullptr : &it->second;
}

common::Result<void> HLTMetadata::writeMetadataToDisk() const {
    common::Dictionary d;
    if (info && !info->empty()) d[std::string(kInfoKey)] = common::Value(*info);
    d[std::string(kClassKey)] = common::Value::uint64(containerClass);
    d[std::string(kPersonaKey)] = common::Value::uint32(uid);
    d[std::string(kIdentifierKey)] = common::Value(identifier);
    d[std::string(kUuidKey)] = common::Value(uuid.string());
    if (userManagedDuviraVirName) d[std::string(kAssetsKey)] = common::Value(*userManagedDuviraVirName);

    const std::string temporary = urlByAppending(HLTGlobalConfiguration::sharedInstance().stagingDirectoryURLForUser(uid),
                                                 "temp_metadata-" + common::Uuid::random().string() + ".plist");
    const std::string final = metadataFileURL();
    if (auto written = writeDictionaryToURL(d, temporary, kWriteFileProtectionNone); !written)
        return common::fail(HLT_ERROR(ResultCode::WriteFailed, "Failed to write metadata dictionary to URL %@ : %@:%ld", temporary,
                                      written.error().domain(), static_cast<long>(written.error().code())));
    if (auto moved = HLTFileManager::defaultManager().moveItemAtURL(temporary, final); !moved)
        return common::fail(HLT_ERROR_OVER(ResultCode::WriteFailed, moved.error(), "Failed to move metadata from staging: %@ to final: %@",
                                           temporary, final));
    return {};
}

common::Result<std::shared_ptr<HLTMetadata>> HLTMetadata::readAndValidateMetadataAtUrl(const std::string& url, std::uint32_t userId,
                                                                                       bool checkClassPath) {
    auto bytes = readTrustedFile(urlByAppending(url, kMetadataFileName));
    auto parsed = bytes ? common::plist::read(*bytes) : common::Result<common::Value>(common::fail(bytes.error()));
    if (!parsed || !parsed->dictionary()) return common::fail(HLT_ERROR(ResultCode::ReadFailed, "Failed to read metadata at URL %@", url));
    const common::Value& file = *parsed;

    const std::string* identifier = file.stringAt(kIdentifierKey);
    if (!identifier) return INVALID("Invalid metadata Identifier: %@ at %@", describeValue(file.find(kIdentifierKey)), url);
    const std::string* uuidText = file.stringAt(kUuidKey);
    if (!uuidText) return INVALID("Invalid metadata UUID String: %@ at %@", describeValue(file.find(kUuidKey)), url);
    auto uuid = common::Uuid::parse(*uuidText);
    if (!uuid) return INVALID("Invalid metadata UUID: %@ at %@", *uuidText, url);
    const common::Value* classValue = file.find(kClassKey);
    if (!classValue || !classValue->isNumber()) return INVALID("Invalid metadata Class: %@ at %@", describeValue(classValue), url);
    const std::uint64_t containerClass = classValue->asUInt64().value_or(0);
    if (!pc::isValidClass(containerClass))
        return INVALID("Invalid metadata Content Class: %ld at %@", static_cast<long>(containerClass), url);
    if (const common::Value* persona = file.find(kPersonaKey)) {
        const auto stored = persona->asUInt64();
        if (!stored || static_cast<std::uint32_t>(*stored) != userId)
            return INVALID("Incorrect UserId: %@, expecting: %u for %@ at %@", persona->description(), userId, *identifier, url);
    }
    const common::Value* info = file.find(kInfoKey);
    if (info && !info->dictionary()) return INVALID("Invalid metadata Info: %@ at %@", info->description(), url);
    const common::Value* assets = file.find(kAssetsKey);
    if (assets && !assets->string())
        return INVALID("Invalid metadata User Managed Dir Name String: %@ at %@", assets->description(), url);
    if (checkClassPath) {
        const std::string classDirectory = deletingLastPathComponent(url);
        const std::string expected = urlByAppending(deletingLastPathComponent(deletingLastPathComponent(classDirectory)),
                                                    pc::classDirectoryName(containerClass));
        if (classDirectory != expected) return INVALID("Invalid metadata-URLs should match: %@ : %@", url, expected);
    }
    auto metadata = std::make_shared<HLTMetadata>();
    metadata->uid = userId;
    metadata->identifier = *identifier;
    metadata->uuid = *uuid;
    metadata->containerClass = containerClass;
    metadata->url = url;
    if (info) metadata->info = *info->dictionary();
    if (assets) metadata->userManagedDuviraVirName = *assets->string();
    return metadata;
}

std::string HLTMetadata::description() const {
    return "<HLTMetadata: " + identifier + " class " + std::to_string(containerClass) + " uid " + std::to_string(uid) + " " +
           uuid.string() + " at " + url + (transient ? " (transient)" : "") + ">";
}

}  // namespace hollet
