// Windows network: the adapters' addresses and a Winsock socket on the loopback address.
#include "platform/net.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cwctype>
#include <vector>

namespace quilmo::platform {
namespace {

// Winsock is started once, on first use, and stays up for the process.
bool WinsockReady() {
  // A function-local static is initialised by one thread while others wait. A failed start is
  // remembered too, so later calls return false without another try.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

// Lower-casing comes before the duplicate check, so names that differ only in case count once:
// "PC1" as DNS name and as NetBIOS name gives the single entry "pc1". A kind that cannot be read
// is left out, so the list may be empty.
std::vector<std::string> OwnHostNames() {
  std::vector<std::string> names;
  for (const auto kind :
       {ComputerNameDnsHostname, ComputerNameDnsFullyQualified, ComputerNameNetBIOS}) {
    wchar_t buffer[256] = {};
    DWORD size = static_cast<DWORD>(std::size(buffer));
    // Going in, size is the buffer's capacity in characters; on success it is the length without
    // the terminator, which the next line relies on.
    if (!::GetComputerNameExW(kind, buffer, &size) || size == 0) continue;
    std::wstring wide(buffer, size);
    std::transform(wide.begin(), wide.end(), wide.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    // UTF-8 by hand: the installer helper builds this file without the rest of the layer.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    // The length passed in excludes a terminator, so n does too and the string needs no trimming.
    // A failed conversion gives 0.
    std::string name(static_cast<size_t>(std::max(n, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), n,
                          nullptr, nullptr);
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  return names;
}

// Takes the system's adapter order and returns an empty string when the query fails or no adapter
// qualifies.
std::string FirstIPv4Address() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // On overflow the call stores the needed size in size, so the next round allocates enough.
  // Adapters can be added in between, hence more than one retry; a third overflow ends in the
  // empty result.
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = ::GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return {};
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      continue;
    }
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN];
      const auto* in = reinterpret_cast<const sockaddr_in*>(address);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) return text;
    }
  }
  return {};
}

// The answer holds only for the moment of the call, as the probe socket is closed again. Port 0
// passes the check and lets the system choose a free port.
bool CanListenOnLoopback(int32_t port) {
  if (port < 0 || port > 65535 || !WinsockReady()) return false;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  // As the servers open their ports: exclusively, since a reused port could be taken over.
  const BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only a bound socket is set to listen: a failed bind skips listen.
  const bool ok = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::listen(s, SOMAXCONN) == 0;
  ::closesocket(s);
  return ok;
}

}  // namespace quilmo::platform
