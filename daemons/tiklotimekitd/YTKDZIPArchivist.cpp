#include "daemons/tiklotimekitd/YTKDZIPArchivist.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

namespace stdfs = std::filesystem;
using platform::clockface::logFor;
using platform::clockface::LogDomain;

const common::Log& zipLog() { return logFor(LogDomain::Daemon); }

struct ArchiveDeleter {
    void operator()(archive* a) const {
        if (a) archive_free(a);
    }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

la_ssize_t appendToBytes(archive*, void* client, const void* buffer, size_t length) {
    auto* out = static_cast<common::Bytes*>(client);
    out->insert(out->end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + length);
    return static_cast<la_ssize_t>(length);
}

// Adds the file or folder at host path `host` under `name`; a link is followed, its target
// being a device path (the form the daemon writes) or one relative to the link.
bool addPath(archive* zip, const stdfs::path& host, const std::string& name, int depth) {
    if (depth > 32) return false;
    std::error_code ec;
    auto status = stdfs::symlink_status(host, ec);
    if (ec) return false;
    if (stdfs::is_symlink(status)) {
        stdfs::path target = stdfs::read_symlink(host, ec);
        if (ec) return false;
        stdfs::path resolved = target.is_absolute() ? common::fs::hostPath(target.string()) : host.parent_path() / target;
        return addPath(zip, resolved, name, depth + 1);
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    bool ok = true;
    if (stdfs::is_directory(status)) {
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        ok = archive_write_header(zip, entry) == ARCHIVE_OK;
        archive_entry_free(entry);
        for (const auto& child : stdfs::directory_iterator(host, ec))
            ok = addPath(zip, child.path(), name + "/" + child.path().filename().string(), depth + 1) && ok;
        return ok && !ec;
    }
    if (!stdfs::is_regular_file(status)) {
        archive_entry_free(entry);
        return false;
    }
    auto bytes = common::fs::readFile(host);
    if (!bytes) {
        archive_entry_free(entry);
        return false;
    }
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes->size()));
    ok = archive_write_header(zip, entry) == ARCHIVE_OK;
    if (ok && !bytes->empty()) ok = archive_write_data(zip, bytes->data(), bytes->size()) == static_cast<la_ssize_t>(bytes->size());
    archive_entry_free(entry);
    return ok;
}

// A name from the archive, as a path beneath the target; none for what may not be unpacked.
std::optional<std::string> safeName(const char* raw) {
    if (!raw || !*raw) return std::nullopt;
    std::string name(raw);
    if (name.front() == '/') return std::nullopt;
    std::string out;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        std::string part = name.substr(i, j - i);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        i = j + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool unpack(const common::Bytes& stream, const std::string& devicePath) {
    auto target = common::fs::Directory::open(common::fs::hostPath(devicePath));
    if (!target) {
        zipLog().error("QRK could not extract archive for path %{public}s: %@", devicePath, target.error());
        return false;
    }
    ArchivePtr reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), stream.data(), stream.size()) != ARCHIVE_OK) {
        zipLog().error("QRK could not extract archive %{public}s", archive_error_string(reader.get()));
        return false;
    }
    const YTKDZIPArchivist::Limits limits = YTKDZIPArchivist::limits();
    std::size_t entries = 0;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) return true;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            zipLog().error("QRK could not extract archive %{public}s", archive_error_string(reader.get()));
            return false;
        }
        if (++entries > limits.entries) {
            zipLog().error("QRK could not extract archive: more than %zu entries", limits.entries);
            return false;
        }
        auto name = safeName(archive_entry_pathname(entry));
        const char* shown = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "(null)";
        if (!name) {
            zipLog().error("QRK file error for path %{public}s, %{public}s", shown, "the name leaves the folder");
            return false;
        }
        mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK || archive_entry_symlink(entry)) {
            zipLog().error("QRK file error: symlinks are unsupported");
            return false;
        }
        if (archive_entry_hardlink(entry) || (type != AE_IFDIR && type != AE_IFREG)) {
            zipLog().error("QRK file error for path %{public}s, %{public}s", shown, "only folders and files may be unpacked");
            return false;
        }
        if (type == AE_IFDIR) {
            if (!target->makeDirectories(*name)) return false;
            continue;
        }
        auto slash = name->rfind('/');
        if (slash != std::string::npos && !target->makeDirectories(name->substr(0, slash))) return false;
        common::Bytes contents;
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            total += size;
            if (total > limits.bytes) {
                zipLog().error("QRK could not extract archive: more than %llu bytes", static_cast<unsigned long long>(limits.bytes));
                return false;
            }
            if (static_cast<std::uint64_t>(offset) > contents.size()) contents.resize(static_cast<std::size_t>(offset));
            contents.insert(contents.end(), static_cast<const std::uint8_t*>(block), static_cast<const std::uint8_t*>(block) + size);
        }
        if (r != ARCHIVE_EOF) {
            zipLog().error("QRK could not extract archive for path %{public}s: %{public}s", shown, archive_error_string(reader.get()));
            return false;
        }
        if (target->exists(*name)) {
            zipLog().log("QRK file conflict error for path %{public}s", shown);
            return false;
        }
        if (auto written = target->writeFileAtomically(*name, contents, 0644); !written) {
            zipLog().error("QRK could not extract archive for path %{public}s: %@", shown, written.error());
            return false;
        }
    }
}

}  // namespace

YTKDZIPArchivist::YTKDZIPArchivist() : unzipQueue_(platform::Queue::serial("com.tamsor.ytkd.zip-archivist")) {}

YTKDZIPArchivist::Limits YTKDZIPArchivist::limits() {
    Limits limits{10000, std::uint64_t(256) << 20};
    if (auto domain = common::prefs::Preferences::forDomain(platform::clockface::kDaemonPreferencesDomain)) {
        if (auto entries = domain->copyValue("ArchiveMaximumEntries"); entries && entries->asUInt64())
            limits.entries = static_cast<std::size_t>(*entries->asUInt64());
        if (auto bytes = domain->copyValue("ArchiveMaximumBytes"); bytes && bytes->asUInt64()) limits.bytes = *bytes->asUInt64();
    }
    return limits;
}

std::optional<common::Bytes> YTKDZIPArchivist::zippedDataForPath(const std::string& devicePath) const {
    ArchivePtr zip(archive_write_new());
    if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK) {
        zipLog().error("Couldn't create QRKCopier for zipping");
        return std::nullopt;
    }
    common::Bytes data;
    if (archive_write_open(zip.get(), &data, nullptr, appendToBytes, nullptr) != ARCHIVE_OK) {
        zipLog().error("Couldn't create QRKCopier for zipping");
        return std::nullopt;
    }
    stdfs::path host = common::fs::hostPath(devicePath);
    bool ok = true;
    std::error_code ec;
    if (stdfs::is_directory(host, ec)) {
        for (const auto& child : stdfs::directory_iterator(host, ec)) ok = addPath(zip.get(), child.path(), child.path().filename().string(), 0) && ok;
    } else {
        ok = addPath(zip.get(), host, host.filename().string(), 0);
    }
    if (archive_write_close(zip.get()) != ARCHIVE_OK) ok = false;
    if (!ok || ec) zipLog().error("Error copying/zipping: %d", ec ? ec.value() : -1);
    return data;
}

void YTKDZIPArchivist::unzipStream(common::Bytes stream, std::string devicePath, common::OnceCallback<void(bool)> completion) const {
    unzipQueue_.async([stream = std::move(stream), devicePath = std::move(devicePath), completion = std::move(completion)]() mutable {
        bool ok = unpack(stream, devicePath);
        std::move(completion)(ok);
    });
}

}  // namespace tiklotimekitd
