#pragma once
// Feeds a response body to the message body parser in pieces and records
// what the parser reported, so that walks of the same bytes under
// different cuts can be compared. Shared by the body parser's unit tests
// and its fuzz target.
//
// Each piece is copied into a buffer of exactly its size, so that a read
// past the end of a piece is caught by AddressSanitizer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/efi_http.h"
#include "message/body_parser.h"
#include "message/response_framing.h"
#include "support/base.h"

namespace tessaro::test {

// What one walk saw.
struct BodyWalk {
  EFI_STATUS Status = EFI_SUCCESS;       // of the last ParseBodyBytes call made
  std::string Data;                      // the data bytes of every data event, in order
  std::optional<size_t> End;             // offset in the whole body of the complete event
  BodyParseState FinalState = ParseStateIdle;
  size_t CompleteEvents = 0;
  bool EventOutsidePiece = false;        // a Position or count that left the current piece
  bool EventAfterComplete = false;

  bool operator==(const BodyWalk &Other) const {
    return Status == Other.Status && Data == Other.Data && End == Other.End && FinalState == Other.FinalState &&
           CompleteEvents == Other.CompleteEvents && EventOutsidePiece == Other.EventOutsidePiece &&
           EventAfterComplete == Other.EventAfterComplete;
  }
};

// Framing of one walk: the arguments of CreateMessageParser, or of
// CreateResponseParser when Strict.
struct BodyFraming {
  EFI_HTTP_METHOD Method = HttpMethodGet;
  EFI_HTTP_STATUS_CODE Status = HTTP_STATUS_200_OK;
  std::vector<std::pair<std::string, std::string>> Headers;
  bool Strict = false;
  // After the last piece the server closes cleanly: EndBodyAtClose, whose
  // status becomes the walk's.
  bool Closes = false;
};

namespace body_walk_detail {

struct Recorder {
  BodyWalk *Walk;
  const CHAR8 *PieceBegin;
  const CHAR8 *PieceEnd;
  size_t PieceOffset;
};

inline EFI_STATUS EFIAPI RecordEvent(BodyEvent Event, const CHAR8 *Position, UINTN ByteCount, VOID *Context) {
  auto *R = static_cast<Recorder *>(Context);
  if (R->Walk->CompleteEvents != 0) {
    R->Walk->EventAfterComplete = true;
  }
  if (Event == BodyEventComplete && Position == nullptr && R->PieceBegin == nullptr) {
    // The end at the close: just past every byte walked.
    ++R->Walk->CompleteEvents;
    R->Walk->End = R->PieceOffset;
    return EFI_SUCCESS;
  }
  if (Position < R->PieceBegin || Position > R->PieceEnd ||
      ByteCount > static_cast<size_t>(R->PieceEnd - Position)) {
    R->Walk->EventOutsidePiece = true;
    return EFI_SUCCESS;
  }
  if (Event == BodyEventData) {
    R->Walk->Data.append(Position, ByteCount);
  } else {
    ++R->Walk->CompleteEvents;
    R->Walk->End = R->PieceOffset + static_cast<size_t>(Position - R->PieceBegin);
  }
  return EFI_SUCCESS;
}

}  // namespace body_walk_detail

// Walks Body cut at the sorted, distinct offsets in Cuts (each strictly
// inside the body), the way the Response path does: piece after piece
// until an error or until the parser is done. The parser comes from the
// pool of the booted firmware and is freed before returning.
inline BodyWalk WalkBody(const BodyFraming &Framing, std::string_view Body, const std::vector<size_t> &Cuts) {
  BodyWalk Walk;
  std::vector<std::string> Names, Values;
  for (const auto &[Name, Value] : Framing.Headers) {
    Names.push_back(Name);
    Values.push_back(Value);
  }
  std::vector<EFI_HTTP_HEADER> Headers;
  for (size_t Index = 0; Index < Names.size(); ++Index) {
    Headers.push_back({Names[Index].data(), Values[Index].data()});
  }
  body_walk_detail::Recorder Context{&Walk, nullptr, nullptr, 0};
  MessageParser *Parser = nullptr;
  auto Create = Framing.Strict ? CreateResponseParser : CreateMessageParser;
  Walk.Status = Create(Framing.Method, Framing.Status, Headers.size(), Headers.empty() ? nullptr : Headers.data(),
                       body_walk_detail::RecordEvent, &Context, &Parser);
  if (EFI_ERROR(Walk.Status)) {
    return Walk;
  }
  size_t Start = 0;
  for (size_t Index = 0; Index <= Cuts.size() && Start < Body.size(); ++Index) {
    size_t Stop = Index < Cuts.size() ? Cuts[Index] : Body.size();
    std::vector<CHAR8> Piece(Body.begin() + static_cast<std::ptrdiff_t>(Start),
                             Body.begin() + static_cast<std::ptrdiff_t>(Stop));
    Context.PieceBegin = Piece.data();
    Context.PieceEnd = Piece.data() + Piece.size();
    Context.PieceOffset = Start;
    Walk.Status = ParseBodyBytes(Parser, Piece.size(), Piece.data());
    Start = Stop;
    if (EFI_ERROR(Walk.Status) || Parser->ParseState == ParseStateDone) {
      break;
    }
  }
  if (Framing.Closes && !EFI_ERROR(Walk.Status)) {
    Context = {&Walk, nullptr, nullptr, Start};
    Walk.Status = EndBodyAtClose(Parser);
  }
  Walk.FinalState = Parser->ParseState;
  FreePoolBytes(Parser);
  return Walk;
}

}  // namespace tessaro::test
