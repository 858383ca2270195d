// The jump point that libpng and libjpeg return to when they fail. longjmp
// comes back to it by restoring registers only: the frames in between hold
// nothing to destroy. On 64-bit Windows the plain setjmp would instead have
// longjmp unwind those frames through their unwind tables, which the
// installer's size-built libraries do not carry.
#pragma once

#include <csetjmp>

#if defined(_WIN64)
#define ONESETUP_JUMP_POINT(buffer) _setjmp((buffer), nullptr)
#else
#define ONESETUP_JUMP_POINT(buffer) setjmp(buffer)
#endif
