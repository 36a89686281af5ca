#include "platform/zipextract/testing/ZipBuilder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace platform::zipextract::testing {

namespace {

la_ssize_t append(archive*, void* out, const void* buffer, std::size_t size) {
    auto* bytes = static_cast<common::Bytes*>(out);
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    bytes->insert(bytes->end(), data, data + size);
    return static_cast<la_ssize_t>(size);
}

void check(int status, archive* a, const char* what) {
    if (status < ARCHIVE_WARN) throw std::runtime_error(std::string(what) + ": " + (archive_error_string(a) ?: "?"));
}

std::uint16_t le16(const common::Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// Sets the mode kept in the external attributes of the 'xl' field of `path`'s local header.
void patchMode(common::Bytes& zip, const std::string& path, mode_t mode) {
    for (std::size_t at = 0; at + 30 <= zip.size(); ++at) {
        if (std::memcmp(&zip[at], "PK\3\4", 4) != 0) continue;
        const std::size_t nameLength = le16(zip, at + 26), extraLength = le16(zip, at + 28);
        if (std::string(reinterpret_cast<const char*>(&zip[at + 30]), nameLength) != path) continue;
        for (std::size_t field = at + 30 + nameLength; field + 4 <= at + 30 + nameLength + extraLength;) {
            const std::uint16_t id = le16(zip, field), size = le16(zip, field + 2);
            if (id == 0x6c78) {
                const std::uint8_t flags = zip[field + 4];
                std::size_t attributes = field + 5 + (flags & 1 ? 2 : 0) + (flags & 2 ? 2 : 0);
                if (!(flags & 4)) break;
                zip[attributes + 2] = static_cast<std::uint8_t>(mode & 0xff);
                zip[attributes + 3] = static_cast<std::uint8_t>(mode >> 8 & 0xff);
                return;
            }
            field += 4 + size;
        }
    }
    throw std::runtime_error("no mode field to patch for " + path);
}

}  // namespace

ZipItem ZipItem::file(std::string path, common::Bytes data) {
    ZipItem item;
    item.path = std::move(path);
    item.data = std::move(data);
    return item;
}

ZipItem ZipItem::zeros(std::string path, std::uint64_t count) {
    ZipItem item;
    item.path = std::move(path);
    item.zeroBytes = count;
    return item;
}

ZipItem ZipItem::folder(std::string path) {
    ZipItem item;
    item.path = std::move(path);
    item.directory = true;
    return item;
}

ZipItem ZipItem::link(std::string path, std::string target) {
    ZipItem item;
    item.path = std::move(path);
    item.linkTarget = std::move(target);
    return item;
}

ZipItem ZipItem::withMode(mode_t m) && {
    mode = m;
    return std::move(*this);
}

common::Bytes buildZip(const std::vector<ZipItem>& entries) {
    common::Bytes out;
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
    archive* a = writer.get();
    check(archive_write_set_format_zip(a), a, "zip format");
    check(archive_write_set_options(a, "zip:experimental"), a, "zip options");  // modes in the local headers
    check(archive_write_set_bytes_in_last_block(a, 1), a, "block padding");
    check(archive_write_open(a, &out, nullptr, append, nullptr), a, "open");
    std::vector<std::pair<std::string, mode_t>> patches;
    for (const ZipItem& item : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        mode_t mode = item.mode.value_or(item.directory ? (S_IFDIR | 0755) : !item.linkTarget.empty() ? (S_IFLNK | 0777)
                                                                                                   : (S_IFREG | 0644));
        const mode_t kind = mode & S_IFMT;
        if (kind != S_IFREG && kind != S_IFDIR && kind != S_IFLNK) {
            patches.emplace_back(item.path, mode);
            mode = S_IFREG | (mode & 07777);
        }
        archive_entry_set_mode(entry.get(), mode);
        if (!item.linkTarget.empty()) archive_entry_set_symlink(entry.get(), item.linkTarget.c_str());
        const std::uint64_t size = (mode & S_IFMT) == S_IFREG ? (item.zeroBytes ? item.zeroBytes : item.data.size()) : 0;
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        check(archive_write_header(a, entry.get()), a, item.path.c_str());
        if (!item.data.empty()) archive_write_data(a, item.data.data(), item.data.size());
        const common::Bytes zeros(std::min<std::uint64_t>(item.zeroBytes, 1 << 20), 0);
        for (std::uint64_t left = item.zeroBytes; left > 0;) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            archive_write_data(a, zeros.data(), step);
            left -= step;
        }
    }
    check(archive_write_close(a), a, "close");
    for (const auto& [path, mode] : patches) patchMode(out, path, mode);
    return out;
}

std::vector<ZipItem> entriesOfFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> items;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) items.push_back(item.path());
    std::sort(items.begin(), items.end());
    std::vector<ZipItem> entries;
    for (const auto& item : items) {
        const std::string relative = std::filesystem::relative(item, folder).string();
        if (std::filesystem::is_symlink(item)) {
            entries.push_back(ZipItem::link(relative, std::filesystem::read_symlink(item).string()));
        } else if (std::filesystem::is_directory(item)) {
            entries.push_back(ZipItem::folder(relative + "/"));
        } else {
            std::ifstream in(item, std::ios::binary);
            common::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto permissions = static_cast<mode_t>(std::filesystem::status(item).permissions()) & 0777;
            entries.push_back(ZipItem::file(relative, std::move(data)).withMode(S_IFREG | permissions));
        }
    }
    return entries;
}

std::vector<ZipItem> sampleApp(const std::string& name, std::size_t files, std::size_t fileSize) {
    std::vector<ZipItem> entries;
    const std::string bundle = "Payload/" + name + ".app/";
    std::uint32_t state = 0x9e3779b9u;
    for (std::size_t i = 0; i < files; ++i) {
        ZipItem file = ZipItem::file(bundle + "Resources/file" + std::to_string(i) + ".bin", {});
        file.data.resize(fileSize);
        for (auto& byte : file.data) {
            state = state * 1664525u + 1013904223u;  // poorly compressible, like a built app
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        entries.push_back(std::move(file));
    }
    return entries;
}

}  // namespace platform::zipextract::testing
