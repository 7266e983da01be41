// The URL scan and the authority scan: one state step per byte, components
// recorded as spans, nothing copied.

#include "message/url_parser.h"

#include "support/base.h"

namespace {

// The component a state records into, or this for states that skip.
constexpr UINT32 NoComponent = UrlComponentCount;

bool IsForbiddenUrlByte(CHAR8 Byte) { return Byte == '\n' || Byte == '\r' || Byte == ' '; }

// States left to the default are delimiters or skipped text, so their bytes stay out of the spans.
// The two authority states share one component so that an "@" keeps the authority span growing
// instead of opening a new one.
UINT32 ComponentOfState(UrlState State) {
  switch (State) {
    case UrlStateScheme:
      return UrlComponentScheme;
    case UrlStateAuthority:
    case UrlStateAuthorityAt:
      return UrlComponentAuthority;
    case UrlStatePath:
      return UrlComponentPath;
    case UrlStateQuery:
      return UrlComponentQuery;
    case UrlStateFragment:
      return UrlComponentFragment;
    case UrlStateUserInfo:
      return UrlComponentUserInfo;
    case UrlStateHost:
    case UrlStateHostIpv6:
      return UrlComponentHost;
    case UrlStatePort:
      return UrlComponentPort;
    default:
      return NoComponent;
  }
}

// Grows the component of the previous recorded byte, or opens a new span.
// Each component is entered once, so spans stay contiguous.
class SpanRecorder {
public:
  explicit SpanRecorder(UrlParseResult *Target) : Result(Target) {}

  // State is the one the byte at Position has just led into, so calls must come after the state
  // step and in rising order of Position; growing a span only adds to its length.
  void Record(UrlState State, UINT32 Position) {
    UINT32 Component = ComponentOfState(State);
    if (Component == NoComponent) {
      return;
    }
    if (Component == Last) {
      ++Result->Components[Component].Length;
      return;
    }
    Result->ComponentMask = static_cast<UINT16>(Result->ComponentMask | (1U << Component));
    Result->Components[Component].Offset = Position;
    Result->Components[Component].Length = 1;
    Last = Component;
  }

private:
  UrlParseResult *Result;
  UINT32 Last = NoComponent;
};

// Inside the authority, and right after the "//" that opens it.
UrlState AuthorityStep(CHAR8 Byte) {
  switch (Byte) {
    case '/':
      return UrlStatePath;
    case '?':
      return UrlStateQueryStart;
    case '#':
      return UrlStateFragmentStart;
    default:
      return UrlStateAuthority;
  }
}

UrlState NextUrlState(UrlState State, CHAR8 Byte) {
  if (IsForbiddenUrlByte(Byte)) {
    return UrlStateInvalid;
  }
  switch (State) {
    case UrlStateStart:
      // Without a leading "*" or "/", the text is taken as a scheme until a ":" arrives, so
      // "example.com/x" is recorded as scheme throughout.
      return (Byte == '*' || Byte == '/') ? UrlStatePath : UrlStateScheme;
    case UrlStateScheme:
      return Byte == ':' ? UrlStateSchemeColon : UrlStateScheme;
    case UrlStateSchemeColon:
      return Byte == '/' ? UrlStateFirstSlash : UrlStateSchemeColon;
    case UrlStateFirstSlash:
      return Byte == '/' ? UrlStateSecondSlash : UrlStateFirstSlash;
    case UrlStateSecondSlash:
    case UrlStateAuthority:
      return Byte == '@' ? UrlStateAuthorityAt : AuthorityStep(Byte);
    // A state of its own for "@" lets ParseUrl notice user info and lets a directly following "@"
    // be refused.
    case UrlStateAuthorityAt:
      return Byte == '@' ? UrlStateInvalid : AuthorityStep(Byte);
    case UrlStatePath:
      if (Byte == '?') {
        return UrlStateQueryStart;
      }
      return Byte == '#' ? UrlStateFragmentStart : UrlStatePath;
    case UrlStateQueryStart:
    case UrlStateQuery:
      // A further "?" is query data. A "#" right after the "?" leaves the query without a byte,
      // hence absent.
      return Byte == '#' ? UrlStateFragmentStart : UrlStateQuery;
    case UrlStateFragmentStart:
    case UrlStateFragment:
      return UrlStateFragment;
    default:
      return UrlStateInvalid;
  }
}

UrlState NextAuthorityState(UrlState State, CHAR8 Byte, bool *BracketClosed) {
  if (IsForbiddenUrlByte(Byte)) {
    return UrlStateInvalid;
  }
  switch (State) {
    case UrlStateUserInfo:
      return Byte == '@' ? UrlStateUserInfoEnd : UrlStateUserInfo;
    case UrlStateUserInfoEnd:
    case UrlStateHost:
      if (Byte == '[') {
        return UrlStateHostIpv6;
      }
      // Sharing this case with UrlStateUserInfoEnd means that "u@:80" yields a port but no host.
      return Byte == ':' ? UrlStatePortStart : UrlStateHost;
    case UrlStateHostIpv6:
      // Colons inside the brackets belong to the address; only one after
      // the closing bracket can start the port.
      if (Byte == ']') {
        *BracketClosed = true;
      } else if (Byte == ':' && *BracketClosed) {
        return UrlStatePortStart;
      }
      // Both brackets are recorded with the host, which GetUrlIpv6Address relies on: "[::1]:80"
      // gives the host "[::1]" and the port "80".
      return UrlStateHostIpv6;
    case UrlStatePortStart:
    case UrlStatePort:
      // Whatever follows the colon is recorded unchecked; GetUrlPort tests the digits and the
      // range.
      return UrlStatePort;
    default:
      return UrlStateInvalid;
  }
}

// Splits the authority span into user info, host and port.
EFI_STATUS ScanAuthority(const CHAR8 *Url, bool HasUserInfo, UrlParseResult *Result) {
  const UrlComponentSpan Authority = Result->Components[UrlComponentAuthority];
  SpanRecorder Recorder(Result);
  // The first scan has to settle this beforehand: in "user:pw@h" the first ":" belongs to the user
  // info, but only the later "@" shows it.
  UrlState State = HasUserInfo ? UrlStateUserInfo : UrlStateHost;
  bool BracketClosed = false;
  for (UINT32 Index = 0; Index < Authority.Length; ++Index) {
    UINT32 Position = Authority.Offset + Index;
    State = NextAuthorityState(State, Url[Position], &BracketClosed);
    if (State == UrlStateInvalid) {
      return EFI_INVALID_PARAMETER;
    }
    Recorder.Record(State, Position);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ParseUrl(IN const CHAR8 *Url, IN UINT32 Length, OUT UrlParseResult **Result) {
  if (Url == nullptr || Length == 0 || Result == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Owned here until the scans succeed, then handed to the caller.
  PoolGuard<UrlParseResult> Parsed(AllocateZeroRecord<UrlParseResult>());
  if (Parsed.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SpanRecorder Recorder(Parsed.Get());
  UrlState State = UrlStateStart;
  bool HasUserInfo = false;
  for (UINT32 Position = 0; Position < Length; ++Position) {
    State = NextUrlState(State, Url[Position]);
    if (State == UrlStateInvalid) {
      return EFI_INVALID_PARAMETER;
    }
    if (State == UrlStateAuthorityAt) {
      HasUserInfo = true;
    }
    Recorder.Record(State, Position);
  }
  // The text may end in any state but the invalid one, so "/a" and "*" arrive here without an
  // authority and need no second scan.
  if (UrlHasComponent(Parsed.Get(), UrlComponentAuthority)) {
    EFI_STATUS Status = ScanAuthority(Url, HasUserInfo, Parsed.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  *Result = Parsed.Release();
  return EFI_SUCCESS;
}
