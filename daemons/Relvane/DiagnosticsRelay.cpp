#include "daemons/Relvane/DiagnosticsRelay.h"

#include <cstdio>
#include <cstdlib>

#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "daemons/Relvane/DiagnosticsSections.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"

namespace relvane {
namespace {

using common::Value;

const common::Log kDiagnosticsRelayLog{"com.tamsor.mobile.diagnostics_relay", "relay"};

// The power manager's answer when it cannot be found.
constexpr std::int32_t kNoPowerManagement = static_cast<std::int32_t>(0xE00002F0);
// Its answer when a sleep client cancelled the sleep.
constexpr std::int32_t kSleepCancelled = static_cast<std::int32_t>(0xE00002D8);

platform::device::Device& device() { return platform::device::Device::shared(); }

platform::alerts::Alert powerAlert(const Value& request, bool restart) {
    platform::alerts::Alert alert;
    alert.header = request.find("DisplayPass") ? "*** OK / 通过 ***" : "--- FAIL / 失败 ---";
    alert.message = restart ? "Please disconnect the USB cable in order to restart your device.\n\n请拔出USB线以重新启动"
                            : "Please disconnect the USB cable in order to shutdown your device.\n\n请拔出USB线以关机";
    alert.defaultButton = restart ? "Restart/重新起动" : "Shutdown/关机";
    alert.options["HQUserNotificationDontDismissOnUnlock"] = Value(true);
    alert.options["TopMost"] = Value(true);
    alert.options["Request"] = request;
    return alert;
}

}  // namespace

DiagnosticsRelay& DiagnosticsRelay::shared() {
    static DiagnosticsRelay* relay = new DiagnosticsRelay();
    return *relay;
}

void DiagnosticsRelay::run() {
    if (hostlink::secure_brockel_checkin(&connection_, nullptr, nullptr) != 0 || !connection_) {
        relayLogError("main", "Could not checkin with brockel.");
        return;
    }
    for (;;) {
        Value request;
        if (hostlink::brockel_receive_message(connection_, &request) != 0 || !request.isDictionary()) {
            relayLogError("main", "Could not receive message from client.");
            break;
        }
        if (!handle(request)) break;
    }
    hostlink::brockel_disconnect(connection_);
    connection_ = nullptr;
}

bool DiagnosticsRelay::handle(const Value& request) {
    Value response{common::Dictionary{{"Status", Value("Success")}}};
    common::Dictionary diagnostics;
    bool goOn = true;
    const std::string* name = request.stringAt("Request");
    if (!name) {
        relayLogError("main", "The message did not contain a request element.");
        response.set("Status", "InvalidRequest");
    } else if (*name == "Goodbye") {
        goOn = false;
    } else if (*name == "All") {
        gather_gas_gauge_info(request, diagnostics);
        gather_nand_info(request, diagnostics);
        gather_wifi_info(request, diagnostics);
        gather_hdmi_info(request, diagnostics);
    } else if (*name == "GasGauge") {
        gather_gas_gauge_info(request, diagnostics);
    } else if (*name == "WiFi") {
        gather_wifi_info(request, diagnostics);
    } else if (*name == "HDMI") {
        gather_hdmi_info(request, diagnostics);
    } else if (*name == "Shutdown" || *name == "Restart") {
        powerDown(request, std::move(response), *name == "Restart");
        return false;
    } else if (*name == "Sleep") {
        if (const std::int32_t status = relaySleep(); status != 0) {
            response.set("Status", "Failure");
            response.set("ErrorCode", Value::int32(status));
        }
    } else if (*name == "Quorrin") {
        gather_quorrin_info(request, diagnostics);
    } else if (*name == "NAND") {
        gather_nand_info(request, diagnostics);
    } else if (*name == "IORegistry") {
        gather_rudiv_info(request, diagnostics);
    } else if (*name == "Obliterate") {
        if (const int status = do_obliterate(request); status != 0) {
            response.set("Status", "Failure");
            response.set("ErrorCode", Value::int32(status));
        }
    } else {
        response.set("Status", "UnknownRequest");
    }
    if (!diagnostics.empty()) response.set("Diagnostics", Value(std::move(diagnostics)));
    return sendResponse(response) && goOn;
}

// The relay frames its responses itself: the length, retried until all four bytes went, then
// the XML payload.
bool DiagnosticsRelay::sendResponse(const Value& response) {
    auto payload = common::plist::writeXml(response);
    if (!payload) {
        relayLogError("main", "Could not create CFData.");
        return false;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(payload->size());
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    auto sendAll = [&](const std::uint8_t* bytes, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = hostlink::brockel_send(connection_, bytes, size);
            if (sent <= 0) return false;
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    };
    if (!sendAll(header, sizeof header)) {
        relayLogError("main", ("Could not send message size " + std::to_string(length) + ".").c_str());
        return false;
    }
    return sendAll(payload->data(), payload->size());
}

void DiagnosticsRelay::powerDown(const Value& request, Value response, bool restart) {
    kDiagnosticsRelayLog.debug("sending response early");
    kDiagnosticsRelayLog.debug("brockel_send_message returned %d", hostlink::brockel_send_message(connection_, response, hostlink::kBrockelMessageFormatXml));
    kDiagnosticsRelayLog.debug("waiting for goodbye request");
    Value goodbye;
    kDiagnosticsRelayLog.debug("brockel_receive_message returned %d", hostlink::brockel_receive_message(connection_, &goodbye));
    kDiagnosticsRelayLog.debug("sending goodbye reply");
    hostlink::brockel_send_message(connection_, Value(common::Dictionary{{"Status", Value("Success")}}), hostlink::kBrockelMessageFormatXml);
    if (request.find("WaitForDisconnect")) {
        if (request.find("DisplayPass") || request.find("DisplayFail")) {
            kDiagnosticsRelayLog.debug("preparing CFUserNotification");
            kDiagnosticsRelayLog.debug("entering cfUserNotificationThread");
            // Pressing the button acts at once, while this thread still waits for the host.
            auto shown = platform::alerts::show(powerAlert(request, restart), platform::Queue::serial("com.tamsor.relvane.alert"),
                                                [restart](common::Result<platform::alerts::AlertResponse> answer) {
                                                    if (!answer) return;
                                                    kDiagnosticsRelayLog.debug(restart ? "CFUserNotificationCallback for REBOOT was called"
                                                                       : "CFUserNotificationCallback for SHUTDOWN was called");
                                                    act(restart);
                                                });
            kDiagnosticsRelayLog.debug("creating notification returned %d", shown ? 0 : -1);
            if (shown) alert_ = std::move(*shown);
        }
        kDiagnosticsRelayLog.debug("waiting until disconnect");
        char bytes[8];
        kDiagnosticsRelayLog.debug("brockel_recv returned %d", static_cast<int>(hostlink::brockel_recv(connection_, bytes, sizeof bytes)));
    }
    act(restart);
}

// The device's reboot call is the simulator's power-change request: recorded, never the host's.
void DiagnosticsRelay::act(bool restart) {
    if (!device().requestPowerChange(restart ? "Reboot" : "Shutdown", "Relvane")) {
        std::fputs(restart ? "unable to restart - exiting\n" : "unable to shutdown - exiting\n", stderr);
        std::exit(1);
    }
    // The device goes down here; the relay has nothing left to serve.
    std::exit(0);
}

std::int32_t DiagnosticsRelay::relaySleep() {
    auto outcome = device().sleep();
    if (!outcome) {
        std::fprintf(stderr, "sleep failed - cannot find power management (0x%08x)\n", static_cast<unsigned>(kNoPowerManagement));
        return kNoPowerManagement;
    }
    if (!outcome->slept) {
        std::fprintf(stderr, "sleep failed (0x%08x)\n", static_cast<unsigned>(kSleepCancelled));
        return kSleepCancelled;
    }
    return 0;
}

int DiagnosticsRelay::do_obliterate(const Value& request) {
    auto internal = device().property("InternalBuild");
    if (!internal || !internal->isBool() || !*internal->asBool()) {
        relayLogError("do_obliterate", "obliteration denied: not running internal build.");
        return 1;
    }
    const Value* partitionOnly = request.find("DataPartitionOnly");
    const bool dataOnly = partitionOnly && partitionOnly->isBool() && *partitionOnly->asBool();
    const char* type = dataOnly ? "ObliterateDataPartition" : "ObliterationTypeWipeAndBrick";
    kDiagnosticsRelayLog.error("obliteration starting: SIOP orders being transmitted.");
    // The erase library's entry point is the simulator's erase request, carrying the options'
    // type ("DisplayProgressBar" and the message do not change what it records).
    const int result = device().requestPowerChange("Erase", std::string(type) + ": Relvane executed SIOP.") ? 0 : -1;
    if (result == 0)
        kDiagnosticsRelayLog.error("SIOP orders accepted: welcome to the Stone Age.");
    else
        kDiagnosticsRelayLog.error("SIOP orders failed (%d): how did we end up here?", result);
    return result;
}

}  // namespace relvane
