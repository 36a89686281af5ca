#include "daemons/scrivd/Book.h"

namespace scrivd {

namespace {

void setUp(Book& b, const char* name, std::uint64_t next, std::int64_t fileSize, std::int32_t files,
           std::array<std::int64_t, 4> limits) {
    b.handler = bookPersistHandler;
    b.name = name;
    b.nextFileNumber = next;
    b.maximumFileSize = fileSize;
    b.maximumFiles = files;
    b.sizeLimits = limits;
}

std::array<Book, kBookCount>* makeBooks() {
    auto* books = new std::array<Book, kBookCount>;
    setUp((*books)[kBookPersist], "Persist", 1, 5242880, 1000, {262144000, 157286400, 104857600, 52428800});
    setUp((*books)[kBookSpecial], "Special", 1, 2097152, 1000, {kNoLimit, 524288000, 262144000, 52428800});
    setUp((*books)[kBookSignpost], "Signpost", 1, 2097152, 1000, {kNoLimit, 104857600, 52428800, 10485760});
    setUp((*books)[kBookHighVolume], "HighVolume", 1, 5242880, 1000, {262144000, 157286400, 104857600, 52428800});
    setUp((*books)[kBookSnapshot], "Snapshot", 0, 0, 0, {0, 0, 0, 0});
    return books;
}

}  // namespace

Book& book(BookIndex index) {
    static std::array<Book, kBookCount>* const books = makeBooks();  // never freed: drains may run at exit
    return (*books)[static_cast<std::size_t>(index)];
}

}  // namespace scrivd
