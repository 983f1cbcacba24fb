// A recipient's row and details in the send dialog: how the person is addressed, the status line
// for every state of the look-up, device lines with held devices, the device-list warnings and
// when the devices must be confirmed before sending.

#include "sealing/app/sealedmessages.h"
#include "sealing/app/sealedperson.h"
#include "sealing/sealingdirectory.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_sealedperson {

using namespace velm;
using app::SealedPerson;

namespace {

// Without a third argument the key has no added day, and its line in deviceLines() then ends after
// the name.
seal::PublishedSealingKey key(const QString &id, const QString &name, std::optional<qint64> added = std::nullopt)
{
    seal::PublishedSealingKey k;
    k.id = id;
    k.name = name;
    k.added = added;
    return k;
}

// Found, with the given name, keys and change kind.
SealedPerson found(const QString &name, int keyCount, qint32 change = seal::DeviceListChange::unchanged)
{
    storage::SealingDirectory::Recipient recipient;
    // The account's address is in lower case while the typed one further down has capitals, so a
    // result shows which of the two it was taken from.
    recipient.email = QStringLiteral("ada@example.com");
    recipient.name = name;
    // The ids count from k0, so statusText() can hold one device by its id. A count of 0 leaves
    // the list empty for a test that fills in its own keys.
    for (int i = 0; i < keyCount; ++i)
        recipient.keys.push_back(key(QStringLiteral("k%1").arg(i), QStringLiteral("Device %1").arg(i)));
    recipient.change.kind = change;
    SealedPerson person;
    person.address = QStringLiteral("Ada@Example.com");
    // The look-up takes a copy of the recipient. Later edits have to go through recipientOf(),
    // which reaches the copy inside the person.
    person.lookup = app::RecipientLookup{app::RecipientLookup::found, recipient, {}};
    return person;
}

// Needs a look-up that found somebody, because both the look-up and its person are dereferenced
// unchecked. Call it before a test resets the look-up or replaces it with one that has no person.
storage::SealingDirectory::Recipient &recipientOf(SealedPerson &person)
{
    return *person.lookup->person;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. The class has no members: a test that needs a person makes one with
// found(), so no change carries over from one row to the next.
class TestSealedPerson : public QObject {
    Q_OBJECT

private slots:
    void addressedBy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isFound");
        QTest::addColumn<QString>("listName");
        QTest::addColumn<QString>("displayName");
        // A name of several words is cut to its first word when the person is addressed, while the
        // list shows it whole.
        QTest::newRow("three words") << "Ada King Lovelace" << true << "Ada King Lovelace" << "Ada";
        // With no name both texts fall back on the address of the account that was found, in lower
        // case, and not on what was typed.
        QTest::newRow("no name") << "" << true << "ada@example.com" << "ada@example.com";
        // Cutting at the first space would give "Ada" here. A name with an at sign is kept whole
        // instead.
        QTest::newRow("name with at sign") << "Ada @ work" << true << "Ada @ work" << "Ada @ work";
        // Without a look-up the typed address is the only thing known, so it is shown with its
        // capitals.
        QTest::newRow("not found") << "" << false << "Ada@Example.com" << "Ada@Example.com";
    }

    void addressedBy()
    {
        QFETCH(QString, name);
        QFETCH(bool, isFound);
        QFETCH(QString, listName);
        QFETCH(QString, displayName);
        SealedPerson person = found(name, 1);
        // found() fills in a look-up every time, so the row for an unknown person has to take it
        // away again.
        if (!isFound)
            person.lookup.reset();
        QCOMPARE(person.listName(), listName);
        QCOMPARE(person.displayName(), displayName);
    }

    void statusText_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("status");
        // This row sets both saved and lookingUp, and expects the saved state to win.
        QTest::newRow("sent while looking up") << "saved" << "Sent";
        QTest::newRow("looking up") << "lookingUp" << "Looking up…";
        QTest::newRow("typed") << "typed" << "Their Velmora account's email address.";
        QTest::newRow("no account") << "noAccount" << "No Velmora account yet: left out.";
        QTest::newRow("failed") << "failed" << "Velmora couldn't look them up.";
        QTest::newRow("changed, unconfirmed") << "approved" << "Their devices changed: select them to check and confirm.";
        QTest::newRow("changed, confirmed") << "approvedConfirmed" << "Can open it (3 devices)";
        QTest::newRow("newer list") << "newer" << "Their devices changed: select them to check and confirm.";
        // Three devices with k1 held leave 3 - 1 = 2 that can open the note. The remark about the
        // first note comes from the firstSeen kind.
        QTest::newRow("first, one held") << "firstHeld" << "Can open it (2 devices) · first note: compare safety numbers";
        QTest::newRow("compared") << "compared" << "Can open it (1 device) · safety number compared";
        // No branch in statusText() handles this word, so the row tests the person as found() made
        // it: one device, nothing changed, nothing compared.
        QTest::newRow("unchanged") << "unchanged" << "Can open it (1 device)";
        // The only device is held, which leaves 1 - 1 = 0. The person is then reported as left
        // out, not as able to open it with 0 devices.
        QTest::newRow("all held") << "allHeld" << "None of their devices can open it yet: left out.";
    }

    void statusText()
    {
        QFETCH(QString, state);
        QFETCH(QString, status);
        SealedPerson person = found(QStringLiteral("Ada"), 1);
        if (state == "saved") {
            person.saved = true;
            person.lookingUp = true;
        } else if (state == "lookingUp") {
            person.lookingUp = true;
        } else if (state == "typed") {
            person.lookup.reset();
        } else if (state == "noAccount") {
            person.lookup = app::RecipientLookup{app::RecipientLookup::noSealingAccount, std::nullopt, {}};
        } else if (state == "failed") {
            // The failure text travels in the look-up itself and is expected back word for word as
            // the status line.
            person.lookup = app::RecipientLookup{app::RecipientLookup::failed, std::nullopt,
                                                 QStringLiteral("Velmora couldn't look them up.")};
        } else if (state.startsWith("approved")) {
            // Serves both words that begin with "approved". Only the longer one sets confirmed, so
            // the two rows differ in that flag alone.
            person = found(QStringLiteral("Ada"), 3, seal::DeviceListChange::approved);
            person.confirmed = state == "approvedConfirmed";
        } else if (state == "newer") {
            // The change kind stays unchanged here, so the newer flag alone must bring up the
            // request to check the devices.
            recipientOf(person).newer = true;
        } else if (state == "firstHeld") {
            person = found(QStringLiteral("Ada"), 3, seal::DeviceListChange::firstSeen);
            // Holds are keyed by device id, so the id has to be one that found() gave out: k0 to
            // k2 for three devices.
            recipientOf(person).holds[QStringLiteral("k1")] = 1'900'000'000'000;
        } else if (state == "compared") {
            recipientOf(person).compared = true;
        } else if (state == "allHeld") {
            recipientOf(person).holds[QStringLiteral("k0")] = 1'900'000'000'000;
        }
        QCOMPARE(person.statusText(), status);
    }

    void needsConfirmation_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("needs");
        // A list seen for the first time has no earlier one to differ from, so it needs no
        // confirmation.
        QTest::newRow("first seen") << int(seal::DeviceListChange::firstSeen) << false << false;
        QTest::newRow("unchanged") << int(seal::DeviceListChange::unchanged) << false << false;
        QTest::newRow("approved") << int(seal::DeviceListChange::approved) << false << true;
        QTest::newRow("replaced") << int(seal::DeviceListChange::replaced) << false << true;
        QTest::newRow("older") << int(seal::DeviceListChange::older) << false << true;
        // The kind is the same as in the "unchanged" row, which needs nothing. The newer flag
        // makes the difference.
        QTest::newRow("newer") << int(seal::DeviceListChange::unchanged) << true << true;
    }

    void needsConfirmation()
    {
        QFETCH(int, kind);
        QFETCH(bool, newer);
        QFETCH(bool, needs);
        SealedPerson person = found(QStringLiteral("Ada"), 1, kind);
        recipientOf(person).newer = newer;
        QCOMPARE(person.needsConfirmation(), needs);
        // Runs for every row, so a confirmation is shown to settle all the kinds and the newer
        // flag, and to do no harm where none was needed.
        person.confirmed = true;
        QVERIFY(!person.needsConfirmation());
    }

    void headlineAndDeviceLines()
    {
        // Made with no keys because the test sets three of its own below.
        SealedPerson person = found(QStringLiteral("Ada Lovelace"), 0, seal::DeviceListChange::firstSeen);
        const qint64 added = 1'700'000'000'000;
        // The three devices cover a name with a control character and a double space, neither name
        // nor day, and a day without a name. The first is expected as "Desk PC", so names are
        // tidied before they are shown.
        recipientOf(person).keys = {key(QStringLiteral("a"), QStringLiteral("Desk\u0007  PC"), added),
                                    key(QStringLiteral("b"), QString()),
                                    key(QStringLiteral("c"), QString(), added)};
        // Only c is held. The headline therefore counts 3 - 1 = 2 devices, while deviceLines()
        // still lists all three and marks the held one.
        recipientOf(person).holds[QStringLiteral("c")] = added + 86'400'000;
        QCOMPARE(person.headline(), QStringLiteral("Ada Lovelace can open it (2 devices)"));
        // The day comes from the shared formatter, so the test checks the wording around it and
        // not how a day is written.
        const QString day = storage::formatDay(added);
        QCOMPARE(person.deviceLines(), (QStringList{QStringLiteral("Desk PC, added ") + day, QStringLiteral("A device"),
                                                    QStringLiteral("A device, added ") + day + " (not yet: held)"}));
        QVERIFY(!person.changeWarning());

        // A person without a sealing account gets a fixed headline and no device lines. With no
        // look-up at all, as further down, there is no headline either.
        person.lookup = app::RecipientLookup{app::RecipientLookup::noSealingAccount, std::nullopt, {}};
        QCOMPARE(person.headline(), app::noSealingAccountText());
        QVERIFY(person.deviceLines().isEmpty());
        person.lookup.reset();
        QVERIFY(!person.headline());
    }

    void changeWarnings()
    {
        SealedPerson person = found(QStringLiteral("Ada Lovelace"), 1, seal::DeviceListChange::approved);
        // Only a removal, and no approvers named. The text then has no "added" part and says "one
        // of their devices" in place of names.
        recipientOf(person).change.removed = {key(QStringLiteral("x"), QStringLiteral("Old Phone"))};
        QCOMPARE(person.changeWarning(),
                 QStringLiteral("Ada's devices changed since you last sent: removed \u201COld Phone\u201D, approved on "
                                "one of their devices. Check with them if you're unsure."));
        // With both lists filled, the additions come first and a semicolon separates them from the
        // removals. Names within a list are joined by commas.
        recipientOf(person).change.added = {key(QStringLiteral("y"), QStringLiteral("Tablet")),
                                            key(QStringLiteral("z"), QStringLiteral("Laptop"))};
        // Named approvers replace the general "one of their devices", in the order of this list.
        recipientOf(person).change.approvers = {QStringLiteral("Desk"), QStringLiteral("Phone")};
        QCOMPARE(person.changeWarning(),
                 QStringLiteral("Ada's devices changed since you last sent: added \u201CTablet\u201D, \u201CLaptop\u201D; "
                                "removed \u201COld Phone\u201D, approved on \u201CDesk\u201D, \u201CPhone\u201D. Check "
                                "with them if you're unsure."));
        // The added, removed and approvers lists stay as they were, so a different text can only
        // come from the kind.
        recipientOf(person).change.kind = seal::DeviceListChange::replaced;
        QVERIFY(person.changeWarning()->startsWith(QStringLiteral("Ada's device list was replaced, and none")));
        recipientOf(person).change.kind = seal::DeviceListChange::older;
        // Expects the shared list warning, filled in with the short display name "Ada" and not the
        // full name.
        QCOMPARE(person.changeWarning(), storage::listWarning(QStringLiteral("Ada"), true));
    }

    void sameDevicesComparesEveryField()
    {
        SealedPerson a = found(QStringLiteral("Ada"), 2, seal::DeviceListChange::approved);
        // Every check below starts again from a copy of a, so exactly one field differs each time.
        // Without the fresh copy an earlier difference would hide whether the next field is
        // compared.
        SealedPerson b = a;
        QVERIFY(app::sameDevices(recipientOf(a), recipientOf(b)));
        // found() made two keys, so index 1 exists. Changing a key other than the first shows that
        // the comparison goes past the start of the list.
        recipientOf(b).keys[1].added = 5;
        QVERIFY(!app::sameDevices(recipientOf(a), recipientOf(b)));
        b = a;
        recipientOf(b).change.approvers = {QStringLiteral("Desk")};
        QVERIFY(!app::sameDevices(recipientOf(a), recipientOf(b)));
        b = a;
        // The key lists are equal here, yet the newer flag alone makes the two differ.
        recipientOf(b).newer = true;
        QVERIFY(!app::sameDevices(recipientOf(a), recipientOf(b)));
        b = a;
        // Whether it was compared says nothing about the devices.
        recipientOf(b).compared = true;
        QVERIFY(app::sameDevices(recipientOf(a), recipientOf(b)));
    }

    void addressesAreTrimmedOfLineBreaksOnly()
    {
        // Spaces and tabs go as well as the carriage return and line feed, at both ends.
        QCOMPARE(app::trimAddress(QStringLiteral(" \t ada@example.com\r\n")), QStringLiteral("ada@example.com"));
        // The no-break space must stay. QString::trimmed() would remove it, because
        // QChar::isSpace() counts it as white space, so it can't stand in for trimAddress().
        QCOMPARE(app::trimAddress(QStringLiteral("\u00A0ada@example.com")), QStringLiteral("\u00A0ada@example.com"));
    }
};

VELM_TEST_GUILESS_MAIN(TestSealedPerson)

#include "tst_sealedperson.moc"

} // namespace tst_sealedperson
