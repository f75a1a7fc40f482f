// Buffers that end exactly where an inaccessible page begins: a read one byte past the last
// byte stops the process (SIGSEGV) in every build, with or without the sanitizers, so a test
// sees any over-read of a buffer of exactly the size a caller hands over.
#pragma once

#include <cstddef>
#include <vector>

namespace zftest {

class GuardedBuffer {
public:
    // Room for buffers of up to `capacity` bytes, followed by the guard page.
    explicit GuardedBuffer(std::size_t capacity);
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer();

    // False when the pages could not be mapped or protected.
    bool ok() const { return m_base != nullptr; }

    // Copies the n bytes so that the last one lies just before the guard page and returns the
    // first (the guard page itself for n = 0). n must not exceed the capacity.
    unsigned char* place(const unsigned char* bytes, std::size_t n);
    unsigned char* place(const std::vector<unsigned char>& bytes)
    {
        return place(bytes.data(), bytes.size());
    }

private:
    unsigned char* m_base = nullptr;
    std::size_t m_room = 0;  // bytes before the guard page
    std::size_t m_total = 0; // mapped bytes, guard page included
};

} // namespace zftest
