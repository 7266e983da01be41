#pragma once
// How the driver stays whole when a caller re-enters it from the notify
// function of a token the driver completes (UEFI allows any
// EFI_HTTP_PROTOCOL call, and DestroyChild, there).
//
// Completions are collected and signalled last. Every operation a caller or
// the platform reaches (CreateChild, DestroyChild, Configure, Request,
// Response, Cancel, Poll, and the transmit completion) runs between
// EnterDriverCall and LeaveDriverCall. Inside, CompleteCallerToken only
// records the token and its status; when the outermost call leaves, every
// instance it touched is consistent again, and only then are the recorded
// tokens completed (Status written, event signalled), oldest first. A
// notify that runs then may call anything: it is an outermost call of its
// own. Each token is recorded once, so it is signalled once.
//
// An operation may still be re-entered while it waits (a caller's timer
// notify may run during a wait): Configure with no data and DestroyChild
// then refuse an instance whose operation is under way (EFI_ACCESS_DENIED)
// rather than free it under that operation. A notify that runs at the end
// of DestroyChild meets a retired instance: its signature is cleared, so
// each operation answers EFI_INVALID_PARAMETER; its record is freed when no
// notify can reach it any more (the outermost call's completions have run
// at a priority below TPL_CALLBACK), or at unload.

#include "efi/efi_http.h"
#include "support/base.h"

struct HttpInstance;

struct DriverCall {
  HttpInstance *Instance;  // the instance the operation runs on, or null
};

// Enters an operation on Instance (null when it has none or it is not one
// of the driver's): counts it as under way on the instance.
DriverCall EnterDriverCall(HttpInstance *Instance);

// Leaves it; the outermost call completes the recorded tokens and frees
// the retired instances no notify can reach.
VOID LeaveDriverCall(DriverCall Call);

// Inside an operation: records Token to be completed with Status when the
// outermost call leaves. Outside any (or when no room can be had for the
// record): completes it at once.
VOID CompleteWhenConsistent(EFI_HTTP_TOKEN *Token, EFI_STATUS Status);

// Ownership: takes a destroyed instance (cleaned up, unlinked from its
// service, its protocol uninstalled) and frees it when that is safe.
VOID RetireInstance(HttpInstance *Instance);

// Frees every retired instance now; unload calls it, as the image goes.
VOID FreeRetiredInstances();
