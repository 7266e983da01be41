#include "transfer.h"

#include "redirect.h"
#include "request_plan.h"
#include "status_text.h"

namespace tessaro::fetch {

namespace {

// An address literal decides the IP version: by itself unless -4 or -6 fixed
// it, in which case the other family is a URL the instance cannot reach.
std::optional<FailureFacts> PrepareFamily(Platform &platform, const FetchOptions &options, const Exchange &ex) {
  if (!ex.parts.host_is_literal || ex.parts.host_is_ipv6 == platform.ipv6()) return std::nullopt;
  if (options.ip_version != IpVersion::kAuto) {
    return FailureFacts{Step::kUrl, EFI_INVALID_PARAMETER, ex.url,
                        ex.parts.host_is_ipv6 ? "an IPv6 address with -4" : "an IPv4 address with -6"};
  }
  EFI_STATUS configured = platform.ConfigureChild(ex.parts.host_is_ipv6);
  if (EFI_ERROR(configured)) return FailureFacts{Step::kSetup, configured, "Configure"};
  return std::nullopt;
}

// A Request failure the other IP version may not have: the name has no
// address of this family, or no connection could be made to the ones it
// has. A TLS failure or a refused URL would fail the same way again.
bool OtherFamilyMayWork(const FailureFacts &facts) {
  if (facts.step != Step::kRequest || !facts.tls_failure.empty()) return false;
  return facts.host_not_resolved || IsConnectFailure(facts.status);
}

// Whether the other IP version would look the name up where the user said
// to: a name pinned by --resolve is answered by the host table alone, and
// without --dns-server both versions ask the system's resolver. DNS servers
// of one version only leave the other with none the user chose, so it is
// not asked at all.
bool OtherFamilyHasResolver(const FetchOptions &options, const std::string &host, bool other_ipv6) {
  if (options.dns_servers.empty()) return true;
  for (const ResolveEntry &entry : options.resolve) {
    if (SameText(entry.host, host)) return true;
  }
  for (const DnsServer &server : options.dns_servers) {
    if (server.ipv6 == other_ipv6) return true;
  }
  return false;
}

const char *FamilyName(bool ipv6) { return ipv6 ? "IPv6" : "IPv4"; }

std::string WithoutFragment(const std::string &url) { return url.substr(0, url.find('#')); }

}  // namespace

std::optional<FailureFacts> SendRequest(Platform &platform, HttpClient &client, const FetchOptions &options,
                                        Exchange &ex) {
  std::optional<FailureFacts> facts = PrepareFamily(platform, options, ex);
  if (facts) return facts;
  facts = client.Start(ex);
  if (!facts || options.ip_version != IpVersion::kAuto || ex.parts.host_is_literal || ex.parts.bare_host.empty() ||
      !OtherFamilyMayWork(*facts)) {
    return facts;
  }
  const bool other = !platform.ipv6();
  if (!OtherFamilyHasResolver(options, ex.parts.bare_host, other)) return facts;
  if (options.verbose) {
    std::fprintf(stderr, "* %s over %s: %s; trying %s\n", ex.parts.bare_host.c_str(), FamilyName(!other),
                 EfiStatusName(facts->status).c_str(), FamilyName(other));
  }
  if (EFI_ERROR(platform.ConfigureChild(other))) return facts;
  std::optional<FailureFacts> second = client.Start(ex);
  if (!second) return std::nullopt;
  // The attempt that got further says more: a name that resolved over one
  // family only is reported with what went wrong there.
  if (facts->host_not_resolved && !second->host_not_resolved) return second;
  return facts;
}

std::optional<FailureFacts> AnswerAfterSendFailure(HttpClient &client, Exchange &ex, FailureFacts sent) {
  if (sent.step != Step::kSend || ex.body.empty() || !ex.request_started || sent.status == EFI_TIMEOUT) return sent;
  std::optional<FailureFacts> answer = client.Receive(ex);
  if (!answer || answer->step == Step::kHttpStatus || answer->step == Step::kOutput) return answer;
  sent.detail = "the server answered or closed the connection before the upload ended";
  return sent;
}

std::optional<FailureFacts> CompleteExchange(HttpClient &client, Exchange &ex) {
  std::optional<FailureFacts> facts = client.AwaitSent(ex);
  if (facts) return AnswerAfterSendFailure(client, ex, *facts);
  return client.Receive(ex);
}

std::optional<FailureFacts> FollowRedirects(Platform &platform, HttpClient &client, const FetchOptions &options,
                                            Exchange &ex) {
  // Credentials the user gave are for the URL given, as curl keeps them:
  // no hop to another server carries them.
  const std::string first_url = ex.url;
  for (long long hops = 0;; ++hops) {
    const std::string *location = RedirectLocation(ex);
    if (location == nullptr) return std::nullopt;
    const std::string next = WithoutFragment(ResolveReference(ex.url, *location));
    if (options.max_redirs >= 0 && hops >= options.max_redirs) {
      return FailureFacts{Step::kTooManyRedirects, EFI_ABORTED, next,
                          "maximum " + std::to_string(options.max_redirs) + " followed"};
    }
    if (!IsHttpsUrl(next)) {
      // The driver speaks only HTTPS, and a redirect must not take a
      // transfer off it.
      return FailureFacts{Step::kRedirectRefused, EFI_ACCESS_DENIED, next, "from " + ex.url};
    }
    const unsigned status = StatusNumber(ex);
    const NextRequest request = RequestAfterRedirect(status, ex.method_name);
    if (options.verbose) {
      std::fprintf(stderr, "* redirect %lld: %u to %s (%s%s)\n", hops + 1, status, next.c_str(),
                   request.method.c_str(), request.keep_body || ex.body.empty() ? "" : ", body dropped");
    }
    const bool same_origin = SameOrigin(first_url, next);
    std::optional<EFI_HTTP_METHOD> method = MethodByName(request.method);
    ex.url = next;
    UrlParts parts;
    EFI_STATUS url_status = InspectUrl(ex.url, parts);
    if (EFI_ERROR(url_status)) return FailureFacts{Step::kUrl, url_status, ex.url};
    ex.parts = parts;
    ex.method = method.value_or(ex.method);
    ex.method_name = request.method;
    if (!request.keep_body) ex.body.clear();
    ex.fields = RequestFields(options, ex.parts.host_field, !ex.body.empty());
    if (!same_origin) DropCredentials(ex.fields);
    ex.ResetResponse();
    ex.write_body = !options.head;

    std::optional<FailureFacts> facts = SendRequest(platform, client, options, ex);
    facts = facts ? AnswerAfterSendFailure(client, ex, *facts) : CompleteExchange(client, ex);
    if (facts) return facts;
  }
}

}  // namespace tessaro::fetch
