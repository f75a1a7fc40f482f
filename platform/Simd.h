// The one switch between the two forms of the vector code: its SSE2 forms, and its generic
// forms in GCC's vector types (NEON registers on 32-bit Arm). ZF_SSE2 is 1 where the processor
// has SSE2 and the build does not ask for the generic forms (CMake option ZF_GENERIC_VECTORS,
// which lets the host build, test and sanitize the forms that Arm runs), 0 otherwise.
#pragma once

#if defined(__SSE2__) && !defined(ZF_GENERIC_VECTORS)
#define ZF_SSE2 1
#include <emmintrin.h>
#else
#define ZF_SSE2 0
#endif
