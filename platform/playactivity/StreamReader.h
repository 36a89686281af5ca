#pragma once
// The media services utilities' stream reader: reads a byte stream (the reading end of a
// socket or pipe) on a queue and hands each chunk read to its data callback, then calls the
// finished callback at the end of the stream or the error callback on a failed read; all
// three run on the given queue, and after the finished or error callback nothing more does.
// Callbacks are set before start(); cancel() stops the reading.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::playactivity {

class StreamReader {
public:
    StreamReader(common::UniqueFd stream, Queue queue);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    void setDataReadHandler(std::function<void(std::span<const std::uint8_t>)> handler);
    void setFinishedReadingHandler(std::function<void()> handler);
    void setErrorHandler(std::function<void(common::Error)> handler);
    void start();
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::playactivity
