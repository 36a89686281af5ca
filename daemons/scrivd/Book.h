#pragma once
// A log book: a store folder of trace files, the state of the file being written and the limits
// that keep the book small. The four persistent books live on the store queue.

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/dispatch/Queue.h"

namespace scrivd {

struct TraceWriter;
struct FilePart;

inline constexpr std::int64_t kNoLimit = INT64_MAX;

struct Book {
    void (*handler)(TraceWriter& writer, FilePart& part) = nullptr;
    const char* name = "";
    platform::Queue queue;
    std::uint64_t nextFileNumber = 1;
    std::int64_t currentSize = 0;
    std::int64_t maximumFileSize = 0;
    std::atomic<std::int64_t> totalSize{0};
    std::int32_t fileCount = 0;
    int fd = -1;
    std::uint64_t oldest = UINT64_MAX;
    std::uint64_t newest = 0;
    bool writesBlocked = false;
    int lastWriteError = 0;  // of the last failed write, for a snapshot to answer
    std::int32_t maximumFiles = 0;
    std::array<std::int64_t, 4> sizeLimits{};  // periodic, low, medium, high urgency
};

enum BookIndex { kBookPersist, kBookSpecial, kBookSignpost, kBookHighVolume, kBookSnapshot, kBookCount };
Book& book(BookIndex index);
// The four persistent books, in the store's scanning order: HighVolume, Signpost, Persist, Special.
inline constexpr std::array<BookIndex, 4> kStoreScanOrder{kBookHighVolume, kBookSignpost, kBookPersist, kBookSpecial};

}  // namespace scrivd

namespace scrivd {

// Linux keeps an attribute of a file's own in the user namespace.
inline constexpr const char* kMetadataAttribute = "user.com.tamsor.scrivd.metadata";

void bookPersistHandler(TraceWriter& writer, FilePart& part);
void bookClose(Book& book);
void bookWriteMetadata(Book& book);
int bookOpenNewFile(int directory, const char* path, int flags);
void bookBlockWrites();
void bookUnblockWrites();

}  // namespace scrivd
