#include "daemons/zepd/protocol/ProtocolConstants.h"

namespace zepd {

bool isIncomingCommand(std::uint8_t command) {
    switch (static_cast<Command>(command)) {
        case Command::Connected:
        case Command::Message:
        case Command::MessageAcknowledge:
        case Command::KeepAliveResponse:
        case Command::Destination:
        case Command::Flush:
        case Command::FlushResponse:
        case Command::AppTokenGenerateResponse:
        case Command::KeepAliveAck:
        case Command::Redirect:
            return true;
        default:
            return false;
    }
}

std::string ZEPInterfaceToNSString(std::int64_t interfaceCode) {
    switch (interfaceCode) {
        case 0: return "WWAN";
        case 1: return "NonCellular";
        case 2: return "Count";
        case 3: return "None";
        case 4: return "Proxy";
        default: return "UnknownInterface " + std::to_string(interfaceCode);
    }
}

}  // namespace zepd
