#pragma once

// Devices of one account for the publisher and directory tests: software keys, pins in memory, a
// client signed in to the sealing stand-in, and one hand-moved clock they all read.

#include "sealing/sealingkeypublisher.h"
#include "sealing/sealingpins.h"
#include "tests/sealing/listfixtures.h"
#include "tests/sealing/sealingservicefake.h"

#include <atomic>
#include <memory>

namespace velm::testing {

struct SealingTestDevice {
    ListDevice keys;
    QString name;
    std::shared_ptr<storage::SealingPins> pins;
    std::shared_ptr<storage::NativeAccountClient> client;
    std::unique_ptr<storage::SealingKeyPublisher> publisher;
    // Runs once, inside the next signature this device makes, before it signs.
    std::function<void()> beforeNextSignature;

    storage::SealingKeyPublisher::DeviceKey deviceKey() const { return {keys.id, keys.agreement, keys.signing()}; }
    seal::PublishedSealingKey entry() const
    {
        seal::PublishedSealingKey out = keys.entry();
        out.name = name;
        return out;
    }
};

class SealingDevices {
public:
    explicit SealingDevices(SealingServiceFake &fake) : fake(fake) {}

    std::shared_ptr<SealingTestDevice> make(const QString &name, const std::optional<FakeAccount> &account)
    {
        auto device = std::make_shared<SealingTestDevice>();
        device->keys = listDevice(name);
        device->name = name;
        device->pins = std::make_shared<storage::SealingPins>(std::make_shared<storage::MemorySealingPinStorage>());
        device->client = fake.client(account);
        SealingTestDevice *raw = device.get();
        device->publisher = std::make_unique<storage::SealingKeyPublisher>(
            device->client, [raw] { return raw->name; }, device->pins, [raw] { return raw->deviceKey(); },
            [raw](QByteArrayView message) {
                if (raw->beforeNextSignature)
                    std::exchange(raw->beforeNextSignature, {})();
                return raw->keys.key->sign(message);
            },
            [this] { return now.load(); });
        return device;
    }

    SealingServiceFake &fake;
    std::atomic<qint64> now{1'800'000'000'000};
};

} // namespace velm::testing
