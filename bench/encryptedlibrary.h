#pragma once

#include <QString>

namespace velm::bench {

// The encrypted data folder of the generated library (100,000 notes with their 20,000 tasks and
// 1,000 attachments; VELMORA_BENCH_NOTES and VELMORA_BENCH_ATTACHMENTS for other sizes) under a
// passphrase with the Argon2id every vault uses, made once and kept under VELMORA_BENCH_DIR. Runs
// copy it; nothing writes to it.
QString keptEncryptedLibrary(const QString &passphrase);

} // namespace velm::bench
