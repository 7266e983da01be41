// The instance's cache of received bytes: in front of CacheReadOffset what
// callers already have, then body bytes of the current response, then from
// NextMessage (when set) the start of the next response.

#include "http/response.h"

VOID DiscardCache(HttpInstance *Instance) {
  FreeAndClear(Instance->CacheData);
  Instance->NextMessage = nullptr;
  Instance->CacheLength = 0;
  Instance->CacheReadOffset = 0;
}

VOID InstallCache(HttpInstance *Instance, UINT8 *Buffer, UINTN Length, UINTN Delivered, UINT8 *NextMessage) {
  if (Instance->CacheData != Buffer) {
    FreePoolBytes(Instance->CacheData);
  }
  Instance->CacheData = Buffer;
  Instance->CacheLength = Length;
  Instance->CacheReadOffset = Delivered;
  Instance->NextMessage = NextMessage;
}

UINTN CachedBodyBytes(const HttpInstance *Instance) {
  if (Instance->CacheData == nullptr) {
    return 0;
  }
  UINTN BodyEnd =
      Instance->NextMessage != nullptr ? UINTN(Instance->NextMessage - Instance->CacheData) : Instance->CacheLength;
  return BodyEnd > Instance->CacheReadOffset ? BodyEnd - Instance->CacheReadOffset : 0;
}

UINTN CachedNextMessageBytes(const HttpInstance *Instance) {
  if (Instance->NextMessage == nullptr) {
    return 0;
  }
  return UINTN(Instance->CacheData + Instance->CacheLength - Instance->NextMessage);
}

UINTN DeliverCachedBody(HttpInstance *Instance, UINT8 *Body, UINTN Room) {
  UINTN Available = CachedBodyBytes(Instance);
  UINTN Count = Room < Available ? Room : Available;
  if (Count > 0) {
    CopyBytes(Body, Instance->CacheData + Instance->CacheReadOffset, Count);
    Instance->CacheReadOffset += Count;
  }
  if (Instance->NextMessage == nullptr && Instance->CacheReadOffset == Instance->CacheLength) {
    DiscardCache(Instance);
  }
  return Count;
}
