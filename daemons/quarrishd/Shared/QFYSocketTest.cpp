#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <mutex>

#include "common/plist/PropertyList.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYSocket.h"

namespace quarrishd {
namespace {

using common::Bytes;
using common::Value;

struct SocketPair {
    SocketPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
        wrist.reset(ends[0]);
        phone.reset(ends[1]);
    }
    common::UniqueFd wrist, phone;
};

void writeAll(int fd, const Bytes& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

Bytes header(std::uint8_t type, std::uint32_t length) {
    const auto h = QFYRecordHeader(type, length);
    return Bytes(h.begin(), h.end());
}

Bytes dictionaryRecord(const common::Dictionary& dictionary) {
    Bytes payload = common::plist::writeBinary(Value(dictionary)).value();
    Bytes record = header(kQFYRecordDictionary, static_cast<std::uint32_t>(payload.size()));
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

std::shared_ptr<QFYSocket> reader(common::UniqueFd fd) {
    return QFYSocket::initWithSocket(std::move(fd), [](common::Result<Value>, QFYSocket::Next) {});
}

// What the socket read from what the phone sent, as the blocking reader gives it.
common::Result<Value> readAfterSending(const Bytes& sent, bool closeAfter = false) {
    SocketPair pair;
    writeAll(pair.phone.get(), sent);
    if (closeAfter) pair.phone.reset();
    return reader(std::move(pair.wrist))->readDataOrDictionaryWithError();
}

TEST(QFYSocketTest, MalformedAndClosingRecordsEndTheStreamWithTheirCodes) {
    Bytes unknown = header(7, 3);
    unknown.insert(unknown.end(), {'a', 'b', 'c'});
    Bytes notAList = header(kQFYRecordDictionary, 4);
    notAList.insert(notAList.end(), {'n', 'o', 'p', 'e'});
    struct Case {
        const char* what;
        Bytes sent;
        bool closeAfter;
        std::int64_t code;
        const char* description;
    };
    const Case cases[] = {
        {"shutdown", header(kQFYRecordShutdown, 0), false, kQFYErrorSocketClosed, "Got shutdown packet"},
        {"shutdown with a length", header(kQFYRecordShutdown, 3), false, kQFYErrorMalformed,
         "Got shutdown packet with non-zero (3) length"},
        {"ping with a length", header(kQFYRecordPing, 1), false, kQFYErrorMalformed, "Got ping packet with non-zero (1) length"},
        {"unknown type", unknown, false, kQFYErrorUnexpected, "Got unknown message type 7 (length 3)"},
        {"closed inside a header", {kQFYRecordData, 0}, true, kQFYErrorSocketClosed,
         "Socket closed with 3 bytes remaining to read"},
        {"closed between records", {}, true, kQFYErrorSocketClosed, "Socket closed with 5 bytes remaining to read"},
        {"too large", header(kQFYRecordData, 600 * 1024), false, kQFYErrorMalformed,
         "Record of type 2 announced 614400 bytes, more than the 524288 a record may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = readAfterSending(c.sent, c.closeAfter);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().is(QFYErrorDomain, c.code)) << read.error().description();
        EXPECT_EQ(read.error().localizedDescription(), c.description);
        EXPECT_EQ(read.error().details().at(std::string(kQFYFunctionNameKey)).isString(), true);
    }
    auto parse = readAfterSending(notAList);
    ASSERT_FALSE(parse);
    EXPECT_TRUE(parse.error().is(QFYErrorDomain, kQFYErrorMalformed));
    EXPECT_EQ(parse.error().localizedDescription(), "Failed to deserialize dictionary from data: <6e6f7065>");
    EXPECT_TRUE(parse.error().underlying());
}

TEST(QFYSocketTest, PingsAreSkippedAnUnknownRecordIsConsumedAndEmptyDataIsData) {
    SocketPair pair;
    Bytes sent = dictionaryRecord({{"n", 1}});
    const Bytes ping = header(kQFYRecordPing, 0), empty = header(kQFYRecordData, 0);
    sent.insert(sent.end(), ping.begin(), ping.end());
    Bytes unknown = header(9, 2);
    unknown.insert(unknown.end(), {'x', 'y'});
    sent.insert(sent.end(), unknown.begin(), unknown.end());
    sent.insert(sent.end(), empty.begin(), empty.end());
    const Bytes second = dictionaryRecord({{"n", 2}});
    sent.insert(sent.end(), second.begin(), second.end());
    writeAll(pair.phone.get(), sent);
    auto socket = reader(std::move(pair.wrist));
    EXPECT_EQ(socket->readDictionaryWithError(), (common::Dictionary{{"n", 1}}));
    EXPECT_FALSE(socket->readDataOrDictionaryWithError());  // the unknown record, payload and all
    EXPECT_EQ(socket->readDataWithError(), Bytes{});
    EXPECT_EQ(socket->readDictionaryWithError(), (common::Dictionary{{"n", 2}}));
}

TEST(QFYSocketTest, DataIsSplitIntoRecordsOfAtMost512KiBAndOversizeDictionariesAreRefused) {
    SocketPair pair;
    auto writer = QFYSocket::initWithSocket(std::move(pair.wrist), [](common::Result<Value>, QFYSocket::Next) {});
    auto phone = reader(std::move(pair.phone));
    std::thread send([&] { ASSERT_TRUE(writer->writeBytes(Bytes(1048577, 'd'))); });
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 3; ++i) sizes.push_back(phone->readDataWithError()->size());
    send.join();
    EXPECT_EQ(sizes, (std::vector<std::size_t>{524288, 524288, 1}));

    EXPECT_TRUE(writer->writeBytes({}));  // nothing at all
    // A dictionary whose binary form is one byte over a record: refused, nothing written.
    common::Dictionary big{{"k", Bytes(524288 - 40, 'b')}};
    std::size_t length = common::plist::writeBinary(Value(big)).value().size();
    big["k"] = Bytes(524288 - 40 + (524289 - length), 'b');
    ASSERT_EQ(common::plist::writeBinary(Value(big)).value().size(), 524289u);
    auto refused = writer->writeDictionary(Value(big));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(QFYErrorDomain, kQFYErrorDictionaryTooBig));
    EXPECT_EQ(refused.error().localizedDescription(), "Dictionary was too big to send (was 524289 bytes)");
    ASSERT_TRUE(writer->writePingWithError());
    ASSERT_TRUE(writer->writeShutdownMessageWithError());
    auto ended = phone->readDataOrDictionaryWithError();  // the ping is skipped; nothing came between
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().localizedDescription(), "Got shutdown packet");
}

TEST(QFYSocketTest, AWriteToAPhoneThatStopsReadingFailsAtItsDeadline) {
    SocketPair pair;
    auto writer = QFYSocket::initWithSocket(std::move(pair.wrist), [](common::Result<Value>, QFYSocket::Next) {},
                                            std::chrono::milliseconds(50));
    auto failed = writer->writeBytes(Bytes(8 << 20, 'x'));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(QFYErrorDomain, kQFYErrorSendFailed)) << failed.error().description();
    EXPECT_EQ(failed.error().localizedDescription().rfind("Failed to send ", 0), 0u);
}

// Records the read source delivered, holding on to each `next` until the test releases it.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<common::Result<Value>> records;
    std::vector<QFYSocket::Next> waiting;

    bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return records.size() >= count; });
    }
    void releaseOne() {
        QFYSocket::Next next;
        {
            std::lock_guard lock(mutex);
            next = std::move(waiting.front());
            waiting.erase(waiting.begin());
        }
        std::move(next)();
    }
};

TEST(QFYSocketTest, TheReadSourceHandsOverOneRecordAtATimeAndNothingAfterInvalidate) {
    SocketPair pair;
    auto deliveries = std::make_shared<Deliveries>();
    auto socket = QFYSocket::initWithSocket(std::move(pair.wrist), [deliveries](common::Result<Value> r, QFYSocket::Next next) {
        std::lock_guard lock(deliveries->mutex);
        deliveries->records.push_back(std::move(r));
        deliveries->waiting.push_back(std::move(next));
        deliveries->changed.notify_all();
    });
    Bytes sent = dictionaryRecord({{"n", 1}});
    const Bytes ping = header(kQFYRecordPing, 0), second = dictionaryRecord({{"n", 2}}), third = dictionaryRecord({{"n", 3}});
    sent.insert(sent.end(), ping.begin(), ping.end());
    sent.insert(sent.end(), second.begin(), second.end());
    sent.insert(sent.end(), third.begin(), third.end());
    writeAll(pair.phone.get(), sent);
    socket->resumeReadSource();
    ASSERT_TRUE(deliveries->waitFor(1));
    // Held until the first was taken in; a short look suffices, as a second record is read at once.
    EXPECT_FALSE(deliveries->waitFor(2, std::chrono::milliseconds(200)));
    deliveries->releaseOne();
    ASSERT_TRUE(deliveries->waitFor(2));
    EXPECT_EQ(*deliveries->records[1], Value(common::Dictionary{{"n", 2}}));  // the ping never shows

    const int fd = socket->socketFD();
    EXPECT_GE(fd, 0);
    socket->invalidate();
    socket->invalidate();
    deliveries->releaseOne();
    EXPECT_FALSE(deliveries->waitFor(3, std::chrono::milliseconds(200)));
    EXPECT_TRUE(socket->invalidated());
    // The stream is shut down: the phone sees its end (or its reset, with a record left unread).
    char byte;
    EXPECT_LE(::read(pair.phone.get(), &byte, 1), 0);
}

}  // namespace
}  // namespace quarrishd
