// A folder repository that a readable library synced with, then encrypted and converted, read by
// the Python readers of the vault's formats: every file under "e1/" is the repository id, its sealed
// copy that says the same, the empty marker, or an envelope or attachment stream that opens for the MAC of its label under the
// names key, named by that MAC; items begin with "VLI1" and a counter; no note's or attachment's
// token is in any file; every readable copy holds exactly the note; "vault.json" has the nil
// generation and verifies.

#include "encryptedsync.h"
#include "vaultfixture.h"

#include "sync/engine/repository.h"
#include "sync/providers/folderprovider.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "tests/vault/crypto/pythonreaders.h"
#include "vault/crypto/primitives.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_pythonrepository {

using namespace velm;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::testing::ClockedLibrary;

namespace {

// An HMAC can't be turned back into its label, so by_name maps the MAC of each expected label to
// that label. A file under "e1/items" or "e1/blobs" whose name no label yields stops the script
// with a KeyError. An item's label is then built again from the kind and id inside its opened
// JSON, so a file sealed under another item's name fails too. The token search runs on each file
// before the choice by path, so it covers the readable copies and the top files as well. The last
// line prints three counts, which a failed assert never reaches.
const QString checkScript = QStringLiteral(R"PY(
import json, os
root_key, ws = bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
epoch, labels, tokens = int(sys.argv[4]), sys.argv[5].split("\n"), sys.argv[6].split("\n")
note = sys.argv[7].encode()
top = sys.argv[1]
wrap, names, mkey = hkdf(root_key, ws, WRAP), hkdf(root_key, ws, NAMES), hkdf(root_key, ws, MANIFEST)
by_name = {hmac.new(names, l.encode(), hashlib.sha256).hexdigest(): l for l in labels}
checked = {"items": 0, "blobs": 0, "readable": 0}
for folder, dirs, files in os.walk(top):
    for f in files:
        path = os.path.join(folder, f)
        rel = os.path.relpath(path, top)
        data = open(path, "rb").read()
        for t in tokens:
            assert t.encode() not in data, (rel, t)
        if rel.startswith("e1/"):
            if rel == "e1/repository":
                assert str(uuid.UUID(data.decode())).upper() == data.decode(), data
            elif rel == "e1/converted":
                assert data == b""
            elif rel == "e1/repository.vls":
                sealed_id = open_envelope(data, wrap, ws, epoch, hmac.new(names, b"repository", hashlib.sha256).digest(), 1)
                assert sealed_id == open(os.path.join(top, "e1", "repository"), "rb").read(), sealed_id
            elif rel in ("e1/velm.vlv", "e1/settings.vls"):
                label = "descriptor" if rel.endswith("vlv") else "settings"
                open_envelope(data, wrap, ws, epoch, hmac.new(names, label.encode(), hashlib.sha256).digest(), 1)
            else:
                kind, name = rel.split("/")[1:]
                label = by_name[name]
                obj = bytes.fromhex(name)
                if kind == "items":
                    assert label.startswith("item:")
                    plain = open_envelope(data, wrap, ws, epoch, obj, 1)
                    assert plain[:4] == b"VLI1" and struct.unpack(">Q", plain[4:12])[0] >= 1
                    item = json.loads(plain[12:])
                    assert label == "item:%s:%s" % (item["kind"], item["id"])
                else:
                    assert kind == "blobs" and label.startswith("blob:")
                    content = open_stream(data, wrap, ws, epoch, obj)
                    assert hashlib.sha256(content).hexdigest() == label[5:]
                checked[kind] += 1
        elif rel == "vault.json":
            m = json.loads(data)
            assert uuid.UUID(m["generation"]).int == 0
            check = hmac.new(mkey, vlvm(m), hashlib.sha256).digest()
            assert hmac.compare_digest(check, base64.b64decode(m["keyCheck"], validate=True))
        elif rel == "velm.json":
            d = json.loads(data)
            assert d["libraryId"] == "encrypted" and d["documentSchema"] == 1000000 and d["version"] == 2
        elif rel.startswith(".velm-lock"):
            pass
        else:
            assert rel.startswith("items/") or rel.startswith("blobs/") or rel == "settings.json", rel
            assert data == note, rel
            checked["readable"] += 1
print(checked["items"], checked["blobs"], checked["readable"])
)PY");

} // namespace

// The C++ code writes the repository and separate Python code reads it, so a mistake that sealing
// and opening in C++ both make alike would still show here.
class PythonRepositoryTest : public QObject {
    Q_OBJECT

private slots:
    void pythonReadsTheConvertedRepository()
    {
        // Declared first, so it is destroyed last, after the devices whose providers work in this
        // folder.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto vault = slotlessVault();
        // The desk seals through this provider and passOver below writes through it directly. The
        // laptop gets a provider of its own on the same path, so the two devices share nothing but
        // the files.
        auto folder = std::make_shared<sync::FolderStorageProvider>(dir.path());
        EncryptedDevice desk("Desk", vault.keys, vault.manifest, folder);
        QStringList tokens;
        for (int i = 0; i < 3; ++i) {
            tokens.append(QStringLiteral("notetoken%1x").arg(i));
            desk.note("Note " + tokens.last(), "body " + tokens.last());
        }
        tokens.append("attachmenttokenzero");
        addResource(desk.library.library(), "the attachment " + tokens.last().toUtf8());
        // Larger than one stream chunk.
        tokens.append("attachmenttokenone");
        // The token follows 70000 filler bytes, so it lies beyond the first chunk. The script
        // hashes the whole opened content against the label, so a lost or reordered chunk would
        // fail.
        addResource(desk.library.library(), QByteArray(70000, 'q') + tokens.last().toUtf8());

        // This pass bypasses the encrypting provider and leaves plain files with the tokens in
        // them. Without it the sync below would have nothing readable to replace.
        passOver(desk.library.library(), *folder);
        QVERIFY(QFile::exists(dir.filePath("velm.json")));
        desk.sync();
        QVERIFY(desk.provider->isReady());

        // A second device joins and edits, so that items carry counters above 1 too.
        EncryptedDevice laptop("Laptop", vault.keys, vault.manifest,
                               std::make_shared<sync::FolderStorageProvider>(dir.path()));
        laptop.sync();
        tokens.append("laptoptoken");
        laptop.note("From the laptop " + tokens.last(), tokens.last());
        laptop.sync();
        // The labels below come from the desk's library alone. Without this sync it would lack the
        // laptop's note, and the script would meet an item file that it has no label for.
        desk.sync();

        QStringList labels{"descriptor", "settings"};
        // The text must match what the script builds from the item's JSON, "item:", the kind, a
        // colon and the id, since the file name is the MAC of exactly these bytes.
        for (const auto &item : desk.library->allSyncItems())
            labels.append("item:" + sync::kindName(item.kind) + ':' + item.id);
        for (const QString &hash : desk.library->fileHashes())
            labels.append("blob:" + hash);
        // The readers come before checkScript because it calls their functions. The argument order
        // is that of sys.argv from 1 to 7, with the lists joined by newlines, which the script
        // splits again.
        const auto run = velm::testing::runPython(
            velm::testing::vaultPython() + velm::testing::envelopePython() + velm::testing::streamPython() + checkScript,
            {dir.path(), QString::fromLatin1(vault.keys.root.toByteArray().toHex()),
             QString::fromLatin1(crypto::uuidBytes(vault.keys.workspaceId).toHex()), QString::number(vault.keys.epoch),
             labels.join('\n'), tokens.join('\n'), QString::fromUtf8(readableNote())});
        QVERIFY2(run.ok, qPrintable(run.error));
        const QList<QByteArray> counts = run.output.trimmed().split(' ');
        // Checked before the indexing below: output without three numbers fails here instead of
        // reading past the end of the list.
        QCOMPARE(counts.size(), 3);
        // The script accepts only files with a known label, so equal counts mean that no item
        // lacks its sealed file.
        QCOMPARE(counts[0].toInt(), int(desk.library->allSyncItems().size()));
        QCOMPARE(counts[1].toInt(), 2);
        // Three notes and two attachments already make five, and the attachments' resource items
        // come on top, so this is a lower bound.
        QVERIFY(counts[2].toInt() >= 5); // the readable notes, attachments and their items
    }
};

VELM_TEST_GUILESS_MAIN(PythonRepositoryTest)

} // namespace tst_pythonrepository

#include "tst_pythonrepository.moc"
