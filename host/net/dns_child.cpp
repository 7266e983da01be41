// Look-ups of a DNS child. Order: the host table, the service's cache (when
// the child enables it), the hosts file (only with the host's resolver
// configuration), then DNS through c-ares. Answers keep the order of the
// answer section, so the first address is the server's first.
#include "host/net/dns_child.h"

#include <algorithm>
#include <cstring>

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include "host/net/dns_name.h"
#include "host/net/host_table.h"

namespace tessaro::host::net {
namespace {

constexpr int kClassInternet = 1;
constexpr int kTypeA = 1;
constexpr int kTypeAaaa = 28;

EFI_STATUS StatusFromAres(int status) {
  switch (status) {
    case ARES_SUCCESS: return EFI_SUCCESS;
    case ARES_ENOTFOUND:  // NXDOMAIN
    case ARES_ENODATA:    // the name exists, with no address of this family
      return EFI_NOT_FOUND;
    case ARES_ETIMEOUT:
    // Every try ended in an ICMP refusal, or in a SERVFAIL or REFUSED that
    // sent c-ares on to the next server: no usable answer either.
    case ARES_ECONNREFUSED:
      return EFI_TIMEOUT;
    case ARES_ENOMEM: return EFI_OUT_OF_RESOURCES;
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION: return EFI_ABORTED;
    default:  // EBADRESP (a malformed answer), EFORMERR, ENOTIMP...
      return EFI_DEVICE_ERROR;
  }
}

// The addresses of an answer in answer-section order, and the smallest TTL.
int ParseAnswer(bool ipv6, const unsigned char* answer, int length, std::vector<DnsAddress>* out, uint32_t* ttl) {
  int count = kMaxAnswerAddresses;
  int status;
  *ttl = UINT32_MAX;
  if (ipv6) {
    ares_addr6ttl records[kMaxAnswerAddresses];
    status = ares_parse_aaaa_reply(answer, length, nullptr, records, &count);
    for (int i = 0; status == ARES_SUCCESS && i < count; ++i) {
      DnsAddress address{};
      std::memcpy(address.data(), &records[i].ip6addr, 16);
      out->push_back(address);
      *ttl = std::min<uint32_t>(*ttl, static_cast<uint32_t>(std::max(records[i].ttl, 0)));
    }
  } else {
    ares_addrttl records[kMaxAnswerAddresses];
    status = ares_parse_a_reply(answer, length, nullptr, records, &count);
    for (int i = 0; status == ARES_SUCCESS && i < count; ++i) {
      DnsAddress address{};
      std::memcpy(address.data(), &records[i].ipaddr, 4);
      out->push_back(address);
      *ttl = std::min<uint32_t>(*ttl, static_cast<uint32_t>(std::max(records[i].ttl, 0)));
    }
  }
  if (status == ARES_SUCCESS && out->empty()) status = ARES_ENODATA;
  return status;
}

}  // namespace

DnsChild::DnsChild(DnsService& service, NetServices& services) : service_(service), services_(services) {
  dns4_.Protocol = Dns4ProtocolTemplate();
  dns4_.Child = this;
  dns6_.Protocol = Dns6ProtocolTemplate();
  dns6_.Child = this;
}

DnsChild::~DnsChild() { Reset(); }

const EFI_GUID& DnsChild::ProtocolGuid() const { return Ipv6() ? gEfiDns6ProtocolGuid : gEfiDns4ProtocolGuid; }

void* DnsChild::Interface() {
  if (Ipv6()) return &dns6_.Protocol;
  return &dns4_.Protocol;
}

DnsChild* DnsChild::From(EFI_DNS4_PROTOCOL* protocol) {
  return protocol == nullptr ? nullptr : reinterpret_cast<Dns4Interface*>(protocol)->Child;
}

DnsChild* DnsChild::From(EFI_DNS6_PROTOCOL* protocol) {
  return protocol == nullptr ? nullptr : reinterpret_cast<Dns6Interface*>(protocol)->Child;
}

EFI_STATUS DnsChild::Configure(const DnsChildConfig& config) {
  if (configured_) return EFI_ALREADY_STARTED;
  config_ = config;
  if (config_.servers.empty()) config_.servers = service_.ConfiguredServers();
  system_resolver_ = config_.servers.empty();
  const EFI_STATUS status = OpenResolver();
  if (EfiError(status)) return status;
  configured_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS DnsChild::OpenResolver() {
  static const int library = ares_library_init(ARES_LIB_INIT_ALL);
  if (library != ARES_SUCCESS) return EFI_DEVICE_ERROR;
  ares_options options{};
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  options.flags = config_.tcp ? ARES_FLAG_USEVC : 0;
  const uint32_t interval = config_.retry_interval != 0 ? config_.retry_interval : kDefaultDnsRetryInterval;
  const uint32_t retries = config_.retry_count != 0 ? config_.retry_count : kDefaultDnsRetries;
  options.timeout = static_cast<int>(interval * 1000);
  options.tries = static_cast<int>(retries + 1);
  std::string resolv_conf = service_.Settings().resolv_conf;
  if (system_resolver_ && !resolv_conf.empty()) {
    mask |= ARES_OPT_RESOLVCONF;
    options.resolvconf_path = resolv_conf.data();
  }
  ares_channel channel = nullptr;
  if (ares_init_options(&channel, &options, mask) != ARES_SUCCESS) return EFI_DEVICE_ERROR;
  if (!system_resolver_) {
    std::vector<ares_addr_port_node> nodes(config_.servers.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
      nodes[i].family = Ipv6() ? AF_INET6 : AF_INET;
      std::memcpy(Ipv6() ? static_cast<void*>(&nodes[i].addr.addr6) : static_cast<void*>(&nodes[i].addr.addr4),
                  config_.servers[i].data(), Ipv6() ? 16 : 4);
      nodes[i].udp_port = service_.Settings().port;
      nodes[i].tcp_port = service_.Settings().port;
    }
    if (ares_set_servers_ports(channel, nodes.data()) != ARES_SUCCESS) {
      ares_destroy(channel);
      return EFI_DEVICE_ERROR;
    }
  }
  channel_ = channel;
  return EFI_SUCCESS;
}

void DnsChild::Reset() {
  // Destroying the channel calls back every query still in it.
  if (channel_ != nullptr) ares_destroy(channel_);
  channel_ = nullptr;
  for (auto& lookup : lookups_) {
    lookup->in_resolver = false;
    if (!lookup->completed) Complete(*lookup, EFI_ABORTED);
  }
  lookups_.clear();
  configured_ = false;
}

EFI_STATUS DnsChild::HostNameToIp(const CHAR16* name, const void* token, EFI_EVENT event, EFI_STATUS* status,
                                  DnsDeliver deliver) {
  if (!configured_) return EFI_NOT_STARTED;
  if (name == nullptr || token == nullptr || event == nullptr) return EFI_INVALID_PARAMETER;
  auto lookup = std::make_unique<Lookup>();
  const EFI_STATUS checked = CheckDnsName(std::u16string_view(name), &lookup->name);
  if (EfiError(checked)) return checked;
  lookup->owner = this;
  lookup->token = token;
  lookup->event = event;
  lookup->status = status;
  lookup->deliver = std::move(deliver);
  Lookup& started = *lookups_.emplace_back(std::move(lookup));
  if (!Answer(started)) {
    started.in_resolver = true;
    const int type = Ipv6() ? kTypeAaaa : kTypeA;
    // The host's resolver configuration brings its search list; servers
    // named by the caller get the name exactly as given.
    if (system_resolver_) {
      ares_search(channel_, started.name.c_str(), kClassInternet, type, OnAnswer, &started);
    } else {
      ares_query(channel_, started.name.c_str(), kClassInternet, type, OnAnswer, &started);
    }
  }
  return EFI_SUCCESS;
}

// Answers without asking a server, when that is possible.
bool DnsChild::Answer(Lookup& lookup) {
  // A name the user pinned has only the addresses pinned, as a --resolve
  // entry does in other clients: no address of this family is "not found",
  // never a question to a server the user did not name.
  if (service_.Hosts().Pins(lookup.name)) {
    lookup.addresses = service_.Hosts().Find(lookup.name, Ipv6());
    lookup.outcome = lookup.addresses.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
    lookup.answered = true;
    return true;
  }
  std::vector<DnsAddress> pinned;
  if (config_.cache) {
    if (const std::vector<DnsAddress>* cached = service_.CacheFind(lookup.name)) pinned = *cached;
  }
  if (pinned.empty() && system_resolver_) {
    hostent* host = nullptr;
    if (ares_gethostbyname_file(channel_, lookup.name.c_str(), Ipv6() ? AF_INET6 : AF_INET, &host) == ARES_SUCCESS) {
      for (char** entry = host->h_addr_list; entry != nullptr && *entry != nullptr; ++entry) {
        DnsAddress address{};
        std::memcpy(address.data(), *entry, Ipv6() ? 16 : 4);
        pinned.push_back(address);
      }
      ares_free_hostent(host);
    }
  }
  if (pinned.empty()) return false;
  lookup.addresses = std::move(pinned);
  lookup.outcome = EFI_SUCCESS;
  lookup.answered = true;
  return true;
}

void DnsChild::OnAnswer(void* arg, int status, int, unsigned char* answer, int length) {
  Lookup& lookup = *static_cast<Lookup*>(arg);
  lookup.in_resolver = false;
  if (lookup.completed) return;  // cancelled meanwhile
  uint32_t ttl = 0;
  if (status == ARES_SUCCESS) status = ParseAnswer(lookup.owner->Ipv6(), answer, length, &lookup.addresses, &ttl);
  lookup.outcome = StatusFromAres(status);
  lookup.answered = true;
  if (status == ARES_SUCCESS && lookup.owner->config_.cache) {
    lookup.owner->service_.CacheStore(lookup.name, lookup.addresses, ttl);
  }
}

void DnsChild::Complete(Lookup& lookup, EFI_STATUS status) {
  lookup.completed = true;
  *lookup.status = status;
  services_.Signal(lookup.event);
}

// Completes answered look-ups, oldest first. True when one completed.
bool DnsChild::Deliver() {
  bool any = false;
  for (auto it = lookups_.begin(); it != lookups_.end();) {
    Lookup& lookup = **it;
    if (lookup.answered && !lookup.completed) {
      EFI_STATUS status = lookup.outcome;
      if (status == EFI_SUCCESS) status = lookup.deliver(lookup.addresses);
      Complete(lookup, status);
      any = true;
    }
    if (lookup.completed && !lookup.in_resolver) {
      it = lookups_.erase(it);
    } else {
      ++it;
    }
  }
  return any;
}

// Lets c-ares read answers and run its retries; waits up to `wait_ms` (and
// no longer than c-ares' next retry) when nothing is ready.
bool DnsChild::Pump(int wait_ms) {
  if (channel_ == nullptr) return false;
  ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
  const int bits = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
  std::vector<pollfd> fds;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    short events = 0;
    if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
    if (events != 0) fds.push_back(pollfd{sockets[i], events, 0});
  }
  int timeout_ms = 0;
  if (wait_ms > 0) {
    timeval limit{wait_ms / 1000, (wait_ms % 1000) * 1000};
    timeval next{};
    const timeval* due = ares_timeout(channel_, &limit, &next);
    timeout_ms = static_cast<int>(due->tv_sec * 1000 + (due->tv_usec + 999) / 1000);
  }
  const int ready = poll(fds.data(), fds.size(), timeout_ms);
  if (ready > 0) {
    for (const pollfd& fd : fds) {
      if (fd.revents == 0) continue;
      const bool readable = (fd.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (fd.revents & POLLOUT) != 0;
      ares_process_fd(channel_, readable ? fd.fd : ARES_SOCKET_BAD, writable ? fd.fd : ARES_SOCKET_BAD);
    }
  } else {
    ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // retries and time-outs
  }
  return ready > 0;
}

EFI_STATUS DnsChild::Poll() {
  if (!configured_) return EFI_NOT_STARTED;
  (void)Pump(0);
  const bool waiting = std::any_of(lookups_.begin(), lookups_.end(), [](const auto& l) { return !l->completed; });
  if (!Deliver() && waiting) {
    // Nothing answered yet: sleep on c-ares' sockets until an answer or its
    // next retry, in real time as c-ares counts it.
    (void)Pump(1000);
    (void)Deliver();
  }
  return EFI_SUCCESS;
}

EFI_STATUS DnsChild::Cancel(const void* token) {
  if (!configured_) return EFI_NOT_STARTED;
  bool found = false;
  for (auto& lookup : lookups_) {
    if (lookup->completed || (token != nullptr && lookup->token != token)) continue;
    Complete(*lookup, EFI_ABORTED);
    found = true;
  }
  (void)Deliver();
  return found || token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace tessaro::host::net
