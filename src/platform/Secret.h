#pragma once

#include <string.h>
#include <sys/prctl.h>

#include <string>
#include <utility>

// A passphrase: its bytes are wiped when it goes, and it has no way to be printed, logged or
// passed on as text. Each copy is a copy of its own, wiped in turn.
class Secret {
public:
    Secret() = default;
    // From the first secret held until the process ends, no core file and no debugger of the
    // process's own user reads its memory.
    explicit Secret(std::string bytes) : m_bytes(std::move(bytes)) {
        if (!m_bytes.empty())
            ::prctl(PR_SET_DUMPABLE, 0);
    }
    ~Secret() { wipe(); }
    Secret(const Secret& other) : m_bytes(other.m_bytes) {}
    Secret(Secret&& other) noexcept : m_bytes(other.m_bytes) { other.wipe(); }
    Secret& operator=(const Secret& other) {
        if (this != &other) {
            wipe();
            m_bytes = other.m_bytes;
        }
        return *this;
    }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            wipe();
            m_bytes = other.m_bytes;
            other.wipe();
        }
        return *this;
    }

    bool isEmpty() const { return m_bytes.empty(); }
    // For the library that encrypts with it, and for nothing else.
    const char* data() const { return m_bytes.c_str(); }

private:
    void wipe() {
        explicit_bzero(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }

    std::string m_bytes;
};
