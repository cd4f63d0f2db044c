// The screening of the command API's requests, decided from a request's header alone.
#include "hub/rules/request_screening.h"

#include <gtest/gtest.h>

namespace quilmo::hub {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kToken = "k7Qw-2vLp-9xRt";

// The header of `raw` ("GET /x HTTP/1.1\r\nHost: ...\r\n", the empty line added) as the
// server's parser reads it, screened.
Screening ScreenRaw(const std::string& raw, const CallerPolicy& policy, const char* peer) {
  http::request_parser<http::empty_body> parser;
  parser.eager(false);
  ErrorCode ec;
  const std::string bytes = raw + "\r\n";
  parser.put(asio::buffer(bytes), ec);
  EXPECT_TRUE(parser.is_header_done()) << raw << ec.message();
  return ScreenRequest(parser.get().base(), policy,
                       Peer{asio::ip::make_address(peer), "127.0.0.1"});
}

CallerPolicy Policy() {
  CallerPolicy policy;
  policy.host_names = {"praxis-pc"};
  policy.origins = {"https://termine.example"};
  policy.clients = {*ParseAddressRange("192.0.2.11")};
  policy.client_token = std::string(kToken);
  return policy;
}

// A browser's navigation, load or no-cors fetch of /exec runs nothing, whatever site it
// comes from; a script's fetch and a program run commands; the status page and the agent
// count still answer a navigation.
TEST(RequestScreeningTest, OnlyFetchStyleCallsRunCommands) {
  const std::string local = "Host: 127.0.0.1:38921\r\n";
  const std::string allowed = "Origin: https://termine.example\r\n";
  auto get = [&](const std::string& target, const std::string& fields) {
    return "GET " + target + " HTTP/1.1\r\n" + local + fields;
  };
  auto fetch = [](const char* site, const char* mode, const char* dest) {
    return std::string("Sec-Fetch-Site: ") + site + "\r\nSec-Fetch-Mode: " + mode +
           "\r\nSec-Fetch-Dest: " + dest + "\r\n";
  };
  const struct {
    const char* name;
    std::string request;
    http::status refusal;  // unknown: served
  } kCases[] = {
      {"a program", get("/exec?command=x", ""), http::status::unknown},
      {"a link typed or opened from a mail",
       get("/exec?command=x", fetch("none", "navigate", "document")), http::status::forbidden},
      {"a link, the path in capitals",
       get("/EXEC?command=x", fetch("none", "navigate", "document")), http::status::forbidden},
      {"a frame", get("/exec?command=x", fetch("same-origin", "nested-navigate", "iframe")),
       http::status::forbidden},
      {"an image", get("/exec?command=x", fetch("same-origin", "no-cors", "image")),
       http::status::forbidden},
      {"a no-cors fetch", get("/exec?command=x", fetch("same-origin", "no-cors", "empty")),
       http::status::forbidden},
      {"a WebSocket's request",
       get("/exec?command=x", fetch("same-origin", "websocket", "websocket")),
       http::status::forbidden},
      {"an unknown mode", get("/exec?command=x", fetch("same-origin", "teleport", "empty")),
       http::status::forbidden},
      {"a fetch for a script", get("/exec?command=x", fetch("same-origin", "cors", "script")),
       http::status::forbidden},
      {"a destination alone", get("/exec?command=x", "Sec-Fetch-Dest: object\r\n"),
       http::status::forbidden},
      {"a mode alone", get("/exec?command=x", "Sec-Fetch-Mode: navigate\r\n"),
       http::status::forbidden},
      {"two modes", get("/exec?command=x", "Sec-Fetch-Mode: cors\r\nSec-Fetch-Mode: navigate\r\n"),
       http::status::bad_request},
      {"two destinations",
       get("/exec?command=x", "Sec-Fetch-Dest: empty\r\nSec-Fetch-Dest: image\r\n"),
       http::status::bad_request},
      {"the hub's own script", get("/exec?command=x", fetch("same-origin", "same-origin", "empty")),
       http::status::unknown},
      {"the hub's own CORS fetch", get("/exec?command=x", fetch("same-origin", "cors", "empty")),
       http::status::unknown},
      {"an allowed page's fetch",
       get("/exec?command=x", allowed + fetch("cross-site", "cors", "empty")),
       http::status::unknown},
      {"an allowed page's navigation",
       get("/exec?command=x", allowed + fetch("cross-site", "navigate", "document")),
       http::status::forbidden},
      {"an allowed page's form",
       "POST /exec?command=x HTTP/1.1\r\n" + local + allowed +
           fetch("cross-site", "navigate", "iframe"),
       http::status::forbidden},
      {"the status page navigated to", get("/", fetch("none", "navigate", "document")),
       http::status::unknown},
      {"the agent count navigated to", get("/clientcount", fetch("none", "navigate", "document")),
       http::status::unknown},
      {"/exec/ is the status page", get("/exec/", fetch("none", "navigate", "document")),
       http::status::unknown},
  };
  const CallerPolicy policy = Policy();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Screening s = ScreenRaw(c.request, policy, "127.0.0.1");
    EXPECT_EQ(s.refusal, c.refusal);
    if (c.refusal == http::status::forbidden) {
      EXPECT_EQ(s.text, kNavigationRefused);
    }
  }
}

// A program at an address of allowedclients shows the clienttoken; the web stack on this
// computer needs none.
TEST(RequestScreeningTest, AllowedClientsPresentTheToken) {
  const std::string exec = "GET /exec?command=x HTTP/1.1\r\nHost: 192.0.2.10:38921\r\n";
  const std::string token(kToken);
  const struct {
    const char* name;
    const char* peer;
    std::string fields;
    http::status refusal;
    bool bad_token;
  } kCases[] = {
      {"the token", "192.0.2.11", "Authorization: Bearer " + token + "\r\n", http::status::unknown,
       false},
      {"the scheme in small letters", "192.0.2.11", "Authorization: bearer " + token + "\r\n",
       http::status::unknown, false},
      {"no token", "192.0.2.11", "", http::status::forbidden, true},
      {"a wrong token", "192.0.2.11", "Authorization: Bearer k7Qw-2vLp-9xRT\r\n",
       http::status::forbidden, true},
      {"a longer token", "192.0.2.11", "Authorization: Bearer " + token + "x\r\n",
       http::status::forbidden, true},
      {"an empty token", "192.0.2.11", "Authorization: Bearer \r\n", http::status::forbidden, true},
      {"the token without its scheme", "192.0.2.11", "Authorization: " + token + "\r\n",
       http::status::forbidden, true},
      {"another scheme", "192.0.2.11", "Authorization: Basic " + token + "\r\n",
       http::status::forbidden, true},
      {"two fields", "192.0.2.11",
       "Authorization: Bearer " + token + "\r\nAuthorization: Bearer x\r\n",
       http::status::bad_request, false},
      {"the token from an address not listed", "192.0.2.12",
       "Authorization: Bearer " + token + "\r\n", http::status::forbidden, false},
  };
  const CallerPolicy policy = Policy();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Screening s = ScreenRaw(exec + c.fields, policy, c.peer);
    EXPECT_EQ(s.refusal, c.refusal);
    EXPECT_EQ(s.refused_caller == RefusedCaller::kToken, c.bad_token);
    if (c.bad_token) {
      EXPECT_EQ(s.text, kTokenRefused);
    }
  }
  // The web stack on this computer, as before.
  EXPECT_EQ(ScreenRaw("GET /exec HTTP/1.1\r\nHost: localhost\r\n", policy, "127.0.0.1").refusal,
            http::status::unknown);
  // Without a token set nobody is let in by one.
  CallerPolicy no_token = policy;
  no_token.client_token.clear();
  EXPECT_EQ(ScreenRaw(exec + "Authorization: Bearer \r\n", no_token, "192.0.2.11").refusal,
            http::status::forbidden);
}

// A page whose name was rebound to this computer's address (DNS rebinding) reads nothing
// and runs nothing, whatever the settings: its requests name its own host and, when the
// browser sends one, its own origin.
TEST(RequestScreeningTest, ReboundNamesAreNeverServed) {
  const std::string host = "Host: rebound.example:38921\r\n";
  const std::string own_origin = "Origin: http://rebound.example:38921\r\n";
  const std::string token(kToken);
  const std::string requests[] = {
      "GET /exec?command=x HTTP/1.1\r\n" + host,
      "GET /exec?command=x HTTP/1.1\r\n" + host +
          "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n",
      "POST /exec?command=x HTTP/1.1\r\n" + host + own_origin +
          "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n",
      "GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-origin\r\n",
      "GET /clientcount HTTP/1.1\r\n" + host + own_origin,
      "GET http://rebound.example:38921/exec?command=x HTTP/1.1\r\nHost: localhost\r\n",
  };
  int combinations = 0;
  for (const char* hosts : {"", "*", "rebound.example", "praxis-pc, *"}) {
    for (const char* clients : {"", "127.0.0.1", "192.0.2.0/24", "0.0.0.0/0"}) {
      for (const char* origins : {"", "https://termine.example"}) {
        for (const char* peer : {"127.0.0.1", "192.0.2.11"}) {
          CallerPolicy policy;
          for (const auto& name : SplitList(hosts)) {
            if (name == "*") {
              policy.any_host = true;
            } else {
              policy.host_names.push_back(name);
            }
          }
          if (*clients != '\0') {
            policy.clients = {*ParseAddressRange(clients)};
            policy.client_token = token;
          }
          policy.origins = SplitList(origins);
          for (const auto& request : requests) {
            SCOPED_TRACE(std::string("allowedhosts=") + hosts + " allowedclients=" + clients +
                         " alloworigins=" + origins + " from " + peer + "\n" + request);
            const Screening s = ScreenRaw(request, policy, peer);
            EXPECT_TRUE(s.refusal == http::status::forbidden ||
                        s.refusal == http::status::misdirected_request)
                << static_cast<int>(s.refusal);
            ++combinations;
          }
        }
      }
    }
  }
  EXPECT_EQ(combinations, 4 * 4 * 2 * 2 * 6);
}

// The framing faults the read loop sees in the bytes before the parser does: a header field
// folded over lines, and a chunk line the parser would wait on past its end.
TEST(RequestScreeningTest, FramingFaultsInTheBytes) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<bool> folds;  // nothing: the header block is not complete yet
  } kFolds[] = {
      {"a plain header", "GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n\r\n", false},
      {"a field folded with a blank", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", true},
      {"a field folded with a tab", "GET / HTTP/1.1\r\nHost: a\r\n\t.b\r\n\r\n", true},
      {"a blank in the body after the block", "POST / HTTP/1.1\r\nX: a\r\n\r\n b", false},
      {"an incomplete block", "GET / HTTP/1.1\r\nX: a\r\n b", std::nullopt},
  };
  for (const auto& c : kFolds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeaderFolds(c.bytes), c.folds);
  }
  const struct {
    const char* name;
    std::string rest;  // what the parser left unread of a chunked body
    bool stuck;
  } kChunks[] = {
      {"no whole line yet", "5;a=\"x", false},
      {"an open quote, the line ended", "5;a=\"x\r\nhello", true},
      {"the end of the chunk before, then an open quote", "\r\n5;a=\"x\r\n", true},
      {"the last chunk without its trailer's end", "0;a=\"x\r\nT: v\r\n", false},
      {"the last chunk with its trailer", "0;a=\"x\r\nT: v\r\n\r\n", true},
      {"the last chunk, zeros", "000;a=\"x\r\n\r\n", true},
  };
  for (const auto& c : kChunks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StuckChunkLine(c.rest), c.stuck);
  }
}

// What the parser could not read is refused with a 400; the end of the connection or a
// failure of its socket ends it without an answer.
TEST(RequestScreeningTest, ParseFaultsAreBadRequests) {
  const struct {
    const char* name;
    ErrorCode error;
    bool refused;
  } kCases[] = {
      {"a target that does not parse", http::error::bad_target, true},
      {"a header too long or folded", http::error::header_limit, true},
      {"an open quote in a chunk line", http::error::bad_chunk_extension, true},
      {"the connection ends mid-request", http::error::partial_message, true},
      {"the connection ends before a request", http::error::end_of_stream, false},
      {"the peer resets the connection", asio::error::connection_reset, false},
      {"the server closes the socket", asio::error::operation_aborted, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto refusal = ParseFaultRefusal(c.error);
    ASSERT_EQ(refusal.has_value(), c.refused);
    if (!refusal) continue;
    EXPECT_EQ(refusal->refusal, http::status::bad_request);
    EXPECT_EQ(refusal->text, "Bad Request");
    EXPECT_EQ(refusal->refused_caller, RefusedCaller::kNone);  // nothing for the log
  }
}

}  // namespace
}  // namespace quilmo::hub
