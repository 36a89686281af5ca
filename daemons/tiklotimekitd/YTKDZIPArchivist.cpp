/*
 * Zips files and folders into memory with libarchive and unpacks zip bytes into a folder with the
 * platform's extractor. Zipping is synchronous and walks the tree recursively, following links.
 * Unzipping is asynchronous: the bytes are supplied, the stream is finished, and the outcome of
 * whichever step came last goes through one shared handler to the archivist's serial queue, where
 * the caller's completion runs. Links are followed on the way in but refused on the way out, so an
 * archive made here holds plain files and folders.
 */
#include "daemons/tiklotimekitd/YTKDZIPArchivist.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"
#include "platform/zipextract/Extractor.h"

namespace tiklotimekitd {

namespace {

namespace stdfs = std::filesystem;
using platform::clockface::logFor;
using platform::clockface::LogDomain;

const common::Log& zipLog() { return logFor(LogDomain::Daemon); }

// Lets each early return release the writer without a call of its own.
struct ArchiveDeleter {
    void operator()(archive* a) const {
        if (a) archive_free(a);
    }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The write callback of libarchive: `client` is the byte buffer given at open. Returning the full
// length tells the library that everything was taken.
la_ssize_t appendToBytes(archive*, void* client, const void* buffer, size_t length) {
    auto* out = static_cast<common::Bytes*>(client);
    out->insert(out->end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + length);
    return static_cast<la_ssize_t>(length);
}

// Adds the file or folder at host path `host` under `name`; a link is followed, its target
// being a device path (the form the daemon writes) or one relative to the link.
bool addPath(archive* zip, const stdfs::path& host, const std::string& name, int depth) {
    // Each folder level and each link followed adds one to the depth, so a link that leads back to
    // itself ends in a failure at depth 33 instead of recursing forever.
    if (depth > 32) return false;
    std::error_code ec;
    // Looks at the link itself and not at its target; a plain status call would follow it, and the
    // branch below would never be taken.
    auto status = stdfs::symlink_status(host, ec);
    if (ec) return false;
    if (stdfs::is_symlink(status)) {
        stdfs::path target = stdfs::read_symlink(host, ec);
        if (ec) return false;
        // An absolute target has to be mapped to the host, while a relative one starts from the
        // folder that holds the link. The entry keeps the name of the link, not that of the
        // target.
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
        // The recursive call stands before `&& ok`, so one child that fails does not keep its
        // siblings from being added.
        for (const auto& child : stdfs::directory_iterator(host, ec))
            ok = addPath(zip, child.path(), name + "/" + child.path().filename().string(), depth + 1) && ok;
        return ok && !ec;
    }
    // Sockets, devices and missing paths end here as failures.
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
    // The size has to be set before the header is written, since libarchive limits the entry's
    // data to it. This is why the file is read whole first.
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes->size()));
    ok = archive_write_header(zip, entry) == ARCHIVE_OK;
    // An empty file is complete with its header. For others a short write counts as a failure.
    if (ok && !bytes->empty()) ok = archive_write_data(zip, bytes->data(), bytes->size()) == static_cast<la_ssize_t>(bytes->size());
    archive_entry_free(entry);
    return ok;
}

}  // namespace

// The queue is serial, so completions run one after another. A caller that blocks on it while
// waiting for its own completion would wait forever.
YTKDZIPArchivist::YTKDZIPArchivist() : unzipQueue_(platform::Queue::serial("com.tamsor.ytkd.zip-archivist")) {}

// Caps on what an archive may unpack to: 10000 entries and 256 shifted left by 20, which is
// 268435456 bytes. A preference replaces its default only if it reads as an unsigned integer. They
// are read for each unzip, so a change applies from the next one.
YTKDZIPArchivist::Limits YTKDZIPArchivist::limits() {
    Limits limits{10000, std::uint64_t(256) << 20};
    if (auto domain = common::prefs::Preferences::forDomain(platform::clockface::kDaemonPreferencesDomain)) {
        if (auto entries = domain->copyValue("ArchiveMaximumEntries"); entries && entries->asUInt64())
            limits.entries = static_cast<std::size_t>(*entries->asUInt64());
        if (auto bytes = domain->copyValue("ArchiveMaximumBytes"); bytes && bytes->asUInt64()) limits.bytes = *bytes->asUInt64();
    }
    return limits;
}

// Gives none only if the writer cannot be set up. An entry that fails is logged, and the bytes
// written are still returned.
std::optional<common::Bytes> YTKDZIPArchivist::zippedDataForPath(const std::string& devicePath) const {
    ArchivePtr zip(archive_write_new());
    if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK) {
        zipLog().error("Couldn't create QRKCopier for zipping");
        return std::nullopt;
    }
    common::Bytes data;
    // No padding after the end record: a zip stream ends there.
    archive_write_set_bytes_in_last_block(zip.get(), 1);
    if (archive_write_open(zip.get(), &data, nullptr, appendToBytes, nullptr) != ARCHIVE_OK) {
        zipLog().error("Couldn't create QRKCopier for zipping");
        return std::nullopt;
    }
    stdfs::path host = common::fs::hostPath(devicePath);
    bool ok = true;
    std::error_code ec;
    // A folder adds its children at the top level without an entry for itself: zipping \"res\"
    // with a/photo.jpg inside gives \"a\" and \"a/photo.jpg\". A single file goes in under its own
    // name.
    if (stdfs::is_directory(host, ec)) {
        for (const auto& child : stdfs::directory_iterator(host, ec)) ok = addPath(zip.get(), child.path(), child.path().filename().string(), 0) && ok;
    } else {
        ok = addPath(zip.get(), host, host.filename().string(), 0);
    }
    // Closing writes the zip's directory into the buffer, so it has to come before the bytes are
    // returned.
    if (archive_write_close(zip.get()) != ARCHIVE_OK) ok = false;
    // Stands in as -1 when an entry failed without a system error code at this level.
    if (!ok || ec) zipLog().error("Error copying/zipping: %d", ec ? ec.value() : -1);
    return data;
}

void YTKDZIPArchivist::unzipStream(common::Bytes stream, std::string devicePath, common::OnceCallback<void(bool)> completion) const {
    namespace zip = platform::zipextract;
    const Limits caps = limits();
    // The handler is copied into several callbacks while the completion can run only once, so the
    // copies share it through a pointer. Each path below calls the handler one time.
    auto done = [queue = unzipQueue_, completion = std::make_shared<common::OnceCallback<void(bool)>>(std::move(completion))](
                    common::Result<void> result, std::shared_ptr<zip::Extractor> extractor) {
        if (!result) {
            // The refusal of a link is told apart only by the wording of the error, and only for
            // an extra log line; the result is the same.
            const bool link = result.error().description().find("symbolic link") != std::string::npos;
            if (link) zipLog().error("QRK file error: symlinks are unsupported");
            zipLog().error("QRK could not extract archive %{public}s", result.error().localizedDescription());
        }
        // The extractor goes on the archivist's queue, never on its own worker.
        queue.async([completion, ok = result.has_value(), extractor = std::move(extractor)]() mutable {
            // Lets go of the extractor before the caller hears the result.
            extractor.reset();
            std::move(*completion)(ok);
        });
    };
    auto created = zip::Extractor::create(devicePath, {{std::string(zip::kOptionsDenySymlinks), true},
                                                       {std::string(zip::kOptionsEntryCountLimit), common::Value::uint64(caps.entries)},
                                                       {std::string(zip::kOptionsExtractedSizeLimit), common::Value::uint64(caps.bytes)}});
    // A failed creation takes the same handler with no extractor, so the completion still comes on
    // the queue and not inside this call.
    if (!created) return done(common::fail(created.error()), nullptr);
    std::shared_ptr<zip::Extractor> extractor = std::move(*created);
    // The callback holds the extractor, which keeps it alive after this function has returned.
    extractor->supplyBytes(std::move(stream), [extractor, done](common::Result<bool> complete) mutable {
        if (!complete) return done(common::fail(complete.error()), std::move(extractor));
        // The bytes were accepted but the archive did not reach its end with them. No more will
        // come, so this counts as malformed.
        if (!*complete) return done(common::fail(common::PlatformError::Malformed, "the archive ends early"), std::move(extractor));
        // The call goes through a raw pointer because ownership moves into the callback passed to
        // that same call.
        auto* raw = extractor.get();
        raw->finishStream([extractor = std::move(extractor), done](common::Result<void> finished) mutable {
            done(std::move(finished), std::move(extractor));
        });
    });
}

}  // namespace tiklotimekitd
