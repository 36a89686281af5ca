#include "daemons/brockeld/pairing/CredentialManagerClient.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "daemons/brockeld/BoundedWait.h"
#include "daemons/brockeld/BrockelLog.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedDrivers.h"

namespace brockeld {

namespace {

namespace cm = platform::device::credential_manager;

constexpr std::size_t kOutputLength = 256;
constexpr const char* kLibrary = "GRNLib";

std::atomic<std::uint64_t> gCommandBytes{0};

// Entry and exit lines are verbose; failures always go out.
void called(const char* function) { brockel_log_extended_as(function, "%s: %s: called.", kLibrary, function); }

int returning(const char* function, int result) {
    if (result == kGRNSuccess) brockel_log_extended_as(function, "%s: %s: returning, err = %ld.", kLibrary, function, 0L);
    else brockel_log_as(function, "%s: %s: returning, err = %ld.", kLibrary, function, static_cast<long>(result));
    return result;
}

int failedCheck(const char* function, const char* check, long value, int result, int line) {
    brockel_log_as(function, "%s: AssertMacros: %s (value: 0x%lx), %s file: %s:%d", kLibrary, check, value, "",
                   __FILE_NAME__, line, __LINE__);
    return returning(function, result);
}

grn_driver_connection& processConnection() {
    static grn_driver_connection connection(platform::device::Device::shared(), kDeviceAnswerTimeLimit);
    return connection;
}

}  // namespace

grn_driver_connection::grn_driver_connection(platform::device::Device& device, std::chrono::milliseconds time_limit)
    : device_(device), time_limit_(time_limit), queue_(platform::Queue::serial("com.tamsor.mobile.brockeld.credential-manager")) {}

int grn_driver_connection::init() {
    const char* const function = __func__;
    return queue_.syncValue([&]() -> int {
        if (connection_) return kGRNSuccess;
        called(function);
        auto path = within<std::string>(time_limit_, function, [&device = device_]() -> std::optional<std::string> {
            auto services = device.matchServices(platform::device::ServiceMatch::byClass(std::string(cm::kServiceClass)));
            if (!services || services->empty() || !services->front().stringAt("Path")) return std::nullopt;
            return *services->front().stringAt("Path");
        });
        if (!path) return failedCheck(function, "service", 0, kGRNNoDriver, __LINE__);
        auto opened = within<std::uint64_t>(time_limit_, function, [&device = device_, path = *path]() -> std::optional<std::uint64_t> {
            auto connection = device.openUserClient(path, cm::kUserClientType);
            if (!connection) {
                brockel_log_as("init", "%s: IOServiceOpen failed: %s", kLibrary, connection.error().description());
                return std::nullopt;
            }
            return *connection;
        });
        if (!opened) return returning(function, kGRNNoDriver);
        connection_ = *opened;
        return returning(function, kGRNSuccess);
    });
}

int grn_driver_connection::performCommand(std::uint8_t command, std::uint8_t parameter, const std::uint8_t* input,
                                          std::size_t input_length, std::uint8_t* output, std::size_t* output_length) {
    called(__func__);
    if (output_length && *output_length != 0 && !output) return failedCheck(__func__, "output", 0, kGRNBadArgument, __LINE__);
    if (input_length != 0 && !input) return failedCheck(__func__, "input", 0, kGRNBadArgument, __LINE__);
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(input_length + cm::kHeaderLength);
    } catch (const std::bad_alloc&) {
        return failedCheck(__func__, "buffer", 0, kGRNNoMemory, __LINE__);
    }
    gCommandBytes += buffer.size();
    (void)buildCommand(buffer.data(), command, parameter);
    if (input_length) std::memcpy(buffer.data() + cm::kHeaderLength, input, input_length);

    int result = kGRNNoDriver;
    const auto connection = queue_.syncValue([&] { return connection_; });
    if (connection) {
        const std::size_t capacity = output_length ? *output_length : 0;
        using reply_type = platform::device::Device::DriverReply;
        auto reply = within<reply_type>(
            time_limit_, __func__,
            [&device = device_, connection = *connection, command = common::Bytes(buffer.begin(), buffer.end()),
             capacity]() mutable -> std::optional<reply_type> {
                auto answered = device.callStructMethod(connection, cm::kCommandSelector, command, capacity);
                std::fill(command.begin(), command.end(), 0);
                if (!answered) {
                    brockel_log_as("performCommand", "%s: IOConnectCallStructMethod failed: %s", kLibrary,
                                   answered.error().description());
                    return std::nullopt;
                }
                return std::move(*answered);
            });
        if (!reply) {
            result = kGRNNoDriver;
        } else {
            result = static_cast<int>(reply->result);
            if (result == kGRNSuccess && output_length) {
                const std::size_t written = std::min(reply->output.size(), capacity);
                if (written) std::memcpy(output, reply->output.data(), written);
                *output_length = written;
            }
        }
    }
    // The command may carry secrets: cleared before it is freed.
    std::fill(buffer.begin(), buffer.end(), 0);
    gCommandBytes -= buffer.size();
    return returning(__func__, result);
}

int buildCommand(std::uint8_t* header, std::uint8_t command, std::uint8_t parameter) {
    if (!header) return kGRNNoHeader;
    std::memcpy(header, cm::kMagic, sizeof cm::kMagic);
    header[4] = command;
    header[5] = 0;
    header[6] = parameter;
    header[7] = 0;
    return kGRNSuccess;
}

int ioKitTransport(void* context, std::uint8_t command, std::uint8_t parameter, const std::uint8_t* input,
                   std::size_t input_length, std::uint8_t* output, std::size_t* output_length) {
    auto& connection = context ? *static_cast<grn_driver_connection*>(context) : processConnection();
    if (const int opened = connection.init(); opened != kGRNSuccess) return opened;
    return connection.performCommand(command, parameter, input, input_length, output, output_length);
}

int LibCall_GRNKernelControl_Block(grn_transport transport, void* context, std::uint32_t code, const std::uint8_t* data,
                                   std::size_t length, const grn_reply& reply) {
    const char* function = "LibCall_GRNKernelControl_Block";
    called(function);
    if (!transport) return failedCheck(function, "transport", 0, kGRNBadArgument, __LINE__);
    const bool agree = data ? length >= 1 && length <= cm::kMaxKernelControlData : length == 0;
    if (!agree) return failedCheck(function, "length", static_cast<long>(length), kGRNBadArgument, __LINE__);
    std::array<std::uint8_t, 4 + cm::kMaxKernelControlData> input{};
    for (int byte = 0; byte < 4; ++byte) input[byte] = static_cast<std::uint8_t>(code >> (8 * byte));
    if (length) std::memcpy(input.data() + 4, data, length);
    std::array<std::uint8_t, kOutputLength> output{};
    std::size_t output_length = output.size();
    const int result = transport(context, cm::kKernelControlCommand, 0, input.data(), 4 + length, output.data(), &output_length);
    // A failed call wrote nothing the caller may read.
    if (result != kGRNSuccess) output_length = 0;
    if (reply) reply(output_length ? output.data() : nullptr, output_length);
    return returning(function, result);
}

int GRNKernelControl(std::uint32_t code, const std::uint8_t* data, std::size_t length, const grn_reply& reply) {
    return LibCall_GRNKernelControl_Block(ioKitTransport, nullptr, code, data, length, reply);
}

std::uint64_t grn_command_bytes_held() { return gCommandBytes.load(); }

}  // namespace brockeld
