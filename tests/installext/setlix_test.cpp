// libSetlix loaded as an installer loads it: by file name, exports looked up by name.
#include "installext/setlix.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

namespace {

// The directory is a build-time macro; the same path goes to dlopen and to nm, so both look at one
// file.
const std::string kLibrary = std::string(QUILMO_BIN_DIR) + "/libSetlix.so";

class SetlixTest : public ::testing::Test {
 protected:
  // Runs once before the first test and fills the static pointers that the tests share. RTLD_NOW
  // makes an unresolved symbol fail here rather than at the first call; RTLD_LOCAL keeps the
  // exports out of the global scope, so they are reached through the handle.
  static void SetUpTestSuite() {
    handle_ = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    GetRandomPassword_ = Lookup<decltype(GetRandomPassword_)>("GetRandomPassword");
    GetIP_ = Lookup<decltype(GetIP_)>("GetIP");
    PortAvailable_ = Lookup<decltype(PortAvailable_)>("PortAvailable");
    FindAvailablePort_ = Lookup<decltype(FindAvailablePort_)>("FindAvailablePort");
  }
  static void TearDownTestSuite() { ::dlclose(handle_); }

  // The cast cannot be checked by the compiler: the pointer type passed as Fn must match the
  // signature of the exported function, or the call itself goes wrong.
  template <typename Fn>
  static Fn Lookup(const char* name) {
    void* symbol = ::dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  static inline void* handle_ = nullptr;
  static inline int32_t (*GetRandomPassword_)(char*) = nullptr;
  static inline int32_t (*GetIP_)(char*) = nullptr;
  static inline int32_t (*PortAvailable_)(int32_t) = nullptr;
  static inline int32_t (*FindAvailablePort_)(int32_t, int32_t) = nullptr;
};

// Holds a port on 127.0.0.1 like another program's server would.
class HeldPort {
 public:
  // Port 0 lets the system choose a free port, which getsockname then reads back into port_. A
  // given port may already be in use, so callers check ok() first.
  explicit HeldPort(int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { Release(); }
  // Clearing fd_ keeps the destructor from closing the descriptor a second time. port_ stays, so a
  // test can still probe the released number.
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

TEST_F(SetlixTest, ExportsExactlyTheFourFunctions) {
  FILE* nm = ::popen(("nm -D --defined-only " + kLibrary).c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string text(line);
    // A line reads like "0000000000001139 T GetIP": the first blank is at 16, the kind at 17 and
    // the name starts at 19.
    const size_t type = text.find(' ');
    if (type == std::string::npos || text.size() < type + 3) continue;
    const char kind = text[type + 1];
    // T, D and B are code, initialised and zeroed data, W and V weak symbols; other kinds are not
    // counted as exports.
    if (kind != 'T' && kind != 'D' && kind != 'B' && kind != 'W' && kind != 'V') continue;
    std::string name = text.substr(type + 3);
    name.erase(name.find_last_not_of("\r\n") + 1);
    exported.insert(name);
  }
  ::pclose(nm);
  // Comparing whole sets fails on a missing function as well as on an additional one.
  EXPECT_EQ(exported, (std::set<std::string>{"FindAvailablePort", "GetIP", "GetRandomPassword",
                                             "PortAvailable"}));
}

TEST_F(SetlixTest, PasswordsHaveTheirShapeAndSpread) {
  constexpr int kDraws = 20000;
  std::map<char, int> counts;
  int with_upper = 0, with_extra = 0;
  std::set<std::string> distinct;
  for (int i = 0; i < kDraws; ++i) {
    // Ten characters plus the terminating zero. The filler '#' is outside the permitted
    // characters, so a position left unwritten fails the check below.
    std::array<char, 11> pwd;
    pwd.fill('#');
    ASSERT_EQ(GetRandomPassword_(pwd.data()), 0);
    const std::string text(pwd.data());
    ASSERT_EQ(text.size(), 10u);
    int upper = 0, extra = 0;
    for (const char c : text) {
      ASSERT_TRUE(std::islower(c) || std::isdigit(c) || std::isupper(c) || c == '_' || c == '!')
          << text;
      upper += std::isupper(c) ? 1 : 0;
      extra += (c == '_' || c == '!') ? 1 : 0;
      ++counts[c];
    }
    // With at most one of each per password, the sums below count passwords, not just characters.
    ASSERT_LE(upper, 1) << text;
    ASSERT_LE(extra, 1) << text;
    with_upper += upper;
    with_extra += extra;
    distinct.insert(text);
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kDraws));
  // A single-use class is almost always drawn once within ten characters.
  EXPECT_GT(with_upper, kDraws * 8 / 10);
  EXPECT_GT(with_extra, kDraws * 8 / 10);
  // Lower-case letters and digits come in equal expectation, each character uniformly.
  int lower_total = 0, digit_total = 0;
  for (char c = 'a'; c <= 'z'; ++c) lower_total += counts[c];
  for (char c = '0'; c <= '9'; ++c) digit_total += counts[c];
  // The cast avoids integer division, which would cut a ratio of 0.99 down to 0.
  EXPECT_NEAR(static_cast<double>(lower_total) / digit_total, 1.0, 0.05);
  // The margin is relative: 91000 letters in total give 3500 for each, plus or minus 525. Digits
  // get a tighter margin because ten of them share about the same total, so each count is larger.
  for (char c = 'a'; c <= 'z'; ++c)
    EXPECT_NEAR(counts[c], lower_total / 26.0, lower_total / 26.0 * 0.15) << c;
  for (char c = '0'; c <= '9'; ++c)
    EXPECT_NEAR(counts[c], digit_total / 10.0, digit_total / 10.0 * 0.1) << c;
  EXPECT_NEAR(counts['_'], counts['!'], (counts['_'] + counts['!']) * 0.05);
}

TEST_F(SetlixTest, PortHeldByAnotherProgramIsTakenAndFreeAfterwards) {
  HeldPort held;
  ASSERT_TRUE(held.ok());
  // 1 means taken and 0 means free, the reverse of what a truth value would suggest.
  EXPECT_EQ(PortAvailable_(held.port()), 1);
  held.Release();
  EXPECT_EQ(PortAvailable_(held.port()), 0);
  EXPECT_EQ(PortAvailable_(held.port()), 0);  // the probe closes what it opened
}

TEST_F(SetlixTest, PortsOutsideTheRangeAreNotFree) {
  // Cut to 16 bits, 70000 would become 4464 and 65536 would become 0, so the range has to be
  // checked on the full 32-bit value.
  for (const int32_t port : {70000, -1, 65536, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(PortAvailable_(port), 1) << port;
  }
}

TEST_F(SetlixTest, FindsTheFirstFreePortPastHeldOnes) {
  // Two neighbouring held ports, then a free one.
  for (int attempt = 0; attempt < 20; ++attempt) {
    HeldPort first;
    HeldPort second(first.port() + 1);
    // The neighbours of a port chosen by the system may be in use. Continuing releases both
    // holders, and the next attempt starts from a newly chosen port.
    if (!second.ok() || PortAvailable_(first.port() + 2) != 0) continue;
    // The second argument is a count, not an end port. With the first port at 40000, a count of 10
    // reaches the free 40002, while a count of 2 covers just the held 40000 and 40001.
    EXPECT_EQ(FindAvailablePort_(first.port(), 10), first.port() + 2);
    EXPECT_EQ(FindAvailablePort_(first.port(), 2), 65535);  // the range holds no free port
    return;
  }
  GTEST_SKIP() << "no three neighbouring ports could be arranged";
}

TEST_F(SetlixTest, EmptyOrNegativeCountAnswersAtOnce) {
  EXPECT_EQ(FindAvailablePort_(40000, 0), 65535);
  EXPECT_EQ(FindAvailablePort_(40000, -5), 65535);
  // The start is already past the highest port, so even a positive count finds nothing.
  EXPECT_EQ(FindAvailablePort_(65536, 10), 65535);
}

TEST_F(SetlixTest, AddressIsDottedDecimalOrEmpty) {
  std::array<char, 16> ip;
  ip.fill('#');
  EXPECT_EQ(GetIP_(ip.data()), 0);
  const std::string text(ip.data());
  // An empty text is a valid answer and still comes with return value 0; a loopback address is
  // not.
  if (!text.empty()) {
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &parsed), 1) << text;
    EXPECT_FALSE(text.starts_with("127.")) << text;
  }
}

}  // namespace
