#pragma once
// mobile_jaskel: gives a host file access to one user app's data container, or to its
// Documents folder, over the host link. One instance per host connection: it checks the app,
// answers "Complete", serves the folder with the file protocol of libs/fileconduit (every
// path confined beneath it) and ends when the host does.

#include <optional>
#include <string>

#include "common/value/Value.h"

namespace hostlink {
struct brockel_connection;
}

namespace jaskel {

inline constexpr std::string_view kServiceName = "com.tamsor.mobile.jaskel";

enum class VendMode { Container, Documents };

class ContainerVendor {
public:
    static ContainerVendor& shared();
    // Checks in on the main queue; false when it cannot.
    bool start();

private:
    void handleConnection(hostlink::brockel_connection* connection);
    // The error code of a refused vend; none once serving has begun (the instance then ends
    // when the host closes).
    std::optional<std::string> vend(hostlink::brockel_connection* connection, const std::string& identifier, VendMode mode);
    [[noreturn]] static void finish(hostlink::brockel_connection* connection);
};

}  // namespace jaskel
