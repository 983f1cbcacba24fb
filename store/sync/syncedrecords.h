#pragma once

#include "store/sync/syncitems.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace velm::store {

class Library;

// One item recorded as exchanged with a target. base is the compact JSON of the payload whose
// hash synced.hash is, kept as a note's merge base; empty for none (only notes keep bases).
struct SyncedRecord {
    sync::Kind kind = sync::Kind::note;
    QString itemId;
    SyncedItem synced;
    QByteArray base;
};

// Library::markSynced for many items in one transaction: a push that writes item after item
// records them together instead of committing once per item.
void markSyncedItems(Library &library, const QString &target, const std::vector<SyncedRecord> &records);

} // namespace velm::store
