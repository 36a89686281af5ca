#pragma once
// Zip archives for tests, built in memory: files (with their bytes, or a run of zeros that is
// never held in memory), folders and links, deflated, each with its mode in the local header
// (libarchive's 'xl' field), so a streaming reader sees modes and link targets as a phone's
// archiver would send them. A mode of a kind no archiver writes (a device) is patched in.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace platform::zipextract::testing {

struct ZipItem {
    static ZipItem file(std::string path, common::Bytes data);
    static ZipItem zeros(std::string path, std::uint64_t count);
    static ZipItem folder(std::string path);
    static ZipItem link(std::string path, std::string target);
    // Full st_mode (kind and permissions) in place of the default.
    ZipItem withMode(mode_t m) &&;

    std::string path;
    common::Bytes data;
    std::uint64_t zeroBytes = 0;  // instead of data: this many zero bytes
    std::string linkTarget;       // a symbolic link when set
    bool directory = false;
    std::optional<mode_t> mode;
};

common::Bytes buildZip(const std::vector<ZipItem>& entries);

// The entries of a host folder, with paths relative to it (files, folders and links), in order.
std::vector<ZipItem> entriesOfFolder(const std::filesystem::path& folder);

// A tree of `files` files of `fileSize` random-looking bytes each, under "Payload/<name>.app".
std::vector<ZipItem> sampleApp(const std::string& name, std::size_t files, std::size_t fileSize);

}  // namespace platform::zipextract::testing
