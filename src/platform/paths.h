// Fixed places of the installation on this platform.
#pragma once

namespace quilmo::platform {

// Directory that holds the hub's PEM certificate and key files, with trailing separator.
#if defined(_WIN32)
inline constexpr const char* kCertificateDir = "c:\\wacs\\crt\\";
#else
inline constexpr const char* kCertificateDir = "/etc/wacs/crt/";
#endif

// The separator of directories in a path, and the characters that end a path's directory
// part (on Windows also "/" and a drive's colon).
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
inline constexpr const char* kDirectoryEnds = "\\/:";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kDirectoryEnds = "/";
#endif

}  // namespace quilmo::platform
