// How many connections a server holds, per address and in all, and who makes room for a
// newcomer: the connection with the least claim to stay, never one that is busy. Decides
// only, from what the server tells of the connections it holds; the server closes. The agent
// server bounds its connections before their login with it, the HTTP server all of its.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quilmo::hub {

template <typename Address>
class ConnectionQuota {
 public:
  struct Limits {
    size_t per_address = 0;
    size_t total = 0;
    // This computer's own connections count to the total only (the web stack, with a page
    // in many tabs).
    bool loopback_total_only = false;
    // At the total cap the address that holds the most gives up a connection, and when none
    // of its can go the next one down; else the one with the least claim of all goes.
    bool fullest_address_gives = false;
  };

  // A connection the server holds, as the quota sees it.
  struct Held {
    Address address;
    bool may_go_for_address;  // may make room for a newcomer of its own address
    bool may_go;              // may make room at the total cap
    uint64_t claim;           // lower: less claim to stay (idle or waiting longer)
  };

  // A newcomer's room: none needed (full false), or who goes for it (an index into what the
  // server holds), or none can go and the newcomer is turned away.
  struct Verdict {
    bool full = false;
    std::optional<size_t> goes;
  };

  explicit ConnectionQuota(Limits limits) : limits_(limits) {}

  Verdict RoomFor(const std::vector<Held>& held, const Address& address, bool loopback) const {
    size_t same = 0;
    for (const Held& h : held) same += h.address == address ? 1 : 0;
    if (same >= limits_.per_address && !(loopback && limits_.loopback_total_only)) {
      return {true, Least(held, [&](const Held& h) {
                return h.address == address && h.may_go_for_address;
              })};
    }
    if (held.size() < limits_.total) return {};
    if (!limits_.fullest_address_gives) {
      return {true, Least(held, [](const Held& h) { return h.may_go; })};
    }
    std::map<Address, size_t> counts;
    for (const Held& h : held) ++counts[h.address];
    std::vector<std::pair<size_t, Address>> by_count;
    for (const auto& [a, n] : counts) by_count.emplace_back(n, a);
    std::stable_sort(by_count.begin(), by_count.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& [n, a] : by_count) {
      const auto goes = Least(held, [&](const Held& h) { return h.address == a && h.may_go; });
      if (goes) return {true, goes};
    }
    return {true, std::nullopt};
  }

 private:
  // The one of `held` with the least claim among those `eligible` picks.
  template <typename Pred>
  static std::optional<size_t> Least(const std::vector<Held>& held, Pred eligible) {
    std::optional<size_t> least;
    for (size_t i = 0; i < held.size(); ++i) {
      if (eligible(held[i]) && (!least || held[i].claim < held[*least].claim)) least = i;
    }
    return least;
  }

  const Limits limits_;
};

}  // namespace quilmo::hub
