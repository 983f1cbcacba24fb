#pragma once

#include "harness/screenshots.h"
#include "harness/shotwatch.h"
#include "sealing/devicekeys.h"
#include "sealing/devicelist.h"

#include <QString>

#include <memory>
#include <utility>

namespace velm::store {
class Library;
}

namespace velm::app {

// The account and sealed-notes pictures: adding a mobile device, the first-launch account dialog
// (welcome and offline), the Account tab signed in and with its Sealed Notes section, Send
// Encrypted and the PIN step of a received sealed note; each in the light and then the dark
// scheme, as name + "-light.png" / "-dark.png". Everything runs over an offline account whose
// settings are "account-shot.ini" in the data folder, and sealing keys that live in memory; the
// library gains one note per scheme. Returns how many pictures failed; afterwards the scheme is
// light.
int accountScreenshots(store::Library &library, const QString &folder, const LookFunction &look,
                       const ShotWatch &watch = {});

// Lets events run for milliseconds / 10 cycles of up to 10 ms of events and a 10 ms sleep;
// nothing below 10 ms. Returns the cycles run.
int pumpEvents(int milliseconds);

// A made-up device of the pictures over the pair's public keys, with a fresh random id.
seal::PublishedSealingKey sampleSealingKey(
    const std::pair<std::shared_ptr<seal::AgreementKey>, std::shared_ptr<seal::SigningKey>> &keys,
    const QString &name, qint64 added);

} // namespace velm::app
