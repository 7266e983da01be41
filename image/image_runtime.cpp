// What the compiler may call on its own in the driver image: the four memory
// routines it emits for copies, clears and comparisons, the stack probe it
// emits for frames above a page, and the marker the PE/COFF toolchain wants
// whenever floating point appears. The image links no C runtime, so these
// live here; the static library leaves them to the process it is linked into.
//
// This file is built with -fno-builtin: otherwise the optimiser could turn
// the loops below back into calls to the very functions they implement.

#include <stddef.h>
#include <stdint.h>

extern "C" {

void *memcpy(void *__restrict Destination, const void *__restrict Source, size_t Length) {
  void *Result = Destination;
  asm volatile("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Length) : : "memory");
  return Result;
}

void *memset(void *Destination, int Value, size_t Length) {
  void *Result = Destination;
  asm volatile("rep stosb" : "+D"(Destination), "+c"(Length) : "a"(Value) : "memory");
  return Result;
}

// Overlapping moves towards higher addresses copy from the end, so that no
// byte is overwritten before it has been read.
void *memmove(void *Destination, const void *Source, size_t Length) {
  auto *To = static_cast<unsigned char *>(Destination);
  const auto *From = static_cast<const unsigned char *>(Source);
  if (To == From || Length == 0) {
    return Destination;
  }
  if (reinterpret_cast<uintptr_t>(To) - reinterpret_cast<uintptr_t>(From) >= Length) {
    return memcpy(Destination, Source, Length);
  }
  while (Length != 0) {
    --Length;
    To[Length] = From[Length];
  }
  return Destination;
}

int memcmp(const void *A, const void *B, size_t Length) {
  const auto *Left = static_cast<const unsigned char *>(A);
  const auto *Right = static_cast<const unsigned char *>(B);
  for (size_t I = 0; I < Length; ++I) {
    if (Left[I] != Right[I]) {
      return Left[I] < Right[I] ? -1 : 1;
    }
  }
  return 0;
}

// Win64 stack probe: RAX holds the size of the frame about to be allocated;
// every page of it is touched from the top down, so that a guard page below
// the stack is met in order rather than jumped over. Only R10, R11 and the
// flags may change; the caller moves RSP itself afterwards.
__attribute__((naked)) void __chkstk() {
  asm("leaq 8(%rsp), %r10\n" // the caller's RSP before the call
      "movq %rax, %r11\n"
      "1:\n"
      "cmpq $0x1000, %r11\n"
      "jb 2f\n"
      "subq $0x1000, %r10\n"
      "testq %r10, (%r10)\n"
      "subq $0x1000, %r11\n"
      "jmp 1b\n"
      "2:\n"
      "subq %r11, %r10\n"
      "testq %r10, (%r10)\n"
      "ret\n");
}

// Referenced by objects that use floating point; its value is never read.
int _fltused = 0;

} // extern "C"
