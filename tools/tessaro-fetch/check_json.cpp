// The JSON form of the --check report (its shape is documented in the
// README): every member is always present, null where nothing is known.
#include "check_report.h"
#include "json_writer.h"

namespace tessaro::fetch {

namespace {

// Empty strings stand for "not known" in the stage records; turning them into nullopt is what
// makes MemberOrNull write null instead of "".
std::optional<std::string> Text(const std::string &text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Writes into the object the caller has already opened, so each stage begins with the same four
// members. The stage's exit code is not among them; the report carries it through the verdict.
void Outcome(JsonWriter &json, const StageOutcome &outcome) {
  json.Member("result", StageResultName(outcome.result));
  json.Member("seconds", outcome.seconds);
  json.MemberOrNull("error", Text(outcome.error));
  json.MemberOrNull("advice", Text(outcome.advice));
}

// An empty list is written as [] and not as null, so a reader can loop over it without a test.
void Strings(JsonWriter &json, std::string_view name, const std::vector<std::string> &items) {
  json.Key(name);
  json.BeginArray();
  for (const std::string &item : items) json.String(item);
  json.EndArray();
}

// The host is written as it stands, so it is "" and not null when the stage was never filled in.
void Name(JsonWriter &json, const NameStage &s) {
  json.Key("name");
  json.BeginObject();
  Outcome(json, s.outcome);
  json.Member("host", s.host);
  json.Key("ip_version");
  json.Integer(s.ip_version);
  json.MemberOrNull("source", Text(s.source));
  Strings(json, "servers", s.servers);
  Strings(json, "addresses", s.addresses);
  json.EndObject();
}

// The port is a plain number, 0 when the stage kept its default.
void Connect(JsonWriter &json, const ConnectStage &s) {
  json.Key("connect");
  json.BeginObject();
  Outcome(json, s.outcome);
  json.MemberOrNull("address", Text(s.address));
  json.Key("port");
  json.Unsigned(s.port);
  json.EndObject();
}

// The certificate and host_name objects are written even when the stage was skipped, with null
// inside, so the nesting stays the same for every hop.
void Tls(JsonWriter &json, const TlsStage &s) {
  json.Key("tls");
  json.BeginObject();
  Outcome(json, s.outcome);
  json.MemberOrNull("version", Text(s.version));
  json.MemberOrNull("suite", Text(s.suite));
  json.MemberOrNull("ca_source", Text(s.ca_source));
  json.Key("certificate");
  json.BeginObject();
  json.MemberOrNull("verdict", Text(s.certificate));
  json.MemberOrNull("error", Text(s.certificate_error));
  json.MemberOrNull("subject", Text(s.subject));
  json.MemberOrNull("issuer", Text(s.issuer));
  json.Key("depth");
  // 0 is a real depth, the server's own certificate, so the negative default is what becomes null.
  if (s.depth >= 0) {
    json.Integer(s.depth);
  } else {
    json.Null();
  }
  json.EndObject();
  json.Key("host_name");
  json.BeginObject();
  json.MemberOrNull("verdict", Text(s.host_name));
  json.MemberOrNull("name", Text(s.verified_name));
  json.EndObject();
  json.Key("ciphers");
  json.BeginArray();
  for (const CipherProbe &probe : s.ciphers) {
    json.BeginObject();
    json.Member("suite", probe.suite);
    json.Member("accepted", probe.accepted);
    json.MemberOrNull("detail", Text(probe.detail));
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

void Http(JsonWriter &json, const HttpStage &s) {
  json.Key("http");
  json.BeginObject();
  Outcome(json, s.outcome);
  json.MemberOrNull("method", Text(s.method));
  json.MemberOrNull("status", s.status);
  json.MemberOrNull("reason", Text(s.reason));
  json.MemberOrNull("framing", Text(s.framing));
  json.MemberOrNull("content_length", s.content_length);
  json.Key("keeps_connection");
  // Three states: true and false are results of a second request, null means that it was not
  // tried.
  if (s.keeps_connection) {
    json.Bool(*s.keeps_connection);
  } else {
    json.Null();
  }
  json.MemberOrNull("connection", Text(s.connection));
  // Passed without Text, so an empty Location header is not turned into the null of an absent one.
  json.MemberOrNull("location", s.location);
  json.EndObject();
}

// bytes is null when nothing was counted, while bytes_per_second is a plain number and stays 0.
void Body(JsonWriter &json, const BodyStage &s) {
  json.Key("body");
  json.BeginObject();
  Outcome(json, s.outcome);
  json.Member("head_only", s.head_only);
  json.MemberOrNull("bytes", s.bytes);
  json.MemberOrNull("sha256", Text(s.sha256));
  json.Member("bytes_per_second", s.bytes_per_second);
  json.EndObject();
}

// The members of one hop, in the documented order.
void HopMembers(JsonWriter &json, const HopCheck &h) {
  json.Member("url", h.url);
  Name(json, h.name);
  Connect(json, h.connect);
  Tls(json, h.tls);
  Http(json, h.http);
  Body(json, h.body);
}

// A refused URL shows up here alone, as stage "url": HopMembers writes no object for url_outcome.
// The hop is 0 also when the verdict is ok, so result has to be read first.
void Verdict(JsonWriter &json, const CheckVerdict &v) {
  json.Key("verdict");
  json.BeginObject();
  json.Member("result", v.ok ? "ok" : "fail");
  json.MemberOrNull("stage", Text(v.stage));
  json.Key("hop");
  json.Unsigned(v.hop);
  json.Key("exit_code");
  json.Integer(v.exit_code);
  json.MemberOrNull("message", Text(v.message));
  json.EndObject();
}

}  // namespace

// The first hop's members go straight into the URL's object and the later hops into redirects.
// Three hops therefore give two redirects, and a verdict with hop 2 points at redirects[1].
std::string RenderCheckJson(const std::vector<UrlCheck> &checks, const CheckPlatform &platform, int exit_code) {
  JsonWriter json;
  json.BeginObject();
  json.Key("version");
  json.Integer(kCheckReportVersion);
  // Derived from the exit code alone, so the caller has to pass one that agrees with the verdicts
  // in checks.
  json.Member("ok", exit_code == 0);
  json.Key("exit_code");
  json.Integer(exit_code);
  json.MemberOrNull("driver", Text(platform.driver));
  json.Member("secure_boot", platform.secure_boot);
  json.Key("urls");
  json.BeginArray();
  for (const UrlCheck &check : checks) {
    json.BeginObject();
    if (check.hops.empty()) {
      json.Member("url", check.url);
    } else {
      HopMembers(json, check.hops.front());
    }
    json.Key("redirects");
    json.BeginArray();
    // Starts at 1 because hop 0 is already written above; with no hops the loop does not run and
    // redirects is [].
    for (std::size_t i = 1; i < check.hops.size(); ++i) {
      json.BeginObject();
      HopMembers(json, check.hops[i]);
      json.EndObject();
    }
    json.EndArray();
    Verdict(json, check.verdict);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.Text();
}

}  // namespace tessaro::fetch
