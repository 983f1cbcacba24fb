#pragma once

// Bytes that end right where an inaccessible page begins, for readers handed a buffer whose
// lengths come from outside: a read of even one byte past the end stops the test with SIGSEGV,
// also inside libraries that AddressSanitizer does not see (the hashes of libsodium and OpenSSL).

#include <QByteArray>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace velm::testing {

class GuardedBytes {
public:
    explicit GuardedBytes(const QByteArray &bytes)
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t used = (size_t(bytes.size()) + page - 1) / page * page;
        m_size = used + page;
        void *mapped = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            qFatal("no memory for guarded bytes");
        m_mapping = static_cast<char *>(mapped);
        if (::mprotect(m_mapping + used, page, PROT_NONE) != 0)
            qFatal("the guard page could not be set");
        char *start = m_mapping + used - size_t(bytes.size());
        std::memcpy(start, bytes.constData(), size_t(bytes.size()));
        m_bytes = QByteArray::fromRawData(start, bytes.size());
    }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    ~GuardedBytes() { ::munmap(m_mapping, m_size); }

    // Shares the guarded memory until something writes to it, which takes a copy.
    const QByteArray &bytes() const { return m_bytes; }

private:
    char *m_mapping = nullptr;
    size_t m_size = 0;
    QByteArray m_bytes;
};

} // namespace velm::testing
