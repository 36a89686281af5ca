// The clock-face daemon's stores against plain reads of what they read.
//
// Collection store of 200 faces: opening it from disk, its first full load to an observer and
// its validation hash, against reading the same files' bytes. Complication store of 200 clients
// with 4 families each: a delta playback of every template to an observer joining from 0,
// against a full load of the same store. Each iteration opens the store afresh, so both sides
// read from disk. Run with --benchmark_enable_random_interleaving on a shared machine.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "daemons/tiklotimekitd/YTKDComplicationStore.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/FaceStyles.h"

namespace {

using namespace tiklotimekitd;
namespace clockface = platform::clockface;

constexpr int kFaces = 200;
constexpr int kClients = 200;
// Four families for 200 clients make 800 templates. BM_ComplicationDeltaPlayback waits for
// kClients * 4 calls, so that 4 has to follow the length of this array.
const std::int64_t kFamilies[] = {0, 1, 4, 10};

// A countdown between the stores' callbacks and the benchmark thread. expect() has to come before
// the work is started, as it overwrites the count and would lose a done() that came earlier.
struct Signal {
    std::mutex mutex;
    std::condition_variable ready;
    int remaining = 0;
    void expect(int n) {
        std::lock_guard lock(mutex);
        remaining = n;
    }
    void done() {
        std::lock_guard lock(mutex);
        // Notified with the lock held, so the waiter cannot leave wait() and destroy this object
        // before notify_all has returned.
        if (--remaining == 0) ready.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so callbacks that all ran before wait() do not
        // leave it stuck. Below zero also counts as finished.
        ready.wait(lock, [&] { return remaining <= 0; });
    }
};

// Signals once for a full load and ignores single changes. Callbacks that hand over an
// acknowledgement still call it, so the store is not left waiting for one. The Signal is held by
// reference and must outlive the observer.
class LoadCounter final : public YTKDCollectionStoreObserver {
public:
    explicit LoadCounter(Signal& signal) : signal_(signal) {}
    void collectionStoreLoadOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, std::optional<common::Uuid>, FacesByUUID faces,
                                         SeqId, Acknowledge ack) override {
        benchmark::DoNotOptimize(faces.size());
        // Acknowledged before signalling, because the signal may let the benchmark thread end the
        // iteration.
        std::move(ack)();
        signal_.done();
    }
    void collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore&, std::optional<common::Uuid>, SeqId) override {}
    void collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, SeqId) override {}
    void collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore&, common::Uuid, clockface::FaceConfiguration, SeqId) override {}
    void collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore&, common::Uuid, std::optional<std::string>, SeqId,
                                                                  Acknowledge ack) override {
        std::move(ack)();
    }
    void collectionStoreDidAddFace(YTKDCollectionStore&, std::optional<clockface::Face>, common::Uuid, SeqId) override {}
    void collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore&, std::int32_t, common::Uuid, SeqId, Acknowledge ack) override { std::move(ack)(); }
    void collectionStoreDidUpgradeFace(YTKDCollectionStore&, clockface::Face, common::Uuid, SeqId) override {}

private:
    Signal& signal_;
};

// Counts both ways a store can deliver: one signal for a full collection, however many clients it
// holds, and one for each single template. Full load therefore waits for 1 and delta playback for
// 800.
class TemplateCounter final : public YTKDComplicationStoreObserver {
public:
    explicit TemplateCounter(Signal& signal) : signal_(signal) {}
    void complicationStoreLoadFullCollectionWithLocalizableSampleTemplates(YTKDComplicationStore&, SampleDataByClient all, SeqId) override {
        benchmark::DoNotOptimize(all.size());
        signal_.done();
    }
    void complicationStoreDidUpdateLocalizableSampleTemplate(YTKDComplicationStore&, clockface::ComplicationTemplate, std::string,
                                                             std::int64_t, SeqId) override {
        signal_.done();
    }
    void complicationStoreDidRemoveComplicationForClientIdentifier(YTKDComplicationStore&, std::string, SeqId) override {}

private:
    Signal& signal_;
};

// One device root for the run, with the framework's styles and both stores filled.
struct Fixture {
    common::testing::TempDeviceRoot root;
    std::vector<std::filesystem::path> storeFiles;

    Fixture() {
        auto styles = common::fs::hostPath(clockface::kFaceStylesPath);
        std::filesystem::create_directories(styles.parent_path());
        std::filesystem::copy_file(std::string(WRIST_SOURCE_DIR) + "/platform/clockface/FaceStyles.plist", styles);
        // The styles are reloaded after the copy and before the first face is made, as the default
        // faces are built by style.
        clockface::FaceStyles::reloadForTesting();
        clockface::setDeviceFactsForTesting({.device = {"Tiklo1,1"}, .buildVersion = "20A100"});
        // Faces take these seven styles in turn. 200 is 28 rounds of 7 and 4 more, so styles 0 to
        // 3 get 29 faces each and 4, 14 and 22 get 28. The modulus in the loop has to match the
        // length of this array.
        const std::int32_t styleCycle[] = {0, 1, 2, 3, 4, 14, 22};
        {
            // The block lets go of this store before the benchmarks open the same collection again
            // from disk.
            auto store = YTKDCollectionStore::initWithCollectionIdentifier("LibraryFaces", std::nullopt);
            for (int i = 0; i < kFaces; ++i)
                store->addFace(*clockface::Face::defaultFaceOfStyle(styleCycle[i % 7], clockface::currentDevice()), common::Uuid::random());
            // front() needs at least one face, which the loop above has added.
            store->setSelectedUUID(store->orderedUUIDs().front());
            store->markInitialSetupComplete();
            // Has to happen before the files are listed at the end of the constructor, so that the
            // baseline reads what the store has written.
            store->synchronize();
        }
        {
            auto store = YTKDComplicationStore::initWithCollectionIdentifier("faces", std::nullopt);
            // A client's four families share one text and differ in the family number, giving 800
            // separate updates for the playback to repeat.
            for (int c = 0; c < kClients; ++c)
                for (std::int64_t family : kFamilies)
                    store->updateLocalizableSampleDataTemplate(
                        clockface::ComplicationTemplate(common::Dictionary{{"text", "client " + std::to_string(c)}}),
                        "com.example.client" + std::to_string(c), family);
            store->synchronize();
        }
        // This is where the collection opened without a device lies. Every regular file under it
        // is listed once here, so walking the folder is not part of the baseline's time.
        auto folder = common::fs::hostPath(std::string(clockface::kHomeDirectory) + "/CollectionStores/GlobalStores/LibraryFaces");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) storeFiles.push_back(entry.path());
    }
};

// Shared by the four benchmarks and not deleted, so the stores stay on disk until the run ends.
Fixture& fixture() {
    static Fixture* const instance = new Fixture();
    return *instance;
}

void BM_CollectionStoreOpenLoadAndHash(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        auto store = YTKDCollectionStore::initWithCollectionIdentifier("LibraryFaces", std::nullopt);
        Signal signal;
        // One signal comes from the observer's full load and one from the hash callback; the order
        // they arrive in does not matter.
        signal.expect(2);
        auto observer = std::make_shared<LoadCounter>(signal);
        // An observer without a sequence number is given the whole collection, the one callback in
        // LoadCounter that signals.
        store->addObserverWithSeqId(observer, std::nullopt);
        store->flushAndComputeValidationHashWithObserverCallback([&](std::string hash) {
            benchmark::DoNotOptimize(hash.size());
            signal.done();
        });
        // Waiting inside the iteration puts both results in the measured time, and keeps the
        // Signal alive while the callbacks still use it.
        signal.wait();
    }
}

void BM_PlainReadOfTheSameFiles(benchmark::State& state) {
    const auto& files = fixture().storeFiles;
    for (auto _ : state) {
        std::size_t bytes = 0;
        // The sizes are summed and handed to DoNotOptimize so that the reads have a used result.
        // Each listed file must still be readable, as the result is dereferenced unchecked.
        for (const auto& file : files) bytes += common::fs::readFile(file)->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["files"] = static_cast<double>(files.size());
}

void BM_ComplicationDeltaPlayback(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        auto store = YTKDComplicationStore::initWithCollectionIdentifier("faces", std::nullopt);
        Signal signal;
        signal.expect(kClients * 4);
        auto observer = std::make_shared<TemplateCounter>(signal);
        // Joining from 0 asks for everything since the start, one call per template. A single full
        // load in reply would bring the count down by 1 and leave the wait 799 short.
        store->addObserverWithSeqId(observer, 0);
        signal.wait();
    }
}

void BM_ComplicationFullLoad(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        auto store = YTKDComplicationStore::initWithCollectionIdentifier("faces", std::nullopt);
        Signal signal;
        signal.expect(1);
        auto observer = std::make_shared<TemplateCounter>(signal);
        // The same store as in the delta playback, but with no sequence number, so it arrives as
        // one call. The two times thus differ by the way of delivery and not by the content.
        store->addObserverWithSeqId(observer, std::nullopt);
        signal.wait();
    }
}

BENCHMARK(BM_CollectionStoreOpenLoadAndHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadOfTheSameFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplicationDeltaPlayback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplicationFullLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
