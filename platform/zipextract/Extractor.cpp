/*
 * Extracts a zip archive while its bytes are still arriving. supplyBytes queues them under a
 * mutex, and one worker thread runs libarchive, whose read callback takes the next supply, hashes
 * it and hands it on. Entries are created through EntryWriter; what follows the last entry goes to
 * a ZipTail up to the end record. A supply is answered false when more may follow and true when
 * the archive is complete. After success or failure the thread stays to answer further supplies,
 * until finishStream is answered or the destructor stops it.
 */
#include "platform/zipextract/Extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <vector>
#include <mutex>
#include <optional>
#include <thread>

#include "common/fs/DeviceRoot.h"
#include "platform/security/Digest.h"
#include "platform/zipextract/EntryWriter.h"
#include "platform/zipextract/ZipTail.h"

namespace platform::zipextract {

namespace {

// Supplied bytes not yet taken in beyond this are refused: callers feed as extraction goes.
constexpr std::size_t kMaxQueuedBytes = 32u << 20;
// A supply that cannot end the archive is answered as soon as it is queued while no more than
// this waits, so the caller brings the next bytes while these are extracted.
constexpr std::size_t kAnsweredAheadBytes = 2u << 20;
// The end of central directory record (with its longest comment) and its signature: a supply
// can end the archive only if the signature lies within this many bytes of its end.
constexpr std::size_t kLongestEndRecord = 22 + 65535;
constexpr std::array<std::uint8_t, 4> kEndRecordSignature{'P', 'K', 5, 6};

common::Unexpected failure(ExtractorError code, std::string description) {
    return common::fail(extractorError(code, std::move(description)));
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: if 4 of 10
// bytes at offset 100 are written, the next call writes 6 at 104.
common::Result<void> writeAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
    auto bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR) continue;
        // A result of zero sets no errno, so EIO fills in when there is none.
        if (n <= 0) return common::fail(common::Error::posix(errno ? errno : EIO, "Cannot write an entry"));
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return {};
}

}  // namespace

// Joins what callers and the worker thread share with what the thread alone uses. The first group
// is touched only under the mutex once the thread runs; the second needs no lock because no other
// thread reads or changes it.
struct Extractor::Worker {
    // One call of supplyBytes. The completion has been moved out if the call was answered ahead. A
    // refused supply has lost its bytes but keeps its place in the queue, so its error comes in
    // order.
    struct Supply {
        common::Bytes bytes;
        common::Completion<bool> completion;
        bool refused = false;
    };
    // A chunk and the position of its first byte in the whole stream.
    struct Held {
        std::uint64_t offset;
        common::Bytes bytes;
    };

    Worker(ExtractorOptions o, common::UniqueFd directory, std::optional<security::IncrementalDigest> d)
        : options(std::move(o)), writer(std::move(directory)), digest(std::move(d)) {}

    // Shared with the callers, under the mutex.
    std::mutex mutex;
    // Signalled for a new supply, a finish and a stop alike, so each waiter checks all three.
    std::condition_variable changed;
    std::deque<Supply> queue;
    // The sum of the sizes in `queue`; each push and pop must adjust it under the same lock.
    std::size_t queuedBytes = 0;
    std::optional<common::Completion<void>> finish;
    bool stopping = false;
    std::weak_ptr<ExtractorDelegate> delegate;
    // The stream's last bytes so far, where an end record would have to begin.
    std::vector<std::uint8_t> recentBytes;
    bool failed = false;  // extraction stopped: supplies are no longer answered ahead

    // Whether the stream up to and including `bytes` may hold the archive's end record.
    bool mayEndTheArchive(const common::Bytes& bytes);

    // The worker thread's own.
    const ExtractorOptions options;
    EntryWriter writer;
    std::optional<security::IncrementalDigest> digest;
    std::deque<Held> retained;  // chunks handed to libarchive whose bytes it may not have consumed
    // Bytes passed on so far, which is also the stream offset of the next chunk.
    std::uint64_t handedOut = 0;
    std::optional<common::Completion<bool>> current;  // the supply libarchive reads now
    std::optional<common::Error> readFailure;         // why the read callback stopped
    // hashedFill counts the bytes in the hash chunk now being filled, and hashedChunk is that
    // chunk's index in the list of digests. extracted and entries are totals over the whole
    // archive, held against the limits.
    std::uint64_t extracted = 0, entries = 0, hashedChunk = 0, hashedFill = 0;
    double reported = 0;
    std::thread thread;

    void run();
    common::Result<void> extract();
    common::Result<void> extractEntry(archive* a, archive_entry* entry);
    common::Result<void> readToEnd(archive* a, std::uint64_t position);
    // Answers the current supply and waits for the next bytes: none at the end of the stream
    // (finishStream came first), an error when stopping or the bytes are refused.
    common::Result<std::optional<std::span<const std::uint8_t>>> nextChunk();
    common::Result<void> verify(std::span<const std::uint8_t> bytes);
    common::Result<void> verifyEnd();
    void prune(archive* a);
    void progress(double fraction);
    void answerCurrent(common::Result<bool> result);
    void serveAfterEnd(std::optional<common::Error> failure);

    static la_ssize_t read(archive* a, void* self, const void** buffer);
};

// Must see every supply in stream order, since it remembers the bytes before. A signature split
// between supplies is still found: if one ends in "PK" and the next begins with 5, 6, the second
// gives true. A chance match does no harm; that supply is merely answered later.
bool Extractor::Worker::mayEndTheArchive(const common::Bytes& bytes) {
    const std::size_t keep = kLongestEndRecord + kEndRecordSignature.size();
    const std::size_t fresh = std::min(bytes.size(), keep);
    recentBytes.insert(recentBytes.end(), bytes.end() - static_cast<std::ptrdiff_t>(fresh), bytes.end());
    // Trimming waits until twice the needed length has gathered, so small supplies do not shift
    // the buffer each time. With keep at 22 + 65535 + 4 = 65561 bytes, that is above 131122. The
    // search below still covers only the last `keep` bytes.
    if (recentBytes.size() > 2 * keep) recentBytes.erase(recentBytes.begin(), recentBytes.end() - static_cast<std::ptrdiff_t>(keep));
    const auto from = recentBytes.end() - static_cast<std::ptrdiff_t>(std::min(recentBytes.size(), keep));
    return std::search(from, recentBytes.end(), kEndRecordSignature.begin(), kEndRecordSignature.end()) != recentBytes.end();
}

// Does nothing when no supply is open, as on the first read. The completion is taken out of
// `current` before it runs, so a supply cannot be answered twice from here.
void Extractor::Worker::answerCurrent(common::Result<bool> result) {
    if (!current) return;
    auto completion = std::move(*current);
    current.reset();
    std::move(completion)(std::move(result));
}

common::Result<std::optional<std::span<const std::uint8_t>>> Extractor::Worker::nextChunk() {
    // Asking for more shows that the previous supply did not complete the archive. It has to be
    // answered before the wait, because its caller may hold back the next bytes until then.
    answerCurrent(false);
    for (;;) {
        Supply supply;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || !queue.empty() || finish; });
            // Tested before the queue, so that a stop does not first work through the waiting
            // supplies.
            if (stopping) return failure(ExtractorError::StreamState, "The extractor was stopped");
            // A finish counts only once the queue is empty, so bytes supplied before it are still
            // read. `finish` stays set for serveAfterEnd to answer.
            if (queue.empty()) return std::optional<std::span<const std::uint8_t>>();
            supply = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= supply.bytes.size();
        }
        // From here on a failure is reported through this supply, when run answers `current`.
        current = std::move(supply.completion);
        if (supply.refused) return failure(ExtractorError::StreamState, "Too many bytes supplied ahead of extraction");
        // An empty chunk must not go on to libarchive, which would take zero bytes for the end of
        // the stream.
        if (supply.bytes.empty()) {
            answerCurrent(false);
            continue;
        }
        TRY(verify(supply.bytes));
        // The returned span points into the bytes kept here. Adding to the back of a deque or
        // removing from its front does not move the other elements, so the span stays valid until
        // its chunk is dropped.
        retained.push_back({handedOut, std::move(supply.bytes)});
        handedOut += retained.back().bytes.size();
        return std::optional<std::span<const std::uint8_t>>(retained.back().bytes);
    }
}

// Cuts supplies at hash chunk borders, which need not match theirs. With chunks of 4 bytes, a
// supply of 6 completes chunk 0 and leaves hashedFill at 2 for chunk 1.
common::Result<void> Extractor::Worker::verify(std::span<const std::uint8_t> bytes) {
    if (!digest) return {};
    while (!bytes.empty()) {
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(options.hashedChunkSize - hashedFill, bytes.size()));
        digest->update(bytes.first(step));
        bytes = bytes.subspan(step);
        hashedFill += step;
        if (hashedFill == options.hashedChunkSize) TRY(verifyEnd());
    }
    return {};
}

// Compares the chunk hashed so far with its listed digest.
common::Result<void> Extractor::Worker::verifyEnd() {
    // A zero fill means the last chunk ended exactly at the border and is already compared, so the
    // call at the end of the stream adds no empty chunk.
    if (!digest || hashedFill == 0) return {};
    const common::Bytes actual = digest->finish();
    hashedFill = 0;
    const std::uint64_t index = hashedChunk++;
    // Must precede the comparison, which indexes the list.
    if (index >= options.hashes.size())
        return failure(ExtractorError::HashMismatch, "More data than hashed chunks (chunk " + std::to_string(index) + ")");
    if (actual != options.hashes[index])
        return failure(ExtractorError::HashMismatch, "Hash mismatch for chunk " + std::to_string(index));
    return {};
}

// libarchive's read callback: it returns the number of bytes, 0 at the end or -1 on an error.
// libarchive carries only a number and a text, so the full error is kept in readFailure, which
// extract and extractEntry prefer to libarchive's own message.
la_ssize_t Extractor::Worker::read(archive* a, void* self, const void** buffer) {
    auto* worker = static_cast<Worker*>(self);
    auto chunk = worker->nextChunk();
    if (!chunk) {
        worker->readFailure = chunk.error();
        archive_set_error(a, EIO, "%s", chunk.error().localizedDescription().c_str());
        return -1;
    }
    if (!*chunk) return 0;  // the stream ended early; libarchive reports the truncation
    *buffer = (*chunk)->data();
    return static_cast<la_ssize_t>((*chunk)->size());
}

// Frees chunks libarchive has passed. With chunks at 0, 100 and 200 of 100 bytes each and 200
// consumed, the first two go. Unconsumed bytes must stay, because readToEnd feeds them to the
// tail.
void Extractor::Worker::prune(archive* a) {
    const std::uint64_t consumed = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_filter_bytes(a, 0), 0));
    // The newest chunk stays: libarchive may still hold its buffer.
    while (retained.size() > 1 && retained.front().offset + retained.front().bytes.size() <= consumed)
        retained.pop_front();
}

void Extractor::Worker::progress(double fraction) {
    // More may be extracted than the options announced, so the quotient can exceed 1.
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Drops steps below a thousandth, except the final 1.0: after 0.500, 0.5004 is dropped and
    // 0.502 sent. The next test keeps the value from falling and 1.0 from being sent twice.
    if (fraction < reported + 0.001 && fraction < 1.0) return;
    if (fraction <= reported && reported > 0) return;
    reported = fraction;
    std::shared_ptr<ExtractorDelegate> strong;
    {
        std::lock_guard lock(mutex);
        // The strong reference keeps the delegate alive through the call, which is made after the
        // lock is released so that the delegate may call the extractor itself.
        strong = delegate.lock();
    }
    if (strong) strong->setExtractionProgress(fraction);
}

// Checks an entry in full before creating anything for it, then creates the folder or link, or
// copies the file's data block by block. An error ends the whole extraction; what was already
// written stays.
common::Result<void> Extractor::Worker::extractEntry(archive* a, archive_entry* entry) {
    if (++entries > options.entryCountLimit)
        return failure(ExtractorError::LimitExceeded, "The archive has more than " +
                                                          std::to_string(options.entryCountLimit) + " entries");
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    // An entry with no readable name becomes "", which sanitizedEntryPath refuses.
    TRY_ASSIGN(const std::string path, sanitizedEntryPath(name ? name : ""));
    if (archive_entry_hardlink(entry))
        return failure(ExtractorError::UnsafeEntry, "A hard link in the archive: " + path);
    const mode_t permissions = archive_entry_perm(entry);
    // EntryWriter would drop these bits silently; here the archive is refused instead.
    if (permissions & (S_ISUID | S_ISGID))
        return failure(ExtractorError::UnsafeEntry, "An entry with set-id bits: " + path);
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR: return writer.makeDirectory(path, permissions);
    case AE_IFLNK: {
        const char* target = archive_entry_symlink_utf8(entry);
        if (!target) target = archive_entry_symlink(entry);
        const std::string text = target ? target : "";
        if (options.denySymlinks) return failure(ExtractorError::UnsafeEntry, "A symbolic link in the archive: " + path);
        if (path.empty() || text.empty()) return failure(ExtractorError::UnsafeEntry, "A link without a target: " + path);
        if (options.denyInvalidSymlinks && !linkStaysInside(path, text))
            return failure(ExtractorError::UnsafeEntry, "A link leading out of the directory: " + path + " -> " + text);
        return writer.createSymlink(path, text);
    }
    case AE_IFREG: break;
    default: return failure(ExtractorError::UnsafeEntry, "A special file in the archive: " + path);
    }
    // A name such as "./" is reduced to "", the directory itself, which is fine for a folder but
    // not for a file.
    if (path.empty()) return failure(ExtractorError::UnsafeEntry, "A file without a name");
    TRY_ASSIGN(common::UniqueFd file, writer.createFile(path, permissions));
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        // A warning still delivers its block; only results below it are failures.
        if (r < ARCHIVE_WARN) {
            if (readFailure) return common::Unexpected(*readFailure);
            return failure(ExtractorError::MalformedArchive, archive_error_string(a) ? archive_error_string(a) : "bad data");
        }
        // Added up over all entries and tested before the write, so the block that goes over the
        // limit is not written.
        extracted += size;
        if (options.extractedSizeLimit && extracted > *options.extractedSizeLimit)
            return failure(ExtractorError::LimitExceeded, "The archive extracts to more than " +
                                                              std::to_string(*options.extractedSizeLimit) + " bytes");
        if (size > 0) TRY(writeAt(file.get(), block, size, offset));
        // Done for each block, so one large entry does not keep all its supplies in memory.
        prune(a);
        if (options.expectedExtractedSize > 0)
            progress(static_cast<double>(extracted) / static_cast<double>(options.expectedExtractedSize));
    }
}

// From where libarchive stopped (the central directory) to the end record.
common::Result<void> Extractor::Worker::readToEnd(archive* a, std::uint64_t position) {
    (void)a;
    // Starts with the bytes libarchive was given but did not consume. With `position` 250, a chunk
    // covering 100 to 200 is skipped and one covering 200 to 300 is fed from its byte 50.
    ZipTail tail;
    for (const Held& held : retained) {
        const std::uint64_t end = held.offset + held.bytes.size();
        if (end <= position) continue;
        const std::size_t from = position > held.offset ? static_cast<std::size_t>(position - held.offset) : 0;
        TRY(tail.feed(std::span<const std::uint8_t>(held.bytes).subspan(from)));
    }
    // The tail has been fed, so feed must not keep pointing into these bytes.
    retained.clear();
    while (!tail.complete()) {
        TRY_ASSIGN(auto chunk, nextChunk());
        if (!chunk) return failure(ExtractorError::MalformedArchive, "The archive ended before its end record");
        TRY(tail.feed(*chunk));
        retained.clear();
    }
    // The last hash chunk may be shorter than the others and is compared only now.
    TRY(verifyEnd());
    // Catches a stream that ends properly but leaves listed digests unused.
    if (digest && hashedChunk != options.hashes.size())
        return failure(ExtractorError::HashMismatch, "Fewer data than hashed chunks");
    return {};
}

// Reads the entries in turn, then the rest up to the end record. The archive handle is freed on
// every way out. Success means the tail is complete and, where digests are listed, that each was
// matched.
common::Result<void> Extractor::Worker::extract() {
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
    if (!reader || archive_read_support_format_zip_streamable(reader.get()) != ARCHIVE_OK)
        return failure(ExtractorError::MalformedArchive, "Cannot set up the zip reader");
    archive* a = reader.get();
    if (archive_read_open(a, this, nullptr, &Worker::read, nullptr) != ARCHIVE_OK) {
        // Opening may already read from the stream, so a failed supply can show up here.
        if (readFailure) return common::Unexpected(*readFailure);
        return failure(ExtractorError::MalformedArchive, archive_error_string(a) ? archive_error_string(a) : "not a zip");
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            if (readFailure) return common::Unexpected(*readFailure);
            return failure(ExtractorError::MalformedArchive,
                           archive_error_string(a) ? archive_error_string(a) : "not a zip archive");
        }
        TRY(extractEntry(a, entry));
        prune(a);
    }
    TRY(readToEnd(a, static_cast<std::uint64_t>(std::max<la_int64_t>(archive_filter_bytes(a, 0), 0))));
    // Comes after the tail and digest checks, so a failure there does not bring this last report.
    progress(1.0);
    return {};
}

// Keeps answering once extraction is over, until a finish or a stop. The parameter, not the field
// of the same name, is what this method reads and sets.
void Extractor::Worker::serveAfterEnd(std::optional<common::Error> failed) {
    for (;;) {
        Supply supply;
        std::optional<common::Completion<void>> finished;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || !queue.empty() || finish; });
            if (stopping) return;
            // Supplies go before the finish, so a surplus one still affects the finish's result.
            if (!queue.empty()) {
                supply = std::move(queue.front());
                queue.pop_front();
                queuedBytes -= supply.bytes.size();
            } else {
                finished = std::move(finish);
                finish.reset();
            }
        }
        if (finished) {
            if (failed) std::move(*finished)(common::Unexpected(*failed));
            else std::move (*finished)({});
            return;
        }
        // An empty supply after a complete archive is harmless and confirms the end again.
        if (!failed && supply.bytes.empty()) {
            std::move(supply.completion)(true);
            continue;
        }
        // The first surplus bytes turn success into a failure, which later supplies and the finish
        // then receive as well.
        if (!failed) failed = extractorError(ExtractorError::StreamState, "Unexpected data after the end of the archive");
        std::move(supply.completion)(common::Unexpected(*failed));
    }
}

void Extractor::Worker::run() {
    auto extractedAll = extract();
    if (!extractedAll) {
        {
            std::lock_guard lock(mutex);
            // Set before the open supply is answered, so a supply its caller makes in response is
            // not answered ahead with false.
            failed = true;
        }
        answerCurrent(common::Unexpected(extractedAll.error()));
        serveAfterEnd(extractedAll.error());
        return;
    }
    // Goes to the supply that brought the end record; mayEndTheArchive is there to keep that one
    // from being answered ahead.
    answerCurrent(true);
    serveAfterEnd(std::nullopt);
}

// Checks the options, the digest name and the directory before starting the thread, so a failure
// leaves nothing running.
common::Result<std::unique_ptr<Extractor>> Extractor::create(const std::string& devicePath,
                                                             const common::Dictionary& options) {
    TRY_ASSIGN(ExtractorOptions parsed, ExtractorOptions::fromDictionary(options));
    std::optional<security::IncrementalDigest> digest;
    if (parsed.digestName) {
        auto named = security::IncrementalDigest::named(*parsed.digestName);
        if (!named) return failure(ExtractorError::InvalidOptions, "Invalid hash type");
        digest = std::move(*named);
    }
    auto directory = common::fs::openBeneath(devicePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!directory)
        return common::fail(extractorError(ExtractorError::InvalidPath, "Cannot open " + devicePath)
                                .setUnderlying(directory.error()));
    auto worker = std::make_unique<Worker>(std::move(parsed), std::move(*directory), std::move(digest));
    // The thread uses a plain pointer: the Worker stays at its heap address when its owner is
    // moved, and the destructor joins the thread before the Worker is freed.
    Worker* running = worker.get();
    worker->thread = std::thread([running] { running->run(); });
    return std::unique_ptr<Extractor>(new Extractor(std::move(worker)));
}

Extractor::Extractor(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}

// The worker notices the stop when it next asks for bytes, so the join may last until it has dealt
// with those it already has.
Extractor::~Extractor() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
    }
    worker_->changed.notify_all();
    worker_->thread.join();
}

void Extractor::setDelegate(std::weak_ptr<ExtractorDelegate> delegate) {
    std::lock_guard lock(worker_->mutex);
    worker_->delegate = std::move(delegate);
}

void Extractor::supplyBytes(common::Bytes bytes, common::Completion<bool> completion) {
    common::Completion<bool> answeredAhead;
    {
        std::lock_guard lock(worker_->mutex);
        // Has to run before `bytes` is moved from, and under the lock so that supplies are seen in
        // queue order.
        const bool mayEnd = worker_->mayEndTheArchive(bytes);
        Worker::Supply supply{std::move(bytes), std::move(completion)};
        // With 30 MiB waiting, 2 MiB more just fits the 32 MiB limit and 4 MiB is refused. The
        // refused supply is queued without its bytes and fails when its turn comes.
        supply.refused = worker_->queuedBytes + supply.bytes.size() > kMaxQueuedBytes;
        if (supply.refused) supply.bytes.clear();
        // What cannot be the end is answered now; a failure it brings answers a later supply.
        if (!supply.refused && !mayEnd && !worker_->failed &&
            worker_->queuedBytes + supply.bytes.size() <= kAnsweredAheadBytes)
            answeredAhead = std::move(supply.completion);
        worker_->queuedBytes += supply.bytes.size();
        worker_->queue.push_back(std::move(supply));
    }
    worker_->changed.notify_all();
    // Called without the lock, so the completion may supply the next bytes at once.
    if (answeredAhead) std::move(answeredAhead)(false);
}

// Only records the completion; the worker answers it after the queued supplies, with the
// extraction's error if there was one.
void Extractor::finishStream(common::Completion<void> completion) {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->finish = std::move(completion);
    }
    worker_->changed.notify_all();
}

}  // namespace platform::zipextract
