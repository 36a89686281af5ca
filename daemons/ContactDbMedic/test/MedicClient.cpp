// The contacts doctor's requester in tests: "send" sends one message to its service and prints
// "sent <code>" (0: sent); the process stays until its input ends.

#include <iostream>
#include <string>

#include "platform/ipc/MachPort.h"

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "send") continue;
        auto right = platform::ipc::SendRight::lookUp("com.tamsor.ContactDbMedic");
        platform::ipc::MachMessage message;
        message.id = 1;
        const std::int32_t code = right ? (*right)->send(message) : -1;
        std::cout << "sent " << code << std::endl;
    }
    return 0;
}
