// The edge of the public classes: every public operation and factory runs its body through
// Guarded, so no exception leaves the library (an allocation failure gives the operation's
// memory answer, any other exception its generic failure); cancel goes through Discard.
#pragma once

#include "interface/ZelvanFinger.h"

#include <new>

namespace ZelvanFinger {

template <class R, class Body> R Guarded(R noMemory, R failure, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return noMemory;
    } catch (...) {
        return failure;
    }
}

// A public operation that answers a code: 2 when memory runs out, 100 for anything else thrown.
template <class Body> int GuardedCode(Body&& body) noexcept
{
    return Guarded<int>(RESULT_NO_MEMORY, RESULT_EXCEPTION, body);
}

// A factory's new object, or null when it cannot be made.
template <class T> T* NewOrNull() noexcept
{
    return Guarded<T*>(nullptr, nullptr, [] { return new T(); });
}

// A factory's object deleted (nothing for null) and the caller's pointer nulled.
template <class T> void Discard(T*& p) noexcept
{
    delete p;
    p = nullptr;
}

} // namespace ZelvanFinger
