/*
 * Passes a finished line to each sink in turn, the always-log last, so a reader who has seen the
 * records may still have to wait for it. An ordinary line leaves two diagnostics records and a
 * start-up line one, which matters when counting them.
 */
#include "daemons/tiklomessagesd/PXLog.h"

#include "platform/messagingclient/AlwaysLog.h"
#include "platform/messagingclient/Diagnostics.h"

namespace tiklomessagesd {

namespace mc = platform::messagingclient;

namespace {

void alwaysLogLine(const std::string& text) {
    if (mc::alwaysLogWillLog(kDiagnosticsTag)) mc::alwaysLog(kDiagnosticsTag, text);
}

}  // namespace

void logLine(const std::string& text) {
    kPXLog.info("%{public}s", text);
    mc::recordDiagnostic(mc::DiagnosticsKind::Line, mc::kFoundationCategory, kDiagnosticsTag, 0, text);
    mc::recordDiagnostic(mc::DiagnosticsKind::Event, mc::kFoundationCategory, kDiagnosticsTag, 0, text);
    alwaysLogLine(text);
}

void logStartUpLine(const std::string& text) {
    kPXLog.info("%{public}s", text);
    mc::recordDiagnostic(mc::DiagnosticsKind::Line, mc::kFoundationCategory, kDiagnosticsTag, 0, text);
    alwaysLogLine(text);
}

}  // namespace tiklomessagesd
