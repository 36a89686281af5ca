// The clock-face daemon's sync files and face archives against their plain baselines.
//
// Message list: 500 messages of different faces enqueued one by one (each prunes, writes its
// payload file and rewrites the whole XML list), against writing the 500 payload files alone.
// Face archive: packing a face with a 5 MiB resource folder and unpacking it, against bare
// libarchive zipping the same folder to memory and extracting it to disk.

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklotimekitd/YTKDFaceArchive.h"
#include "daemons/tiklotimekitd/YTKDMessageList.h"
#include "daemons/tiklotimekitd/YTKDSyncPayloads.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/FaceStyles.h"

namespace {

using namespace tiklotimekitd;
namespace stdfs = std::filesystem;

constexpr int kMessages = 500;
constexpr const char* kResources = "/private/var/mobile/tmp/bench-resources";

// What the four benchmarks share: a temporary device root, the face styles, the 200-byte message
// payload and the resource folder. The root is a member, so it is in place before the constructor
// body writes its first file.
struct Fixture {
    common::testing::TempDeviceRoot root;
    common::Bytes payload = common::Bytes(200, 'x');

    Fixture() {
        auto styles = common::fs::hostPath(platform::clockface::kFaceStylesPath);
        stdfs::create_directories(styles.parent_path());
        stdfs::copy_file(std::string(WRIST_SOURCE_DIR) + "/platform/clockface/FaceStyles.plist", styles);
        // Reloaded after the copy, so that the styles come from the file just placed in the
        // temporary root.
        platform::clockface::FaceStyles::reloadForTesting();
        platform::clockface::setDeviceFactsForTesting({.device = {"Tiklo1,1"}, .buildVersion = "20A100"});
        // 5 MiB in 20 files of incompressible bytes.
        std::mt19937 random(7);
        // 20 files of 256 KiB make 5,242,880 bytes. The fixed seed gives the same bytes in each
        // run, and the cast keeps the low 8 bits of each random number.
        for (int i = 0; i < 20; ++i) {
            common::Bytes bytes(256 * 1024);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            auto path = common::fs::hostPath(std::string(kResources) + "/photo" + std::to_string(i) + ".jpg");
            stdfs::create_directories(path.parent_path());
            (void)common::fs::writeFileAtomically(path, bytes, 0644);
        }
    }
};

// Built by whichever benchmark asks first and not deleted, so the root and its files outlast all
// of them.
Fixture& fixture() {
    static Fixture* const instance = new Fixture();
    return *instance;
}

void BM_MessageListEnqueue500(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Emptying the sync directory is part of the timed pass, here and in the baseline. It
        // comes before the list is opened, so each pass starts with no messages and the list grows
        // from 0 to 500.
        stdfs::remove_all(common::fs::hostPath(YTKDSyncDirectory()));
        YTKDMessageList list(YTKDSyncDeviceDirectory(std::nullopt) + "/outgoing-messages.plist");
        for (int i = 0; i < kMessages; ++i) {
            // A new random UUID stands for a different face each time, so no message replaces an
            // earlier one for the same face.
            YTKDSyncMessage message = YTKDSyncMessage::messageOfType(1, common::Uuid::random());
            message.payloadData = f.payload;
            list.enqueueMessage(message);
        }
        benchmark::DoNotOptimize(list.count());
    }
}

// The same count, payload bytes and atomic writes as above, without a list. What the other
// benchmark takes beyond this is the price of keeping the list.
void BM_PayloadFilesAlone500(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        stdfs::remove_all(common::fs::hostPath(YTKDSyncDirectory()));
        const std::string folder = YTKDSyncPayloadDirectory();
        for (int i = 0; i < kMessages; ++i)
            (void)common::fs::writeFileAtomically(common::fs::hostPath(folder + "/" + common::Uuid::random().string() + ".data"), f.payload, 0600);
    }
}

void BM_FaceArchiveZipAndUnzip5MiB(benchmark::State& state) {
    fixture();
    auto face = platform::clockface::Face::defaultFaceOfStyle(22, platform::clockface::currentDevice());
    // Given as a device path, while the libarchive benchmark below has to turn the same path into
    // a host path for std::filesystem.
    face->setResourceDirectory(kResources);
    for (auto _ : state) {
        auto data = YTKDArchiveDataForFace(*face);
        std::optional<std::string> folder;
        auto back = YTKDFaceFromArchiveData(data, &folder);
        benchmark::DoNotOptimize(back.has_value());
        // Unpacking reports its temporary folder through this optional. Removing it in each pass
        // keeps 5 MiB copies from piling up; when none was reported there is nothing to remove.
        if (folder) removeTemporaryPaths({*folder});
    }
}

// Write callback for libarchive: client data is the Bytes to grow. Returning the full length tells
// the library that the whole block was taken.
la_ssize_t append(archive*, void* out, const void* buffer, size_t length) {
    auto* bytes = static_cast<common::Bytes*>(out);
    bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + length);
    return static_cast<la_ssize_t>(length);
}

void BM_BareLibarchiveZipAndUnzip5MiB(benchmark::State& state) {
    fixture();
    const stdfs::path source = common::fs::hostPath(kResources);
    const stdfs::path target = common::fs::hostPath("/private/var/mobile/tmp/bench-unpacked");
    for (auto _ : state) {
        // Declared ahead of the writer because the callback appends to it until the writer is
        // freed.
        common::Bytes zipped;
        archive* out = archive_write_new();
        archive_write_set_format_zip(out);
        archive_write_open(out, &zipped, nullptr, append, nullptr);
        for (const auto& file : stdfs::directory_iterator(source)) {
            auto bytes = common::fs::readFile(file.path());
            archive_entry* entry = archive_entry_new();
            // The prefix puts the files in a subfolder: photo0.jpg is stored as
            // Resources/photo0.jpg and lands under that folder in the target.
            archive_entry_set_pathname(entry, ("Resources/" + file.path().filename().string()).c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size has to be known before the header is written, as libarchive accepts no more
            // data for an entry than its header declares.
            archive_entry_set_size(entry, static_cast<la_int64_t>(bytes->size()));
            archive_write_header(out, entry);
            archive_write_data(out, bytes->data(), bytes->size());
            archive_entry_free(entry);
        }
        // Freeing also closes the archive, which writes the zip's central directory through
        // append. Only after this is the buffer complete and ready to be read.
        archive_write_free(out);

        stdfs::remove_all(target);
        stdfs::create_directories(target);
        archive* in = archive_read_new();
        archive_read_support_format_zip(in);
        // Reads straight from the buffer without copying it, so zipped must stay unchanged until
        // the reader is freed.
        archive_read_open_memory(in, zipped.data(), zipped.size());
        archive* disk = archive_write_disk_new();
        // These options refuse names containing ".." and extraction through symbolic links.
        // ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS would refuse the absolute names set below.
        archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
        archive_entry* entry;
        while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
            // The stored name is relative; joining it to the target makes the file land there and
            // not in the working directory. The entry belongs to the reader and is not freed here.
            archive_entry_set_pathname(entry, (target / archive_entry_pathname(entry)).c_str());
            archive_write_header(disk, entry);
            const void* block;
            size_t size;
            la_int64_t offset;
            while (archive_read_data_block(in, &block, &size, &offset) == ARCHIVE_OK) archive_write_data_block(disk, block, size, offset);
        }
        // Closes the last extracted file, so the pass includes finishing the output.
        archive_write_free(disk);
        archive_read_free(in);
        benchmark::DoNotOptimize(zipped.size());
    }
}

BENCHMARK(BM_MessageListEnqueue500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadFilesAlone500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceArchiveZipAndUnzip5MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibarchiveZipAndUnzip5MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
