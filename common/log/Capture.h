#pragma once
// Test capture: while it lives, every record of every level (Debug included) is kept in memory
// as well as going to the other sinks. Messages are as rendered, so private values read
// "<private>" unless private data is shown.
//
//   common::log::Capture capture;
//   ...
//   EXPECT_TRUE(capture.contains("Could not parse incoming protobuf"));
//   EXPECT_TRUE(capture.contains({.text = "denied", .level = common::log::Level::Error}));
//   ASSERT_TRUE(capture.waitFor("connected"));  // a message another thread will log

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/Level.h"

namespace common::log {

struct CapturedRecord {
    Level level = Level::Default;
    std::string subsystem;
    std::string category;
    std::string message;
    std::string sender;
    std::optional<int> syslogPriority;
};

// What a captured record must match; empty fields match anything.
struct Match {
    std::string_view text{};  // a substring of the message
    std::optional<Level> level{};
    std::string_view subsystem{};
    std::string_view category{};
};

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<CapturedRecord> records() const;
    std::vector<std::string> messages() const;
    bool contains(std::string_view text) const;
    bool contains(const Match& match) const;
    std::size_t count(const Match& match) const;
    // Waits until a matching record arrives (or is already there); false on timeout.
    bool waitFor(const Match& match, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear();
    // Every captured line, for a test's failure message.
    std::string dump() const;

private:
    class Store;
    std::shared_ptr<Store> store_;
};

}  // namespace common::log
