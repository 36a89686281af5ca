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

ZipEntrySpec ZipEntrySpec::file(std::string path, common::Bytes data) {
    ZipEntrySpec spec;
    spec.path = std::move(path);
    spec.data = std::move(data);
    return spec;
}

ZipEntrySpec ZipEntrySpec::zeros(std::string path, std::uint64_t count) {
    ZipEntrySpec spec;
    spec.path = std::move(path);
    spec.zeroBytes = count;
    return spec;
}

ZipEntrySpec ZipEntrySpec::folder(std::string path) {
    ZipEntrySpec spec;
    spec.path = std::move(path);
    spec.directory = true;
    return spec;
}

ZipEntrySpec ZipEntrySpec::link(std::string path, std::string target) {
    ZipEntrySpec spec;
    spec.path = std::move(path);
    spec.linkTarget = std::move(target);
    return spec;
}

ZipEntrySpec ZipEntrySpec::withMode(mode_t m) && {
    mode = m;
    return std::move(*this);
}

common::Bytes buildZip(const std::vector<ZipEntrySpec>& entries) {
    common::Bytes out;
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
    archive* a = writer.get();
    check(archive_write_set_format_zip(a), a, "zip format");
    check(archive_write_set_options(a, "zip:experimental"), a, "zip options");  // modes in the local headers
    check(archive_write_set_bytes_in_last_block(a, 1), a, "block padding");
    check(archive_write_open(a, &out, nullptr, append, nullptr), a, "open");
    std::vector<std::pair<std::string, mode_t>> patches;
    for (const ZipEntrySpec& spec : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), spec.path.c_str());
        mode_t mode = spec.mode.value_or(spec.directory ? (S_IFDIR | 0755) : !spec.linkTarget.empty() ? (S_IFLNK | 0777)
                                                                                                   : (S_IFREG | 0644));
        const mode_t kind = mode & S_IFMT;
        if (kind != S_IFREG && kind != S_IFDIR && kind != S_IFLNK) {
            patches.emplace_back(spec.path, mode);
            mode = S_IFREG | (mode & 07777);
        }
        archive_entry_set_mode(entry.get(), mode);
        if (!spec.linkTarget.empty()) archive_entry_set_symlink(entry.get(), spec.linkTarget.c_str());
        const std::uint64_t size = (mode & S_IFMT) == S_IFREG ? (spec.zeroBytes ? spec.zeroBytes : spec.data.size()) : 0;
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        check(archive_write_header(a, entry.get()), a, spec.path.c_str());
        if (!spec.data.empty()) archive_write_data(a, spec.data.data(), spec.data.size());
        const common::Bytes zeros(std::min<std::uint64_t>(spec.zeroBytes, 1 << 20), 0);
        for (std::uint64_t left = spec.zeroBytes; left > 0;) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            archive_write_data(a, zeros.data(), step);
            left -= step;
        }
    }
    check(archive_write_close(a), a, "close");
    for (const auto& [path, mode] : patches) patchMode(out, path, mode);
    return out;
}

std::vector<ZipEntrySpec> entriesOfFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> items;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) items.push_back(item.path());
    std::sort(items.begin(), items.end());
    std::vector<ZipEntrySpec> entries;
    for (const auto& item : items) {
        const std::string relative = std::filesystem::relative(item, folder).string();
        if (std::filesystem::is_symlink(item)) {
            entries.push_back(ZipEntrySpec::link(relative, std::filesystem::read_symlink(item).string()));
        } else if (std::filesystem::is_directory(item)) {
            entries.push_back(ZipEntrySpec::folder(relative + "/"));
        } else {
            std::ifstream in(item, std::ios::binary);
            common::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto permissions = static_cast<mode_t>(std::filesystem::status(item).permissions()) & 0777;
            entries.push_back(ZipEntrySpec::file(relative, std::move(data)).withMode(S_IFREG | permissions));
        }
    }
    return entries;
}

std::vector<ZipEntrySpec> sampleApp(const std::string& name, std::size_t files, std::size_t fileSize) {
    std::vector<ZipEntrySpec> entries;
    const std::string bundle = "Payload/" + name + ".app/";
    std::uint32_t state = 0x9e3779b9u;
    for (std::size_t i = 0; i < files; ++i) {
        ZipEntrySpec file = ZipEntrySpec::file(bundle + "Resources/file" + std::to_string(i) + ".bin", {});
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
