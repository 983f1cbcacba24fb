#pragma once

#include <QByteArray>
#include <QIODevice>

namespace velm::testing {

// Takes writes while they fit in limit bytes and refuses the first that doesn't, as a full
// disk does.
class LimitedDevice : public QIODevice {
public:
    explicit LimitedDevice(qsizetype limit) : limit(limit) { open(QIODevice::WriteOnly); }
    QByteArray taken;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (taken.size() + size > limit)
            return -1;
        taken.append(data, size);
        return size;
    }

private:
    qsizetype limit;
};

} // namespace velm::testing
