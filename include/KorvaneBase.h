// Base types shared by the board modules, the simulator and the tests.
//
// Module code is freestanding: nothing here includes a host header. The
// fixed-width types come from the compiler's own predefined macros so that
// they are the very same types the host's <cstdint> declares.
#pragma once

typedef __UINT8_TYPE__   uint8_t;
typedef __UINT16_TYPE__  uint16_t;
typedef __UINT32_TYPE__  uint32_t;
typedef __UINT64_TYPE__  uint64_t;
typedef __INT32_TYPE__   int32_t;
typedef __UINTPTR_TYPE__ uintptr_t;

typedef uint8_t   UINT8;
typedef uint16_t  UINT16;
typedef uint32_t  UINT32;
typedef __INT32_TYPE__ INT32;
// UEFI requires natural alignment of 64-bit members on IA-32 as well; a plain
// 32-bit host compiler would place them on 4-byte boundaries.
typedef uint64_t  UINT64 __attribute__((aligned(8)));
typedef __INT64_TYPE__ INT64 __attribute__((aligned(8)));
typedef uintptr_t UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef UINT8     BOOLEAN;
typedef char      CHAR8;
typedef char16_t  CHAR16;
typedef void      VOID;

#define TRUE  ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#elif defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#error "Korvane modules build for IA-32 and x86-64 only"
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// Every module source lives in the namespace of its phase, KORVANE_NS, which
// the build defines (cmake/KorvaneSources.cmake), so that a host program (the
// simulator) can link both modules side by side.

#define KORVANE_ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))
