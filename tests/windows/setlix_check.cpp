// Loads Setlix.dll as an installer does (LoadLibrary, GetProcAddress by plain name) and
// calls its four functions. Prints one line per check and "N passed, M failed".
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>

#include "installext/setlix.h"

namespace {

// Loads the library named by the first argument, looks up its four functions and calls them,
// counting each result in passed or failed. A failed load or a missing export ends the run early
// with exit code 1, since the later calls would go through null pointers. The port checks depend
// on their order: one port is tested while a socket here listens on it and again after that socket
// is closed.
int passed = 0;
int failed = 0;

void Check(bool ok, const char* what, const std::string& detail = "") {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, detail.empty() ? "" : ": ",
              detail.c_str());
  (ok ? passed : failed)++;
}

template <typename Function>
Function Find(HMODULE lib, const char* name) {
  // The step through void* keeps compilers from warning about a cast between unlike function
  // types. A name that is not exported gives null, which main tests before any call.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(lib, name)));
}

}  // namespace

int main(int argc, char** argv) {
  const char* dll = argc > 1 ? argv[1] : "Setlix.dll";
  HMODULE lib = ::LoadLibraryA(dll);
  if (lib == nullptr) {
    std::printf("FAIL LoadLibrary %s: error %lu\n0 passed, 1 failed\n", dll, ::GetLastError());
    return 1;
  }
  using Text = int32_t(SETLIX_CALL*)(char*);
  using Port = int32_t(SETLIX_CALL*)(int32_t);
  using FindPort = int32_t(SETLIX_CALL*)(int32_t, int32_t);
  const auto password = Find<Text>(lib, "GetRandomPassword");
  const auto ip = Find<Text>(lib, "GetIP");
  const auto available = Find<Port>(lib, "PortAvailable");
  const auto find = Find<FindPort>(lib, "FindAvailablePort");
  Check(password && ip && available && find, "four exports under their plain names");
  if (!(password && ip && available && find)) {
    std::printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }

  // Ten characters and the terminating null fill the 11 bytes exactly.
  char pwd[11] = {};
  char other[11] = {};
  const int32_t first = password(pwd);
  Check(first == 0 && std::strlen(pwd) == 10, "GetRandomPassword gives 10 characters", pwd);
  const int32_t second = password(other);
  Check(second == 0 && std::strcmp(pwd, other) != 0, "two passwords differ");

  char address[16] = "x";
  const int32_t got = ip(address);
  Check(got == 0 && std::strcmp(address, "x") != 0 && std::strlen(address) < 16,
        "GetIP writes an address or the empty text", address);

  // A port held by a listening socket of ours is not free; once closed, it is.
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The port stays 0, so bind lets the system choose a free one, and getsockname then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(s, 1);
  int length = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
  const int held = ntohs(addr.sin_port);
  Check(available(held) == 1, "PortAvailable: a port in use is not free", std::to_string(held));
  // The range holds just the port in use, so the answer must be 65535, the value for none found.
  Check(find(held, 1) == 65535, "FindAvailablePort: none free among one port in use");
  ::closesocket(s);
  Check(available(held) == 0, "PortAvailable: the closed port is free");
  // 70000 cut to 16 bits would be 4464, a valid port, so the range has to be checked on the full
  // number.
  Check(available(70000) == 1 && available(-1) == 1, "ports outside 0..65535 are not free");
  // If held is 50000, results from 50000 to 50009 pass.
  const int32_t found = find(held, 10);
  Check(found >= held && found < held + 10, "FindAvailablePort finds one", std::to_string(found));

  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
