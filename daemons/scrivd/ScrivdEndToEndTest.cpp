// scrivd as the device runs it: a job of the launch service, clients registering through its
// service, what it wrote read back with the tests' own readers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/log/Log.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/scrivd/test/BootedScrivd.h"
#include "daemons/scrivd/test/TraceFiles.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/firehose/FirehoseClient.h"
#include "platform/firehose/FirehoseMessages.h"
#include "platform/firehose/SystemLog.h"
#include "platform/ipc/MachPort.h"
#include "platform/kernelext/KernelExtensions.h"
#include "platform/kernellog/KernelLog.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;
namespace fh = platform::firehose;
namespace ipc = platform::ipc;
using platform::testkit::Succeeded;
using testing::kLabel;
using testing::readTraceFile;
using testing::Scrivd;

// The daemon's catalog holds this id beside the pid, and the tests find a process's pages by it,
// so it must be the unique process id and not getpid().
std::uint64_t ownProcId() { return ipc::Peer::self()->uniqueProcessId(); }

// Boots a device whose store is still empty and checks what start-up alone leaves there, before a
// client has registered or written a record.
TEST_F(Scrivd, AColdStartMakesTheStoreTheVersionFileAndTheFirstTimesyncFile) {
    boot();
    auto version = common::plist::readFile(store() / "version.plist");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->int64At("Version"), 7);
    EXPECT_TRUE(version->stringAt("Identifier"));
    for (const char* name : {"Persist", "Special", "Signpost", "HighVolume", "timesync"})
        EXPECT_TRUE(fs::is_directory(store() / name)) << name;
    // The first timesync file of a fresh store carries the number 2, in 16 hexadecimal digits.
    const auto records = testing::timesyncRecords(store() / "timesync/0000000000000002.timesync");
    // Stops the test here if the file is short, since the next lines index records 0 and 1 without
    // a further check.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].kind, 0xBBB0);
    EXPECT_EQ(records[1].kind, 0x7354);
    // The first record must carry the UUID of the running boot, all 16 bytes of it, or its times
    // could not be tied to this boot.
    EXPECT_EQ(std::memcmp(records[0].bootUuid, platform::traceruntime::bootUuid().bytes().data(), 16), 0);
    // It holds a transaction for its whole life: never ended as idle.
    EXPECT_THAT(device_->zidevectl({"idle-state", kLabel}).output, ::testing::HasSubstr("Transactions\t1\n"));
}

// Writes one record to each stream, copies the filled pages out of the shared buffer, and compares
// them byte for byte with what the readers find in the books after shutdown. The test process is
// itself the client, so its own pid, euid and unique id are the expected values.
TEST_F(Scrivd, RecordsOfEveryStreamReachTheirBooksWithTheirProcessAndExactBytes) {
    boot();
    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    ASSERT_TRUE((*client)->writeLog(fh::kStreamPersist, 2, "persist record"));
    ASSERT_TRUE((*client)->writeLog(fh::kStreamSpecial, 3, "special record"));
    ASSERT_TRUE((*client)->writeLog(fh::kStreamSignpost, 2, "signpost record"));
    ASSERT_TRUE((*client)->writeLog(fh::kStreamMemory, 1, "memory record"));
    const std::uint8_t* buffer = (*client)->bufferForTesting();
    ASSERT_TRUE((*client)->pushAndWait()) << platform::testkit::readText(device_->jobLog(kLabel));
    // The pages as the client wrote them (they stay in the shared buffer after they are drained).
    std::map<std::uint8_t, std::vector<std::uint8_t>> written;
    // Starts at 1 because chunk 0 is the buffer's own header, which holds no records.
    for (std::size_t n = 1; n < fh::kChunkCount; ++n) {
        const std::uint8_t* c = buffer + n * fh::kChunkSize;
        // The first 16 bits of a chunk give the length in use, so only that part is copied and the
        // unused rest of the page is left out. The map has one entry a stream, which is enough as
        // each stream got one short record; a second page of a stream would replace the first.
        if (fh::holdsRecords(c)) written[c[fh::chunk::kStream]].assign(c, c + fh::load<std::uint16_t>(c));
    }
    // The books can be read only after this: a drained page waits in a staging buffer, and the
    // shutdown flush is what puts it in a file.
    terminate();

    const std::uint64_t procId = ownProcId();
    // The memory stream is left out here, because its record must not reach a book; that is
    // checked after the loop.
    for (auto [name, stream] : {std::pair{"Persist", fh::kStreamPersist}, std::pair{"Special", fh::kStreamSpecial},
                                std::pair{"Signpost", fh::kStreamSignpost}}) {
        const auto files = book(name);
        ASSERT_EQ(files.size(), 1u) << name;
        EXPECT_TRUE(files[0].wellFormed) << name;
        ASSERT_FALSE(files[0].parts.empty()) << name;
        const auto& part = files[0].parts[0];
        EXPECT_EQ(part.catalogSubtag, 0x11u);
        ASSERT_EQ(part.procinfos.size(), 1u) << name;
        EXPECT_EQ(part.procinfos[0].pid, ::getpid());
        EXPECT_EQ(part.procinfos[0].euid, ::geteuid());
        EXPECT_EQ(part.procinfos[0].procId, procId);
        ASSERT_FALSE(part.chunkSets.empty());
        EXPECT_EQ(part.chunkSets[0].algorithm, 0x100u) << name;
        // Compares the whole list of pages, so an extra or repeated page fails as well as a
        // changed byte.
        EXPECT_EQ(pagesOf(name, procId), std::vector<std::vector<std::uint8_t>>{written[stream]}) << name;

        char metadata[40] = {};
        // Taking the first directory entry is enough, as the book was found above to hold exactly
        // one file.
        const fs::path file = fs::directory_iterator(store() / name)->path();
        // getxattr returns the attribute's size, so this checks the length of 40 as well as its
        // presence. Bytes 0 to 3 are then read as a little-endian 1 and bytes 4 to 19 as the boot
        // UUID; the last 20 bytes are not checked.
        ASSERT_EQ(::getxattr(file.c_str(), "user.com.tamsor.scrivd.metadata", metadata, sizeof metadata), 40) << name;
        EXPECT_EQ(testing::le<std::uint32_t>(reinterpret_cast<std::uint8_t*>(metadata)), 1u);
        EXPECT_EQ(std::memcmp(metadata + 4, platform::traceruntime::bootUuid().bytes().data(), 16), 0);
    }
    // Memory records stay in memory until a snapshot asks for them.
    EXPECT_TRUE(pagesOf("HighVolume", procId).empty());
    const std::string shutdown = platform::testkit::readText(store() / "shutdown.log");
    EXPECT_THAT(shutdown, ::testing::ContainsRegex("SIGTERM: \\[[0-9]+\\] All buffers flushed\n"));
}

// Staging buffers of noise and of a repeated pattern, each a chunk set of its own: every record
// comes back from the compressed sets in order with its bytes.
TEST_F(Scrivd, EveryRecordComesBackFromItsChunkSetInOrderWithItsBytes) {
    boot();
    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    // One 3000-byte record a page, about 21 pages a staging buffer.
    std::vector<std::vector<std::uint8_t>> records(90, std::vector<std::uint8_t>(3000));
    // A xorshift generator with a fixed seed makes the same noise on every run. The seed must not
    // be zero, since shifts and exclusive-ors of zero give zero for ever. Records 0 to 44 get this
    // noise; records 45 to 89 repeat the seven letters of "pattern", each moved up by the record's
    // index so that no two records are alike.
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < records.size(); ++i)
        for (std::size_t b = 0; b < records[i].size(); ++b)
            records[i][b] = i < 45 ? static_cast<std::uint8_t>((x ^= x << 13, x ^= x >> 17, x ^= x << 5))
                                   : static_cast<std::uint8_t>("pattern"[b % 7] + i);
    for (const auto& record : records)
        ASSERT_TRUE((*client)->write(fh::kStreamPersist, fh::kNamespaceLog, 2, fh::kLocationMainExecutable, 0, record));
    ASSERT_TRUE((*client)->pushAndWait());
    terminate();

    // The sets are counted apart from the payloads to show that the data really was spread over
    // several of them; one large set would not test the order between sets.
    std::size_t sets = 0;
    std::vector<std::vector<std::uint8_t>> stored;
    const std::uint64_t procId = ownProcId();
    for (const auto& file : book("Persist"))
        for (const auto& part : file.parts)
            sets += part.chunkSets.size();
    for (const auto& page : pagesOf("Persist", procId))
        for (auto& payload : testing::recordPayloads(page)) stored.push_back(std::move(payload));
    // 90 pages at about 21 a staging buffer fill four buffers and leave a rest, so fewer than four
    // sets would mean that pages were lost or gathered differently.
    EXPECT_GE(sets, 4u);
    // Must hold before the loop, which indexes both lists by the same number.
    ASSERT_EQ(stored.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(stored[i], records[i]) << "record " << i;
}

// Two threads of one process write several buffers' worth, one on each side: the chunks the
// daemon gives back by notifications and by answers to asking ahead, which both sides get out
// of order, let every write through, and every persist record is stored once, in order.
TEST_F(Scrivd, WritersOnBothSidesGoOnThroughManyBuffersWithNoRecordDropped) {
    boot();
    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    constexpr std::uint32_t kRecords = 800;  // about 13 buffers of 1000-byte records a side
    auto writeAll = [&](fh::Stream stream) {
        std::vector<std::uint8_t> data(1000, static_cast<std::uint8_t>(stream));
        std::uint32_t written = 0;
        for (std::uint32_t i = 0; i < kRecords; ++i) {
            // Puts the record's index into its first four bytes, so the reader can tell which
            // record it has; the other 996 bytes hold the stream's number. The buffer is reused
            // for each write.
            std::memcpy(data.data(), &i, sizeof i);
            written += (*client)->write(stream, fh::kNamespaceLog, 2, fh::kLocationMainExecutable, 0, data) ? 1 : 0;
        }
        return written;
    };
    std::uint32_t memoryWritten = 0;
    // The memory stream is written from a second thread while this thread writes the persist
    // stream through the same client, so the two compete for chunks of one shared buffer.
    std::thread memory([&] { memoryWritten = writeAll(fh::kStreamMemory); });
    const std::uint32_t persistWritten = writeAll(fh::kStreamPersist);
    // memoryWritten is a plain variable set by the other thread, so it may be read only after the
    // join.
    memory.join();
    EXPECT_EQ(persistWritten, kRecords);
    EXPECT_EQ(memoryWritten, kRecords);
    // The writes returning true is not the whole proof: the client's own count of dropped records
    // must be zero too.
    EXPECT_EQ((*client)->dropped(), 0u);
    ASSERT_TRUE((*client)->pushAndWait());
    terminate();

    std::vector<std::uint32_t> stored;
    for (const auto& page : pagesOf("Persist", ownProcId()))
        for (const auto& payload : testing::recordPayloads(page)) {
            std::uint32_t i = 0;
            std::memcpy(&i, payload.data(), sizeof i);
            stored.push_back(i);
        }
    // Comparing with the full run 0 to 799 catches a missing, a repeated and a misplaced record in
    // one check.
    std::vector<std::uint32_t> expected(kRecords);
    for (std::uint32_t i = 0; i < kRecords; ++i) expected[i] = i;
    EXPECT_EQ(stored, expected);
}

// The child writes three records and exits without flushing them, so the daemon has to collect
// what is left in the shared buffer of a process that is already gone.
TEST_F(Scrivd, AClientThatDiesWithUnflushedChunksStillHasThemWritten) {
    boot();
    const fs::path output = device_->root() / "client.out";
    const pid_t child = platform::testkit::spawn({SCRIVD_TEST_CLIENT_PATH, "0", "3", "100", "unflushed"}, {output});
    ASSERT_GT(child, 0);
    // The child must have ended before the daemon is terminated, or the records could arrive by
    // another way than the one under test.
    ASSERT_EQ(platform::testkit::waitForExit(child), 0) << platform::testkit::readText(output);
    terminate();
    std::size_t pages = 0, records = 0;
    for (const auto& file : book("Persist"))
        for (const auto& part : file.parts) {
            for (const auto& info : part.procinfos) EXPECT_EQ(info.pid, child);
            for (const auto& set : part.chunkSets)
                for (const auto& chunk : set.firehose) {
                    ++pages;
                    // Walks the page by hand: records start after the 16-byte page head, each has
                    // a 24-byte head with its data length at offset 22, and the next starts at a
                    // multiple of 8. With 100 data bytes the step is (24 + 100 + 7) & ~7 = 128, so
                    // the records start at 16, 144, 272 and so on. The walk ends when no whole
                    // head fits in the rest.
                    for (std::size_t at = 16; at + 24 <= chunk.page.size(); at += (24 + testing::le<std::uint16_t>(&chunk.page[at + 22]) + 7) & ~7u)
                        ++records;
                }
        }
    EXPECT_EQ(pages, 1u);
    EXPECT_EQ(records, 3u);
}

// A request as a client would send it, with a reply port to hear its result.
std::int32_t resultOf(ipc::MachMessage request, const std::shared_ptr<const ipc::SendRight>& to) {
    // Troubles on the test's own side come back as 1 (no reply port), 2 (not sent) and 3 (no
    // answer, or one without a code). The callers expect none of these values, so such a trouble
    // cannot pass for the daemon's result.
    auto reply = ipc::ReceivePort::create("reply");
    if (!reply) return 1;
    platform::Semaphore answered;
    std::optional<std::int32_t> code;
    // Runs on the reply queue, not on the waiting thread. The code is stored before the signal, so
    // the waiter reads it only once it is complete.
    reply->setHandler(platform::Queue::serial("reply"), [&](ipc::MachMessage m) {
        code = ipc::RoutineTable::returnCodeOf(m);
        answered.signal();
    });
    reply->activate();
    // A send-once right allows one answer, which is all a request may get.
    request.replyPort = *(*reply->makeSendRight())->makeSendOnce();
    if (to->send(request) != ipc::kMachSuccess) return 2;
    // The wait is limited, so a request that the daemon drops makes the test fail and not hang.
    const bool got = answered.waitFor(std::chrono::seconds(10));
    reply->cancel();
    return got && code ? *code : 3;
}

// Builds a complete registration of its own buffer and two ports. The receive ends are moved into
// the message, so a request cannot be used twice and every case needs a new one.
fh::RegisterRequest validRequest() {
    fh::RegisterRequest r;
    r.buffer = *ipc::SharedMemory::create(fh::kBufferSize);
    auto a = ipc::makeMovablePort(), b = ipc::makeMovablePort();
    r.memoryReceive = std::move(a->receiveEnd);
    r.ioReceive = std::move(b->receiveEnd);
    // The notification right belongs to the same port as the memory receive end, not to the io
    // port.
    r.notification = a->sendRight;
    return r;
}

// Each case changes one field of a valid registration, so the result that comes back can be put
// down to that field alone. The two buffer sizes lie one byte below and one byte above 262144,
// which shows that the size must match exactly and is not just a minimum.
TEST_F(Scrivd, RegistrationsAreRefusedWithTheProtocolsResults) {
    boot();
    auto service = ipc::SendRight::lookUp(fh::kServiceName);
    ASSERT_THAT(service, Succeeded());
    struct Case {
        const char* name;
        std::function<void(fh::RegisterRequest&)> spoil;
        std::int32_t expected;
    } cases[] = {
        {"a smaller buffer", [](fh::RegisterRequest& r) { r.bufferSize = 262143; }, 18},
        {"a larger buffer", [](fh::RegisterRequest& r) { r.bufferSize = 262145; }, 18},
        {"a short audit trailer", [](fh::RegisterRequest& r) { r.header.trailerSize = 20; }, -309},
        {"another trailer format", [](fh::RegisterRequest& r) { r.header.trailerType = 1; }, -309},
        {"a wrong message size", [](fh::RegisterRequest& r) { r.header.size = 111; }, -304},
        {"a simple message", [](fh::RegisterRequest& r) { r.header.bits = 0; }, -304},
        {"four descriptors", [](fh::RegisterRequest& r) { r.header.descriptorCount = 4; }, -304},
        {"a copied receive right", [](fh::RegisterRequest& r) { r.dispositions[1] = fh::kCopySend; }, -300},
    };
    for (const Case& c : cases) {
        fh::RegisterRequest request = validRequest();
        c.spoil(request);
        EXPECT_EQ(resultOf(fh::encodeRegister(std::move(request)), *service), c.expected) << c.name;
    }
}

TEST_F(Scrivd, SimpleRequestsMustHaveTheirExactSize) {
    boot();
    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    // A finished push shows that this client's session works, so a refusal below comes from the
    // size of the request and not from the connection.
    ASSERT_TRUE((*client)->pushAndWait());
    struct Case {
        // The last two cases are a pair: the same request is refused at 25 bytes and accepted at
        // 24, so one byte too many is enough for the refusal.
        std::uint32_t id, size;
        std::int32_t expected;
    } cases[] = {{fh::kPushAndWait, 28, -304}, {fh::kPush, 32, -304}, {fh::kPreferences, 25, -304}, {fh::kPreferences, 24, 0}};
    for (const Case& c : cases) {
        ipc::MachMessage m = fh::encodeSimple(c.id, c.size);
        // The requests go straight to the client's io side, past the client's own methods, because
        // those would not send a wrong size.
        EXPECT_EQ(resultOf(std::move(m), (*client)->sideForTesting(fh::kIoSide)), c.expected) << c.id << " " << c.size;
    }
}

TEST_F(Scrivd, PersistRotatesPastFiveMebibytesWithAStatisticsRecordAndQuarantinesTheFlooder) {
    boot();
    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    std::vector<std::uint8_t> noise(3000);
    std::uint32_t x = 88172645u;
    // 2200 records of 3000 bytes are 6,600,000 bytes, well over the 5,242,880 of five mebibytes,
    // so one file cannot hold them. The noise matters: data that compressed well might stay under
    // the limit and never cause a rotation.
    for (int i = 0; i < 2200; ++i) {  // 6.6 MB that LZ4 cannot shrink
        for (auto& b : noise) b = static_cast<std::uint8_t>((x ^= x << 13, x ^= x >> 17, x ^= x << 5));
        ASSERT_TRUE((*client)->write(fh::kStreamPersist, fh::kNamespaceLog, 2, fh::kLocationMainExecutable, 0, noise))
            << i << platform::testkit::readText(device_->jobLog(kLabel));
    }
    ASSERT_TRUE((*client)->pushAndWait());
    // A completed push is no proof that the files have been rotated, so the second file is waited
    // for before the first is measured.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return fs::exists(store() / "Persist/0000000000000002.tracev3"); }));
    EXPECT_LE(fs::file_size(store() / "Persist/0000000000000001.tracev3"), 5242880u);
    const std::string statistics = platform::testkit::readText(store() / "logdata.statistics.0.txt");
    EXPECT_THAT(statistics, ::testing::HasSubstr("--- !scrivd statistics record\ntype  : File Rotate\n"
                                                 "file  : Persist/0000000000000001.tracev3\ntime  : "));
    // This process is the only client that writes here, so the statistics must give it the full
    // share of 100.0.
    EXPECT_THAT(statistics, ::testing::ContainsRegex("procs :\n    - \\[ +[0-9]+, 100.0, [^\n]+ \\]\n\n"));
    // A book filled this fast by one process quarantines it.
    ASSERT_TRUE((*client)->pushAndWait());
    EXPECT_TRUE((*client)->flushed().quarantined);
}

// Follows one sick run from its start to the normal start after it: the flag set before boot
// selects the mode, clients are still served but nothing is stored, and the flag is cleared at the
// end. If the flag stayed set, the next start would be sick again.
TEST_F(Scrivd, SickModeDrainsAndDropsThenEndsAfterItsDelay) {
    platform::traceruntime::setDiagnosticFlags(platform::traceruntime::kDiagnosticStartingBit);
    ASSERT_THAT(device_->boot(), Succeeded());
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Starting in sick mode"));
    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    ASSERT_TRUE((*client)->writeLog(fh::kStreamPersist, 2, "dropped"));
    // The push must still succeed although the record is thrown away; otherwise a client that
    // waits for its flush would be stuck while the daemon is sick.
    ASSERT_TRUE((*client)->pushAndWait());
    EXPECT_FALSE(fs::exists(store() / "Persist"));
    // Admin requests are dropped unanswered.
    EXPECT_THAT(admin("/usr/local/bin/admin-client", {{"com.tamsor.private.logging.admin", true}}, {"{\"operation\":10}"}),
                ::testing::ElementsAre("none"));
    const pid_t sick = device_->listedPid(kLabel);
    ASSERT_GT(sick, 0);
    // Moves the device's clocks past the delay, so the test need not wait it out in real time.
    ASSERT_EQ(device_->deviceTool({"advance-clocks", "601"}).status, 0);
    // The listed pid changes both when the job has gone and when a new one has taken its place;
    // either shows that the sick process ended.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLabel) != sick; }, std::chrono::seconds(20)));
    EXPECT_EQ(platform::traceruntime::diagnosticFlags() & platform::traceruntime::kDiagnosticStartingBit, 0u);
    // The launch service starts it again, now normally.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return fs::exists(store() / "version.plist"); }, std::chrono::seconds(20)));
}


TEST_F(Scrivd, AProcessLogsThroughTheDaemonWhenItRunsAndKeepsItsSinksWhenNot) {
    EXPECT_FALSE(fh::FirehoseClient::connect());  // no daemon yet: the process keeps its terminal
    boot();
    ASSERT_TRUE(fh::logToSystemLog());
    const common::Log log{"com.tamsor.scrivd-test", "switch"};
    log.notice("a line for the log store: %d", 42);
    log.error("a secret %s stays private", std::string("value"));
    terminate();
    std::string stored;
    // The two lines have different levels, so both books are searched and their pages joined into
    // one string.
    for (const char* name : {"Persist", "Special"})
        for (const auto& page : pagesOf(name, ownProcId())) stored.append(page.begin(), page.end());
    // The explicit length keeps the null bytes inside the literal, at which the string would
    // otherwise end: 22 for the subsystem, 1, 6 for the category, 1 and 28 for the text make 58.
    EXPECT_NE(stored.find(std::string("com.tamsor.scrivd-test\0switch\0a line for the log store: 42", 58)), std::string::npos);
    EXPECT_NE(stored.find("a secret <private> stays private"), std::string::npos);
    // Looks for the argument's text anywhere in the stored pages, not only beside its message, so
    // a copy kept elsewhere in a page is found as well.
    EXPECT_EQ(stored.find("value"), std::string::npos);
}


TEST_F(Scrivd, TimeEventsWriteTimesyncPointsAndSleepFlushesEveryWriter) {
    boot();
    const fs::path timesync = store() / "timesync/0000000000000002.timesync";
    // Start-up registers for time events after it stops counting as starting, then serves the
    // admin service: once that answers (a caller without the right is refused), they are in. The
    // file's header, written earlier, holds its first point.
    ASSERT_THAT(admin("/usr/local/bin/admin-plain", {}, {"{\"operation\":12}"}), ::testing::ElementsAre("{\"errorcode\":1}"));
    ASSERT_GE(testing::timesyncRecords(timesync).size(), 2u);
    // The count is taken just before the change, so a point that start-up wrote cannot be mistaken
    // for the one the time zone causes.
    const std::size_t before = testing::timesyncRecords(timesync).size();
    ASSERT_EQ(device_->deviceTool({"set-time-zone", "Europe/Paris"}).status, 0);
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Time zone changed, updating file headers"));
    // The log line does not prove that the point is already in the file, so its arrival is waited
    // for separately.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return testing::timesyncRecords(timesync).size() > before; }));
    // A time event's point is told apart by its flags: this one has 1, while a point written on
    // request has 0.
    EXPECT_EQ(testing::timesyncRecords(timesync).back().flags, 1u);

    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    ASSERT_TRUE((*client)->writeLog(fh::kStreamPersist, 2, "before sleep"));
    ASSERT_TRUE((*client)->pushAndWait());  // drained into a staging buffer, not yet in a file
    // Shows that the record is not in a file yet; without this, the check after the sleep could
    // pass with no flush at all.
    EXPECT_TRUE(pagesOf("Persist", ownProcId()).empty());
    ASSERT_THAT(device_->simulator().sleep(), Succeeded());
    // Read at once with no waiting, so the flush has to be finished by the time the sleep call
    // returns.
    EXPECT_EQ(pagesOf("Persist", ownProcId()).size(), 1u);
}

// A file's header names the zone its link named at the last time-zone change: the name is read
// once, not for every staging buffer, and again when the zone changes.
TEST_F(Scrivd, AFileHeaderNamesTheZoneOfTheLastTimeZoneChange) {
    const fs::path link = device_->host("/private/var/db/timezone/localtime");
    const std::string zones = "/private/var/db/timezone/zoneinfo/zoneinfo/";
    fs::create_directories(link.parent_path());
    // The link has to exist before the boot, so that the first name the daemon reads is
    // Europe/Berlin.
    fs::create_symlink(zones + "Europe/Berlin", link);
    boot();
    auto client = fh::FirehoseClient::connect();
    ASSERT_THAT(client, Succeeded());
    // The memory writer's staging buffer is stamped first: the name is read under the first zone.
    ASSERT_TRUE((*client)->writeLog(fh::kStreamMemory, 1, "under the first zone"));
    ASSERT_TRUE((*client)->pushAndWait());
    // The link is replaced before the change is announced, because the announcement is what makes
    // the daemon read the name again; in the other order it could read the old one.
    fs::remove(link);
    fs::create_symlink(zones + "Asia/Tokyo", link);
    ASSERT_EQ(device_->deviceTool({"set-time-zone", "Asia/Tokyo"}).status, 0);
    // The persist record is written only after the daemon has handled the change, so its file's
    // header has to show the new zone.
    ASSERT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "Time zone changed, updating file headers"));
    ASSERT_TRUE((*client)->writeLog(fh::kStreamPersist, 2, "under the second zone"));
    ASSERT_TRUE((*client)->pushAndWait());
    terminate();
    const auto files = book("Persist");
    ASSERT_EQ(files.size(), 1u);
    // Europe/Berlin here would mean that the name read for the memory record was still in use.
    EXPECT_EQ(files[0].zoneName, "Asia/Tokyo");
}

// Eight processes write 3000 records each at the same time, and the total stored must be exactly
// 24,000. Only the number is checked, not the order or the owner of a record.
TEST_F(Scrivd, ManyClientsAtOnceLoseNoRecord) {
    boot();
    constexpr int kClients = 8;
    constexpr long kRecords = 3000;
    std::vector<pid_t> children;
    for (int i = 0; i < kClients; ++i)
        children.push_back(platform::testkit::spawn({SCRIVD_TEST_CLIENT_PATH, "0", std::to_string(kRecords), "100"},
                                                    {device_->root() / ("client" + std::to_string(i))}));
    // Every child must have ended with 0 before the daemon is stopped; a child's output is shown
    // if it fails.
    for (int i = 0; i < kClients; ++i)
        ASSERT_EQ(platform::testkit::waitForExit(children[static_cast<std::size_t>(i)], std::chrono::seconds(60)), 0)
            << platform::testkit::readText(device_->root() / ("client" + std::to_string(i)));
    terminate();
    std::size_t records = 0;
    for (const auto& file : book("Persist"))
        for (const auto& part : file.parts)
            for (const auto& set : part.chunkSets)
                for (const auto& chunk : set.firehose) records += testing::recordPayloads(chunk.page).size();
    EXPECT_EQ(records, static_cast<std::size_t>(kClients * kRecords));
}


// Chunk 1 of the kernel's buffer with one persist record of `data` (flags as the head carries them), flushed.
std::uint8_t* putKernelRecord(platform::kernellog::KernelLogDevice& device, std::uint16_t flags, const std::vector<std::uint8_t>& data) {
    // Plays the kernel's part: fills the chunk, enters it in the ring and the bitmap, and only
    // then moves the head and notifies. Returns the chunk so that the caller can compare it with
    // the stored page.
    std::uint8_t* buffer = device.buffer();
    std::uint8_t* chunk = buffer + fh::kChunkSize;
    // The end of the used part is the 16-byte chunk head plus the record rounded up to 8. Eight
    // data bytes give 16 + 32 = 48.
    fh::store<std::uint16_t>(chunk + fh::chunk::kPublicEnd, static_cast<std::uint16_t>(16 + testing::pad8(24 + data.size())));
    fh::store<std::uint16_t>(chunk + fh::chunk::kPrivateStart, 4096);
    chunk[fh::chunk::kStream] = fh::kStreamPersist;
    chunk[fh::chunk::kFlags] = fh::chunk::kFlagIo;
    std::uint8_t* t = chunk + 16;
    t[0] = fh::kNamespaceLog, t[1] = 2;
    fh::store<std::uint16_t>(t + 2, flags);
    fh::store<std::uint16_t>(t + 22, static_cast<std::uint16_t>(data.size()));
    std::memcpy(t + 24, data.data(), data.size());
    // The ring's first entry names chunk 1, and the bitmap value 2 has bit 1 set for the same
    // chunk; the two must agree.
    fh::store<std::uint16_t>(buffer + fh::header::kIoRing, 1);
    fh::store<std::uint64_t>(buffer + fh::header::kAllocatedBitmap, 2);
    // The head is stored last and atomically, so a reader that sees the value 1 also sees the
    // chunk, the ring entry and the bitmap written before it.
    std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(buffer + fh::header::kIoHead)).store(1);
    device.notify();
    return chunk;
}

// The kernel's buffer, through its device: drained like a process's, told back through the
// device's control, and the first start of a boot marks its headers.
TEST_F(Scrivd, TheKernelsRecordsComeThroughItsLogDevice) {
    // The device is made and filled before the boot, so the record is already waiting when the
    // daemon starts.
    auto device = platform::kernellog::KernelLogDevice::create();
    ASSERT_THAT(device, Succeeded());
    const std::uint8_t* chunk = putKernelRecord(**device, 0, {'k', 'e', 'r', 'n', 'e', 'l', '!', 0});

    boot();
    // The flushed count reaches 1, the head stored above, when the daemon has reported the chunk
    // back.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return (*device)->ioFlushed() == 1; })) << platform::testkit::readText(device_->jobLog(kLabel));
    terminate();
    const auto pages = pagesOf("Persist", 0);
    ASSERT_EQ(pages.size(), 1u);
    // 48 bytes are the page in use: a 16-byte chunk head, a 24-byte record head and 8 bytes of
    // text.
    EXPECT_EQ(pages[0], std::vector<std::uint8_t>(chunk, chunk + 48));
    const auto files = book("Persist");
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].parts.size(), 1u);
    EXPECT_EQ(files[0].parts[0].procinfos.at(0).pid, 0);
    // Nothing had been drained from the kernel in this boot: the first header says so.
    const auto bytes = testing::fileBytes(fs::directory_iterator(store() / "Persist")->path());
    EXPECT_EQ(testing::le<std::uint32_t>(&bytes[52]) & 2, 2u);
}

// A kernel record at an absolute address names the loaded extension that holds it, as the
// kernel's list of loaded extensions tells.
TEST_F(Scrivd, AKernelAddressIsResolvedThroughTheLoadedExtensions) {
    // The list of loaded extensions is written before the boot with one entry, which covers 0x4000
    // bytes from its load address; the record's address has to fall inside that range to be
    // matched.
    const auto uuid = common::Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    common::Value info{common::Dictionary{}};
    info.set("OSBundleTextUUID", common::Value::bytes(uuid->bytes().data(), 16));
    info.set("OSBundleExecLoadAddress", common::Value(0xffff000000100000ull));
    info.set("OSBundleExecLoadSize", common::Value(0x4000ull));
    common::Value loaded{common::Dictionary{}};
    loaded.set("com.example.driver", info);
    const fs::path list = device_->host(platform::kernelext::kLoadedExtensionsPath);
    fs::create_directories(list.parent_path());
    ASSERT_THAT(common::fs::writeFileAtomically(list, *common::plist::writeXml(loaded)), Succeeded());

    auto device = platform::kernellog::KernelLogDevice::create();
    ASSERT_THAT(device, Succeeded());
    // Location form 8 (absolute; 4 bytes for the kernel) inside the extension, then the text.
    putKernelRecord(**device, 8, {0x40, 0x12, 0x10, 0x00, 'k', 'x', '!', 0});
    boot();
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return (*device)->ioFlushed() == 1; }));
    terminate();
    const auto files = book("Persist");
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].parts.size(), 1u);
    const auto& images = files[0].parts[0].procinfos.at(0).images;
    ASSERT_EQ(images.size(), 1u) << platform::testkit::readText(device_->jobLog(kLabel));
    // The record's location bytes 40 12 10 00 read as 0x101240 in little-endian order, which is
    // 0x1240 into the extension and below its end at 0x104000. The image is stored with the load
    // address without the leading 0xffff.
    EXPECT_EQ(images[0].address, 0x100000u);
    EXPECT_EQ(images[0].size, 0x4000u);
    EXPECT_EQ(images[0].uuid, uuid->bytes());
}

}  // namespace
}  // namespace scrivd
