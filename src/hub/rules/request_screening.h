// How the command API takes a request, decided from its header, its peer and the callers'
// settings alone: served, or refused with a status and a German text; and the framing faults
// seen in a request's bytes before its header is parsed. The decisions touch nothing; the
// HTTP server carries them out, so every rule here is a table test without a socket.
#pragma once

#include <algorithm>
#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_codec.h"
#include "hub/rules/caller_policy.h"
#include "hub/rules/http_query.h"
#include "hub/rules/kivo2_conf.h"
#include "platform/asio.h"

namespace quilmo::hub {

inline constexpr std::string_view kHostRefused =
    "Unbekannter Servername: Aufrufe nimmt der Dienst nur unter dem Namen oder der Adresse "
    "dieses Computers an.";
inline constexpr std::string_view kOriginRefused =
    "Aufruf aus einer fremden Webseite: Der Dienst nimmt ihn nicht an.";
inline constexpr std::string_view kClientRefused =
    "Aufruf von einer nicht zugelassenen Adresse oder nicht unter localhost: Der Dienst nimmt "
    "ihn nicht an.";
inline constexpr std::string_view kNavigationRefused =
    "Befehle nimmt der Dienst nur als Abruf eines Programms oder eines Skripts (fetch) an, "
    "nicht aus einem Link, einer Adresszeile, einem Bild, einem Frame oder einem Formular.";
inline constexpr std::string_view kTokenRefused =
    "Aufruf von einem anderen Computer ohne gültigen clienttoken: Das Programm muss "
    "\"Authorization: Bearer \" und den clienttoken aus Kivo2.conf senden.";

// The request's peer and the name of the server it connected to, for the callers' rules.
struct Peer {
  asio::ip::address address;
  std::string local_host;  // the address the client connected to, as a Host value
};

// Why a request was refused, where the operator can change it: the refusals the server
// logs, each key at most once in a while.
enum class RefusedCaller {
  kNone,     // served, or refused for its form (logged nowhere: nothing to set)
  kOrigin,   // a web page whose origin is not in `alloworigins`
  kAddress,  // a program at an address not of this computer or `allowedclients`
  kToken,    // a caller of `allowedclients` without the clienttoken
};

// How a request is taken.
struct Screening {
  boost::beast::http::status refusal =
      boost::beast::http::status::unknown;  // set: answered with it and closed
  std::string text;                         // the refusal's body
  std::string allow_origin;                 // a foreign origin that may read the answer (CORS)
  bool preflight = false;                   // a browser's question before the real request
  RefusedCaller refused_caller = RefusedCaller::kNone;
  std::string refused_origin;  // kOrigin: the page's origin as it sent it
};

// The refusal of a page of `origin`, naming the key that would let it call.
inline std::string OriginRefusalText(std::string_view origin) {
  return "Aufruf aus der Webseite " + std::string(origin) +
         ": Der Dienst nimmt ihn nicht an. Soll diese Seite den Dienst aufrufen, tragen Sie "
         "ihren Ursprung in alloworigins in Kivo2.conf ein.";
}

// The value of the header field `name` (a known field or a name), empty when absent.
template <typename Fields, typename Name>
std::string_view Field(const boost::beast::http::request_header<Fields>& head, Name name) {
  const auto it = head.find(name);
  return it == head.end() ? std::string_view()
                          : std::string_view(it->value().data(), it->value().size());
}

template <typename Fields, typename Name>
bool Has(const boost::beast::http::request_header<Fields>& head, Name name) {
  return head.count(name) > 0;
}

// The framing faults a parser lets pass, decided from the bytes as they arrive: the server's
// read loop asks these before it feeds the parser.
//
// Whether the complete header block at the start of `bytes` folds a field over lines
// (obs-fold), which a proxy may read otherwise; nothing when the block is not complete yet.
inline std::optional<bool> HeaderFolds(std::string_view bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  for (size_t at = bytes.find("\r\n"); at < end; at = bytes.find("\r\n", at + 2)) {
    if (bytes[at + 2] == ' ' || bytes[at + 2] == '\t') return true;
  }
  return false;
}

// Whether the unread start `rest` of a chunked body holds a whole chunk line (with, for the
// last chunk, its trailer) that the parser still waits on: an extension whose quote is never
// closed, which it reads past the line's end for more.
inline bool StuckChunkLine(std::string_view rest) {
  if (rest.starts_with("\r\n")) rest.remove_prefix(2);  // the end of the chunk before
  if (rest.find("\r\n") == std::string_view::npos) return false;
  const std::string_view size = rest.substr(0, rest.find_first_not_of("0123456789abcdefABCDEF"));
  const bool last = size.find_first_not_of('0') == std::string_view::npos;
  return !last || rest.find("\r\n\r\n") != std::string_view::npos;
}

// The refusal of a request the parser could not read: its own errors, and the faults above,
// which the server's read loop reports as the parser's, get a 400. Nothing for the end of the
// connection before a request or a failure of the socket: the connection just ends.
inline std::optional<Screening> ParseFaultRefusal(const ErrorCode& ec) {
  namespace http = boost::beast::http;
  if (ec.category() != ErrorCode(http::error::bad_target).category() ||
      ec == http::error::end_of_stream) {
    return std::nullopt;
  }
  Screening s;
  s.refusal = http::status::bad_request;
  s.text = "Bad Request";
  return s;
}

namespace screening_detail {

namespace http = boost::beast::http;

// The framing rules that keep this server and a proxy in front of it reading the same
// requests: the transfer codings end in chunked, once, and are known; no length beside
// them, and one length, given once; one server name, and one with HTTP/1.1.
template <typename Fields>
http::status FramingFault(const http::request_header<Fields>& head) {
  std::string codings;
  for (auto [it, end] = head.equal_range(http::field::transfer_encoding); it != end; ++it) {
    codings += std::string(it->value()) + ",";
  }
  if (head.count(http::field::transfer_encoding) > 0) {
    std::vector<std::string> list;
    for (const auto& item : SplitList(codings)) {
      list.push_back(FoldCase(TrimControl(std::string_view(item).substr(0, item.find(';')))));
    }
    if (list.empty() || list.back() != "chunked" ||
        std::count(list.begin(), list.end(), "chunked") != 1 || head.version() < 11 ||
        head.count(http::field::content_length) > 0) {
      return http::status::bad_request;
    }
    if (list.size() > 1) return http::status::not_implemented;  // a coding other than chunked
  }
  // A list of lengths ("56, 56") or the field twice: a proxy may take another one.
  if (head.count(http::field::content_length) > 1 ||
      Field(head, http::field::content_length).find(',') != std::string_view::npos) {
    return http::status::bad_request;
  }
  const size_t hosts = head.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return http::status::bad_request;
  // Fields a browser sends once: two of them leave it open which one counts.
  for (const std::string_view once :
       {"Origin", "Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest", "Authorization"}) {
    if (head.count(boost::beast::string_view(once.data(), once.size())) > 1) {
      return http::status::bad_request;
    }
  }
  return http::status::unknown;
}

// Whether a browser's Fetch Metadata says the request may come from a page of another
// site: anything but a request the user typed ("none") or one of the hub's own pages.
template <typename Fields>
bool MaybeCrossSite(const http::request_header<Fields>& head) {
  if (!Has(head, "Sec-Fetch-Site")) return false;
  const std::string_view site = TrimControl(Field(head, "Sec-Fetch-Site"));
  return !EqualsIgnoreCase(site, "none") && !EqualsIgnoreCase(site, "same-origin");
}

// Whether a browser says the request is no script's fetch: a navigation (a link, the
// address bar, a frame, a form), an image, a style sheet, an object or a no-cors fetch.
// Only "cors" and "same-origin" fetches whose destination is "empty" are a script's.
template <typename Fields>
bool NotAFetch(const http::request_header<Fields>& head) {
  if (Has(head, "Sec-Fetch-Mode")) {
    const std::string_view mode = TrimControl(Field(head, "Sec-Fetch-Mode"));
    if (!EqualsIgnoreCase(mode, "cors") && !EqualsIgnoreCase(mode, "same-origin")) return true;
  }
  return Has(head, "Sec-Fetch-Dest") &&
         !EqualsIgnoreCase(TrimControl(Field(head, "Sec-Fetch-Dest")), "empty");
}

}  // namespace screening_detail

// Screens a request by its header: the framing, the server name it gives (421 for one
// that is not this hub's), whether it may run a command (403 for a browser's navigation
// or load of /exec), and its caller: a web page of `alloworigins`, the web stack on this
// computer naming a loopback host, or a program at an address of `allowedclients` that
// presents the clienttoken (403 for everyone else). A name taken only through
// `allowedhosts=*` is never the hub's own origin.
template <typename Fields>
Screening ScreenRequest(const boost::beast::http::request_header<Fields>& head,
                        const CallerPolicy& callers, const Peer& peer) {
  namespace http = boost::beast::http;
  using namespace screening_detail;
  Screening s;
  auto refuse = [&s](http::status status, std::string_view text) {
    s.refusal = status;
    s.text = text;
    return s;
  };
  if (const http::status fault = FramingFault(head); fault != http::status::unknown) {
    return refuse(fault, fault == http::status::bad_request ? "Bad Request" : "Not Implemented");
  }
  // Nothing here speaks another protocol (a WebSocket, say): such a request runs nothing.
  if (Has(head, http::field::upgrade)) return refuse(http::status::bad_request, "Bad Request");
  // The server name that counts: a target in absolute form names it in place of Host; a
  // request without any names the address it connected to.
  const std::string_view target(head.target().data(), head.target().size());
  std::string_view host = peer.local_host;
  if (const auto authority = TargetAuthority(target)) {
    if (authority->empty() || authority->find('@') != std::string_view::npos) {
      return refuse(http::status::bad_request, "Bad Request");
    }
    host = *authority;
  } else if (Has(head, http::field::host)) {
    host = Field(head, http::field::host);
  }
  const RequestHost parsed = ParseHost(host);
  if (!HostAllowed(parsed, callers)) {
    return refuse(http::status::misdirected_request, kHostRefused);
  }
  s.preflight = head.method() == http::verb::options && Has(head, "Access-Control-Request-Method");
  // A command runs only for a script's fetch or a program: a browser's navigation or load
  // of /exec (a link in a mail, an image, a frame) runs nothing, whatever site it came from.
  if (EqualsIgnoreCase(SplitTarget(target).first, "/exec") && NotAFetch(head)) {
    return refuse(http::status::forbidden, kNavigationRefused);
  }
  // A browser names the page's origin. An origin of `alloworigins` may call from any address
  // (the browser vouches for it); every other caller is a program of the web stack, which
  // sends no Origin, on this computer or at an address of `allowedclients`. The hub's own
  // pages hold no script, so a request with their origin counts as one without, but only
  // under a name of this hub: a rebound name is some other site's.
  const std::string_view origin = Field(head, http::field::origin);
  if (Has(head, http::field::origin) &&
      !(IsOwnOrigin(origin, parsed) && HostNamed(parsed, callers))) {
    if (!OriginListed(origin, callers)) {
      refuse(http::status::forbidden, OriginRefusalText(TrimControl(origin)));
      s.refused_caller = RefusedCaller::kOrigin;
      s.refused_origin = TrimControl(origin);
      return s;
    }
    s.allow_origin = TrimControl(origin);
    return s;
  }
  // A browser sends Fetch Metadata only to some addresses, and a plain GET of an image or a
  // form carries no Origin anywhere: the peer, the name and the token decide.
  if (s.preflight || MaybeCrossSite(head)) return refuse(http::status::forbidden, kOriginRefused);
  switch (ClientKindOf(peer.address, parsed, callers)) {
    case ClientKind::kWebStack:
      return s;
    case ClientKind::kListed:
      if (TokenPresented(Field(head, http::field::authorization), callers)) return s;
      refuse(http::status::forbidden, kTokenRefused);
      s.refused_caller = RefusedCaller::kToken;
      return s;
    case ClientKind::kNone:
      break;
  }
  refuse(http::status::forbidden, kClientRefused);
  s.refused_caller = RefusedCaller::kAddress;
  return s;
}

}  // namespace quilmo::hub
