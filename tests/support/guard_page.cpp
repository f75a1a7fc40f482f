// Guarded buffers: one anonymous mapping whose last page is made inaccessible.

#include "tests/support/guard_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zftest {

GuardedBuffer::GuardedBuffer(std::size_t capacity)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    m_room = (capacity + page - 1) / page * page;
    m_total = m_room + page;
    void* p = mmap(nullptr, m_total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return;
    }
    if (mprotect(static_cast<unsigned char*>(p) + m_room, page, PROT_NONE) != 0) {
        munmap(p, m_total);
        return;
    }
    m_base = static_cast<unsigned char*>(p);
}

GuardedBuffer::~GuardedBuffer()
{
    if (m_base != nullptr) {
        munmap(m_base, m_total);
    }
}

unsigned char* GuardedBuffer::place(const unsigned char* bytes, std::size_t n)
{
    if (m_base == nullptr || n > m_room) {
        std::abort(); // a test asked for more than it made room for
    }
    unsigned char* at = m_base + (m_room - n);
    if (n != 0) {
        std::memcpy(at, bytes, n);
    }
    return at;
}

} // namespace zftest
