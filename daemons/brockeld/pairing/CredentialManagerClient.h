#pragma once
// The client of the credential-manager driver: kernel-control commands, each carried in one
// structure call on a user client of the driver's service. The notice that a trusted host is
// attached keeps the driver's restricted USB mode from closing the data port; the mode's time
// limits live in the driver.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/dispatch/Queue.h"

namespace platform::device {
class Device;
}

namespace brockeld {

// Result codes of the client; any other value is the driver's answer.
inline constexpr int kGRNSuccess = 0;
inline constexpr int kGRNBadArgument = -3;
inline constexpr int kGRNNoMemory = -4;
inline constexpr int kGRNNoDriver = -5;
inline constexpr int kGRNNoHeader = 253;
inline constexpr std::uint32_t kGRNTrustedDeviceAttached = 1;

// The driver's answer: its output (none when it wrote nothing) and the output's length.
using grn_reply = std::function<void(const std::uint8_t* output, std::size_t length)>;
// Carries one command to the driver; `output_length` holds the buffer's size and gets the
// length written.
using grn_transport = int (*)(void* context, std::uint8_t command, std::uint8_t parameter, const std::uint8_t* input,
                              std::size_t input_length, std::uint8_t* output, std::size_t* output_length);

// The user client on the driver's service, opened on first use and kept.
class grn_driver_connection {
public:
    // `device` must outlive this object; each call waits for it at most `time_limit`.
    explicit grn_driver_connection(platform::device::Device& device, std::chrono::milliseconds time_limit);
    // 0 once open; kGRNNoDriver when the registry has no credential manager.
    int init();
    int performCommand(std::uint8_t command, std::uint8_t parameter, const std::uint8_t* input, std::size_t input_length,
                       std::uint8_t* output, std::size_t* output_length);

private:
    platform::device::Device& device_;
    std::chrono::milliseconds time_limit_;
    platform::Queue queue_;  // one opening at a time; owns connection_
    std::optional<std::uint64_t> connection_;
};

int GRNKernelControl(std::uint32_t code, const std::uint8_t* data, std::size_t length, const grn_reply& reply);
int LibCall_GRNKernelControl_Block(grn_transport transport, void* context, std::uint32_t code, const std::uint8_t* data,
                                   std::size_t length, const grn_reply& reply);
// `context` is a grn_driver_connection, or none for the process's own (on the shared device).
int ioKitTransport(void* context, std::uint8_t command, std::uint8_t parameter, const std::uint8_t* input,
                   std::size_t input_length, std::uint8_t* output, std::size_t* output_length);
int buildCommand(std::uint8_t* header, std::uint8_t command, std::uint8_t parameter);
// The bytes the client's command buffers hold now.
std::uint64_t grn_command_bytes_held();

}  // namespace brockeld
