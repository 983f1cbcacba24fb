// The account's credentials record: identities read from stored records and service answers,
// the cleaning of names shown to the user, the stored JSON, and the vault over a real desktop
// keyring, whose replace never brings back a record that was cleared.

#include "account/client/accountcredentials.h"
#include "document/json.h"
#include "storage/credentials.h"
#include "tests/keyringsession.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_accountcredentials {

using namespace velm;
using storage::AccountCredentials;
using storage::AccountIdentity;

namespace {

// storedForm spells these values out byte for byte, so a change here has to be made there as well.
AccountCredentials sample()
{
    AccountCredentials credentials;
    credentials.accessToken = QStringLiteral("access-1");
    credentials.refreshToken = QStringLiteral("refresh-1");
    credentials.expiresAt = 1765900000000;
    credentials.account = AccountIdentity(QStringLiteral("u-1"), QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
    return credentials;
}

// Each repeat takes seven UTF-16 units, so 200 of them are 1,400 units. That is how the rows below
// tell a limit counted in clusters from one counted in code units.
QString emoji(int count)
{
    // A woman technologist with a skin tone: five code points joined into one cluster.
    const QString one = QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB");
    QString text;
    for (int k = 0; k < count; ++k)
        text += one;
    return text;
}

} // namespace

// The one keyring session serves the whole class, so a test that stores something there has to
// clear it again.
class TestAccountCredentials : public QObject {
    Q_OBJECT

    testing::KeyringSession m_keyring;

private slots:
    // If the keyring doesn't start, Qt Test runs none of the test functions, rather than letting
    // them fail one by one.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
    }

    // Runs after each data row, failed ones included, so the memory backend set by one row doesn't
    // reach the next test.
    void cleanup() { storage::setCredentialBackend(nullptr); }

    void identities_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QByteArray(R"({"id":"u1","displayName":"Ann","email":"a@b"})") << true << "u1"
                               << "Ann";
        // An id that is there but isn't text makes the whole identity invalid; username doesn't
        // step in for it.
        QTest::newRow("numeric id beside username") << QByteArray(R"({"id":7,"username":"u2"})") << false << ""
                                                    << "";
        QTest::newRow("username only") << QByteArray(R"({"username":"u2"})") << true << "u2" << "";
        // What counts is that displayName is present: a null one gives an empty name and still
        // keeps "name" from being used.
        QTest::newRow("null displayName beats name") << QByteArray(R"({"id":"u","displayName":null,"name":"N"})")
                                                     << true << "u" << "";
        QTest::newRow("name without displayName") << QByteArray(R"({"id":"u","name":"N"})") << true << "u" << "N";
        QTest::newRow("empty id") << QByteArray(R"({"id":""})") << false << "" << "";
        // 256 characters is the longest id taken. One more is refused rather than cut, since a
        // shortened id would be a different id.
        QTest::newRow("id 256") << "{\"id\":\"" + QByteArray(256, 'i') + "\"}" << true << QString(256, u'i') << "";
        QTest::newRow("id 257") << "{\"id\":\"" + QByteArray(257, 'i') + "\"}" << false << "" << "";
        QTest::newRow("not an object") << QByteArray(R"("u1")") << false << "" << "";
        // The doubled backslashes leave the escapes for the JSON parser, so the characters appear
        // only after parsing and are cleaned then. The blank after the zero-width space goes too.
        QTest::newRow("cleaned name")
            << QByteArray("{\"id\":\"u\",\"displayName\":\"\\u200b Ann\\u0007 \"}") << true << "u" << "Ann";
    }

    void identities()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, present);
        QFETCH(QString, id);
        QFETCH(QString, name);
        // The parse result is dereferenced unchecked, so each row must be valid JSON; the "not an
        // object" row is a valid JSON string.
        const std::optional<AccountIdentity> identity = storage::readAccountIdentity(*json::parse(json, 192));
        QCOMPARE(identity.has_value(), present);
        if (identity) {
            QCOMPARE(identity->id, id);
            QCOMPARE(identity->displayName, name);
        }
    }

    void graphemes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("controls and formats") << QStringLiteral("\u200b Ann\u0007 ") << QStringLiteral("Ann");
        QTest::newRow("inner format gone") << QStringLiteral("A\u202eB\u2066C\u200cD") << QStringLiteral("ABCD");
        // The joiner is the one format character in these rows that survives: without it each
        // emoji below would fall apart into several clusters.
        QTest::newRow("joiner kept") << QStringLiteral("a\u200db") << QStringLiteral("a\u200db");
        QTest::newRow("200 emoji kept") << emoji(200) << emoji(200);
        // The cut falls between clusters: 50 whole emoji go, and no stray skin tone or joiner is
        // left at the end.
        QTest::newRow("250 emoji cut whole") << emoji(250) << emoji(200);
        // Each e with its accent is one cluster of two code units, so 600 units are cut to 400. A
        // limit that counted marks separately would keep only 100 letters.
        QTest::newRow("combining marks") << QString(300, u'e').replace(u'e', QStringLiteral("e\u0301"))
                                         << QString(200, u'e').replace(u'e', QStringLiteral("e\u0301"));
        QTest::newRow("empty") << QString() << QString();
    }

    void graphemes()
    {
        QFETCH(QString, text);
        QFETCH(QString, cleaned);
        QCOMPARE(storage::truncateGraphemes(text), cleaned);
        // The constructor cleans name and address and leaves the id alone.
        const AccountIdentity identity(QStringLiteral(" id\u0007"), text, text);
        QCOMPARE(identity.id, QStringLiteral(" id\u0007"));
        QCOMPARE(identity.displayName, cleaned);
        QCOMPARE(identity.email, cleaned);
    }

    void storedRecords_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("present");
        // A fragment without the outer braces; each row that uses it adds the closing one. Its
        // name and address are empty, so the "whole" row also shows that a record needs neither.
        const QByteArray account = R"("account":{"id":"u","displayName":"","email":""})";
        QTest::newRow("whole") << R"({"accessToken":"a","refreshToken":"r","expiresAt":5,)" + account + "}" << true;
        QTest::newRow("empty refresh") << R"({"accessToken":"a","refreshToken":"","expiresAt":5,)" + account + "}"
                                       << false;
        // The expiry has to be a whole number: 1.5 isn't rounded, and in the next row the text "5"
        // isn't converted.
        QTest::newRow("fractional expiry") << R"({"accessToken":"a","refreshToken":"r","expiresAt":1.5,)" + account
                                                  + "}"
                                           << false;
        QTest::newRow("text expiry") << R"({"accessToken":"a","refreshToken":"r","expiresAt":"5",)" + account + "}"
                                     << false;
        QTest::newRow("no account") << QByteArray(R"({"accessToken":"a","refreshToken":"r","expiresAt":5})") << false;
        QTest::newRow("not JSON") << QByteArray("{") << false;
    }

    void storedRecords()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, present);
        QCOMPARE(AccountCredentials::fromJson(json).has_value(), present);
    }

    void storedForm()
    {
        const AccountCredentials credentials = sample();
        const QByteArray json = credentials.toJson();
        // Compared as bytes: keys in alphabetical order at both levels, no blanks, and the expiry
        // in plain digits rather than with an exponent.
        QCOMPARE(json, QByteArray(R"({"accessToken":"access-1","account":{"displayName":"Ada","email":"ada@example.com",)"
                                  R"("id":"u-1"},"expiresAt":1765900000000,"refreshToken":"refresh-1"})"));
        QCOMPARE(AccountCredentials::fromJson(json), std::optional(credentials));
        AccountCredentials blank = credentials;
        // Unset name and address are written as empty strings, not as null and not left out.
        blank.account = AccountIdentity(QStringLiteral("u-2"), {}, {});
        QVERIFY(blank.toJson().contains(R"("account":{"displayName":"","email":"","id":"u-2"})"));
    }

    void vaultOverTheKeyring_data()
    {
        QTest::addColumn<bool>("memory");
        QTest::newRow("keyring") << false;
        QTest::newRow("memory store") << true;
    }

    // Both rows go through the same steps, so the two backends are held to the same behaviour.
    void vaultOverTheKeyring()
    {
        QFETCH(bool, memory);
        if (memory)
            storage::setCredentialBackend(std::make_shared<storage::MemoryCredentialBackend>());
        storage::CredentialAccountVault vault(QStringLiteral("test.account"));
        QCOMPARE(vault.target(), QStringLiteral("test.account/session"));
        // Clearing when nothing may be stored has to be harmless, and it gives the steps below an
        // empty start.
        vault.clear();
        QVERIFY(!vault.load());
        // replace needs an existing record. It reports false here, and the listing below shows
        // that it left nothing behind under this prefix.
        QVERIFY(!vault.replace(sample()));
        QVERIFY(!vault.load());
        QVERIFY(storage::listCredentials(QStringLiteral("test.account")).isEmpty());

        QVERIFY(vault.save(sample()));
        QCOMPARE(vault.load(), std::optional(sample()));
        // Reads past the vault, straight from the credential store, to show that the stored bytes
        // are exactly those of toJson.
        QCOMPARE(storage::readCredential(vault.target()), std::optional(sample().toJson()));
        AccountCredentials renewed = sample();
        renewed.accessToken = QStringLiteral("access-2");
        QVERIFY(vault.replace(renewed));
        QCOMPARE(vault.load(), std::optional(renewed));

        // A record that no longer parses still counts as there for replace.
        QVERIFY(storage::writeCredential(vault.target(), "damaged"));
        // load gives nothing for a damaged record, just as for a missing one, so replace can't use
        // load's answer to decide whether a record is there.
        QVERIFY(!vault.load());
        QVERIFY(vault.replace(renewed));
        QCOMPARE(vault.load(), std::optional(renewed));

        vault.clear();
        QVERIFY(!vault.load());
        // The case that matters most: a token renewal that ends after the record was cleared must
        // not sign the user in again. Only save may create a record.
        QVERIFY(!vault.replace(renewed));
        QVERIFY(!vault.load());
        QVERIFY(storage::listCredentials(QStringLiteral("test.account")).isEmpty());
    }

    // The in-memory vault keeps the same rule: replace fails until save has put a record there.
    void memoryVault()
    {
        storage::MemoryAccountVault vault;
        QVERIFY(!vault.replace(sample()));
        QVERIFY(!vault.load());
        QVERIFY(vault.save(sample()));
        QCOMPARE(vault.load(), std::optional(sample()));
        vault.clear();
        QVERIFY(!vault.load());
    }
};

VELM_TEST_GUILESS_MAIN(TestAccountCredentials)

#include "tst_accountcredentials.moc"

} // namespace tst_accountcredentials
