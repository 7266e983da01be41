// The token map: an ordered list of items and a stock of spare ones.

#include "support/token_map.h"

namespace {

TokenMapItem *ItemOfLink(ListEntry *Link) { return CONTAINING_RECORD(Link, TokenMapItem, Link); }

// Items are not zero-filled: every field is written before an item is used.
VOID RefillSpares(TokenMap *Map) {
  for (UINTN Index = 0; Index < TokenMapRefillCount; ++Index) {
    auto *Item = static_cast<TokenMapItem *>(AllocatePoolBytes(sizeof(TokenMapItem)));
    if (Item == nullptr) {
      return;
    }
    InsertHeadList(&Map->SpareItems, &Item->Link);
  }
}

// A spare item, unlinked, or null when the stock is empty and the pool gives
// not even one item. A partial refill is kept: the items obtained serve.
TokenMapItem *TokenMapTakeSpare(TokenMap *Map) {
  if (IsListEmpty(&Map->SpareItems)) {
    RefillSpares(Map);
  }
  if (IsListEmpty(&Map->SpareItems)) {
    return nullptr;
  }
  ListEntry *Link = Map->SpareItems.ForwardLink;
  RemoveEntryList(Link);
  return ItemOfLink(Link);
}

VOID FreeListItems(ListEntry *Head, UINTN *Count) {
  while (!IsListEmpty(Head)) {
    ListEntry *Link = Head->ForwardLink;
    RemoveEntryList(Link);
    if (Count != nullptr) {
      --*Count;
    }
    FreePoolBytes(ItemOfLink(Link));
  }
}

}  // namespace

VOID TokenMapInit(TokenMap *Map) {
  InitializeListHead(&Map->Items);
  InitializeListHead(&Map->SpareItems);
  Map->ItemCount = 0;
}

EFI_STATUS TokenMapInsert(TokenMap *Map, VOID *Key, VOID *Value) {
  TokenMapItem *Item = TokenMapTakeSpare(Map);
  if (Item == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Item->Key = Key;
  Item->Value = Value;
  InsertTailList(&Map->Items, &Item->Link);
  ++Map->ItemCount;
  return EFI_SUCCESS;
}

VOID TokenMapInsertHead(TokenMap *Map, VOID *Key, VOID *Value) {
  TokenMapItem *Item = TokenMapTakeSpare(Map);
  if (Item == nullptr) {
    return;
  }
  Item->Key = Key;
  Item->Value = Value;
  InsertHeadList(&Map->Items, &Item->Link);
  ++Map->ItemCount;
}

TokenMapItem *TokenMapFind(TokenMap *Map, const VOID *Key) {
  for (ListEntry *Link = Map->Items.ForwardLink; Link != &Map->Items; Link = Link->ForwardLink) {
    TokenMapItem *Item = ItemOfLink(Link);
    if (Item->Key == Key) {
      return Item;
    }
  }
  return nullptr;
}

TokenMapItem *TokenMapHeadItem(TokenMap *Map) {
  return IsListEmpty(&Map->Items) ? nullptr : ItemOfLink(Map->Items.ForwardLink);
}

TokenMapItem *TokenMapTailItem(TokenMap *Map) {
  return IsListEmpty(&Map->Items) ? nullptr : ItemOfLink(Map->Items.BackLink);
}

VOID TokenMapRemove(TokenMap *Map, TokenMapItem *Item) {
  RemoveEntryList(&Item->Link);
  --Map->ItemCount;
  InsertHeadList(&Map->SpareItems, &Item->Link);
}

EFI_STATUS TokenMapIterate(TokenMap *Map, TokenMapCallback Callback, VOID *Context) {
  ListEntry *Link = Map->Items.ForwardLink;
  while (Link != &Map->Items) {
    // Taken before the call: the callback may recycle the item it is given.
    ListEntry *Next = Link->ForwardLink;
    EFI_STATUS Status = Callback(Map, ItemOfLink(Link), Context);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Link = Next;
  }
  return EFI_SUCCESS;
}

VOID TokenMapClean(TokenMap *Map) {
  FreeListItems(&Map->Items, &Map->ItemCount);
  FreeListItems(&Map->SpareItems, nullptr);
}
