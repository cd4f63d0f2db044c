// Fixed places of the installation on this platform.
#pragma once

namespace quilmo::platform {

// Directory that holds the hub's PEM certificate and key files, with trailing separator.
inline constexpr const char* kCertificateDir = "/etc/wacs/crt/";

}  // namespace quilmo::platform
