#pragma once

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace velm::testing {

// Declares one size, delivers `delivered` bytes of it, then fails with a read error (or, without
// one, just stops delivering).
class FailingDevice : public QIODevice {
public:
    static constexpr const char *errorText = "The disk stopped answering.";

    FailingDevice(qint64 declared, qint64 delivered, bool error)
        : m_declared(declared), m_delivered(delivered), m_error(error)
    {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return m_declared; }
    bool isSequential() const override { return false; }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = std::min(max, m_delivered - pos());
        if (n <= 0) {
            if (!m_error)
                return 0;
            setErrorString(QString::fromLatin1(errorText));
            return -1;
        }
        std::memset(data, 'd', size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_declared;
    qint64 m_delivered;
    bool m_error;
};

} // namespace velm::testing
