#pragma once
// Reader/writer locks by key, and one lock over all keys at once: readers of a key share it,
// a writer has it alone; keys do not exclude each other. The all-keys lock taken for reading
// shares with key readers and excludes key writers; taken for writing it excludes everything.
// A waiting all-keys writer does not hold readers back. A key's record exists exactly while a
// thread holds or waits for it. Waits mark the thread blocked, so the worker pool compensates.
//
// Any thread may release a lock, whichever took it (a queue's block may finish on another
// worker than the one it started on). Unlocking what is not locked is a programming error: the
// process aborts naming the function, the owner and the broken condition, in the owner's words
// when it gives them.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class KeyedReaderWriterLocks {
public:
    enum class Mode { Reading, Writing };

    // The words of the abort message for each broken invariant: "<function>: <owner>: assertion
    // failed: <condition>".
    struct InvariantNames {
        const char* owner = "KeyedReaderWriterLocks";
        const char* unlockFunction = "unlock";
        const char* unlockAllFunction = "unlockAll";
        const char* anyRecord = "it != records_.end()";  // some key was ever locked
        const char* keyRecord = "it != records_.end()";
        const char* keyLocked = "record.state != 0";
        const char* noAllLockForWriter = "allState_ == 0";
        const char* writersCounted = "keyWriters_ > 0";
        const char* noAllWriterForReader = "allState_ >= 0";
        const char* readersCounted = "keyReaders_ > 0";
        const char* freedUnlocked = "record.state == 0";
        const char* allReadersCounted = "allState_ > 0";
    };

    KeyedReaderWriterLocks() = default;
    explicit KeyedReaderWriterLocks(const InvariantNames& names) : names_(names) {}
    KeyedReaderWriterLocks(const KeyedReaderWriterLocks&) = delete;
    KeyedReaderWriterLocks& operator=(const KeyedReaderWriterLocks&) = delete;

    void lock(const std::string& key, Mode mode);
    // True when the key's record went away with this unlock.
    bool unlock(const std::string& key);
    void lockAll(Mode mode);
    void unlockAll();

    // Inspection for tests: holders of a key (-1 a writer), and of the all-keys lock.
    int stateOf(const std::string& key);
    int allState();

private:
    // A key's holders and waiters; guarded by mutex_.
    struct Record {
        std::condition_variable changed;
        std::uint64_t useCount = 0;  // holders and waiters
        int state = 0;               // 0 free, n > 0 readers, -1 a writer
    };

    [[noreturn]] void broken(const char* function, const char* condition) const;

    const InvariantNames names_{};
    std::mutex mutex_;
    std::condition_variable allWriter_, allReader_, keyWriter_, keyReader_;
    std::map<std::string, std::unique_ptr<Record>, std::less<>> records_;
    int keyReaders_ = 0;
    int keyWriters_ = 0;
    int allState_ = 0;  // 0 free, n > 0 readers, -1 a writer
    bool anyKeyLocked_ = false;
};

}  // namespace platform
