#pragma once
// An ordered queue of (caller token, wrap) pairs with a private stock of spare
// items. The stock is refilled 64 items at a time, so a steady flow of tokens
// touches the pool only when more than 64 are outstanding at once.
//
// The map owns its items and nothing they point at: keys and values are never
// read, written or freed by a map operation. Duplicate keys are not refused;
// callers check with TokenMapFind before inserting.

#include "support/base.h"

struct TokenMapItem {
  ListEntry Link;  // on the map's Items or on its SpareItems
  VOID *Key;       // the caller's EFI_HTTP_TOKEN
  VOID *Value;     // the HttpTokenWrap that carries it
};

struct TokenMap {
  ListEntry Items;       // oldest at the head, newest at the tail
  ListEntry SpareItems;  // recycled items, most recently recycled at the head
  UINTN ItemCount;       // length of Items
};

// Items taken from the pool in one refill of an empty stock.
constexpr UINTN TokenMapRefillCount = 64;

// A walk callback: EFI_SUCCESS (or a warning) goes on, an error stops the walk
// and becomes its result. It may remove the item it is given, and only that.
typedef EFI_STATUS(EFIAPI *TokenMapCallback)(TokenMap *Map, TokenMapItem *Item, VOID *Context);

// Both lists empty, no item owned. Allocates nothing.
VOID TokenMapInit(TokenMap *Map);

// Appends (Key, Value) at the tail. EFI_OUT_OF_RESOURCES, with the map
// unchanged, when no spare item can be had.
EFI_STATUS TokenMapInsert(TokenMap *Map, VOID *Key, VOID *Value);

// Puts (Key, Value) back at the head. Without a spare item it does nothing:
// it only returns an item that was just taken off, for which one was free.
VOID TokenMapInsertHead(TokenMap *Map, VOID *Key, VOID *Value);

// The first item from the head whose Key is Key (pointer equality), or null.
TokenMapItem *TokenMapFind(TokenMap *Map, const VOID *Key);

// The oldest and the newest item, or null on an empty map.
TokenMapItem *TokenMapHeadItem(TokenMap *Map);
TokenMapItem *TokenMapTailItem(TokenMap *Map);

// Takes Item, which must be on the map's Items, off and recycles it.
VOID TokenMapRemove(TokenMap *Map, TokenMapItem *Item);

// Calls Callback for each item from head to tail; see TokenMapCallback.
EFI_STATUS TokenMapIterate(TokenMap *Map, TokenMapCallback Callback, VOID *Context);

// Frees every item, in use and spare. The map stays valid and empty; a later
// insertion refills the stock.
VOID TokenMapClean(TokenMap *Map);
