// The account's "library" entry: which values read as a location and which are refused, its JSON
// form, how it is shown, and the two decisions that compare it with this PC's storage, row by row.

#include "storage/librarysetting.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>

namespace tst_librarysetting {

using namespace velm;
using storage::AccountLibrary;
using storage::LibraryDecision;
using storage::LibraryLocation;
using storage::LibraryProvider;
using storage::LocalLibrary;

namespace {

// Parses any JSON value by wrapping it in an array, since QJsonDocument takes only an object or an
// array at the top. Text that doesn't parse gives an empty document, and at(0) of its array is
// undefined, which reading() tells from null.
QJsonValue parsed(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]");
    return document.array().at(0);
}

// Null pointers become absent parts, not empty text. Trimming the path is left to LibraryLocation:
// jsonForm() passes "/A/" and expects "A".
LibraryLocation at(LibraryProvider provider, const char *path = nullptr, const char *id = nullptr, bool encrypted = false)
{
    return LibraryLocation(provider, path ? std::optional<QString>(QString::fromUtf8(path)) : std::nullopt,
                           id ? std::optional<QString>(QString::fromUtf8(id)) : std::nullopt, encrypted);
}

AccountLibrary account(AccountLibrary::State state, const LibraryLocation &location = {})
{
    return {state, location};
}

LocalLibrary local(LocalLibrary::State state, const LibraryLocation &location = {})
{
    return {state, location};
}

QString names(sync::ProviderKind kind)
{
    switch (kind) {
    case sync::ProviderKind::dropbox:
        return QStringLiteral("Dropbox");
    case sync::ProviderKind::oneDrive:
        return QStringLiteral("Microsoft OneDrive");
    case sync::ProviderKind::box:
        return QStringLiteral("Box");
    case sync::ProviderKind::iCloud:
        return QStringLiteral("iCloud");
    default:
        return QStringLiteral("?");
    }
}

} // namespace

// Row tables feed the reader and the two decision functions; the remaining tests fix the JSON
// form, the text shown, the provider mapping and the merge rule that the decisions rest on. The
// class has no fields and installs nothing, so its tests can run in any order.
class TestLibrarySetting : public QObject {
    Q_OBJECT

private slots:
    void reading_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("path");   // "-" for none
        QTest::addColumn<QString>("id");     // "-" for none
        const QString none = QStringLiteral("-");
        const QByteArray id128(128, 'a');
        QTest::newRow("dropbox alone") << QByteArray(R"({"provider":"dropbox","encrypted":false})") << true << none << none;
        // A null path or repository id counts as not given, which is also how toJson() writes a
        // missing one.
        QTest::newRow("every provider") << QByteArray(R"({"provider":"oneDrive","encrypted":true,"path":null,"repositoryId":null})") << true << none << none;
        QTest::newRow("capital D") << QByteArray(R"({"provider":"Dropbox","encrypted":false})") << false << none << none;
        // encrypted has to be a JSON boolean; neither its absence nor the text "false" is taken as
        // false.
        QTest::newRow("no encrypted") << QByteArray(R"({"provider":"dropbox"})") << false << none << none;
        QTest::newRow("encrypted as text") << QByteArray(R"({"provider":"dropbox","encrypted":"false"})") << false << none << none;
        QTest::newRow("not an object") << QByteArray(R"("dropbox")") << false << none << none;
        QTest::newRow("null") << QByteArray("null") << false << none << none;
        // Slashes at either end are trimmed, so "/Notes/Work/" and "Notes/Work" are one location.
        QTest::newRow("slashes around") << QByteArray(R"({"provider":"box","encrypted":false,"path":"/Notes/Work/"})") << true << "Notes/Work" << none;
        // The adjacent literals join to three slashes. Nothing is left of them after trimming, and
        // the path counts as none rather than as an error.
        QTest::newRow("only slashes") << QByteArray("{\"provider\":\"box\",\"encrypted\":false,\"path\":\"/" "//\"}") << true << none << none;
        QTest::newRow("empty path") << QByteArray(R"({"provider":"box","encrypted":false,"path":""})") << true << none << none;
        // Trimming works at the ends only. An empty part between two slashes makes the whole entry
        // unreadable, as do the parts ".." and "." in the next rows.
        QTest::newRow("double slash") << QByteArray("{\"provider\":\"box\",\"encrypted\":false,\"path\":\"Notes/" "/Work\"}") << false << none << none;
        QTest::newRow("dot dot") << QByteArray(R"({"provider":"box","encrypted":false,"path":"Notes/../Work"})") << false << none << none;
        QTest::newRow("dot") << QByteArray(R"({"provider":"box","encrypted":false,"path":"./Notes"})") << false << none << none;
        QTest::newRow("backslash") << QByteArray(R"({"provider":"box","encrypted":false,"path":"Notes\\Work"})") << false << none << none;
        QTest::newRow("tab") << QByteArray(R"({"provider":"box","encrypted":false,"path":"No\ttes"})") << false << none << none;
        // U+202E, a right-to-left override, is invisible and changes the order in which a path is
        // shown; it is refused like the tab above.
        QTest::newRow("format character") << QByteArray(R"({"provider":"box","encrypted":false,"path":"Notes\u202eWork"})") << false << none << none;
        // The limit of 512 applies after trimming: with its two slashes this path has 514
        // characters and still reads, while the 513 without slashes in the next row don't.
        QTest::newRow("path of 512") << (R"({"provider":"box","encrypted":false,"path":"/)" + QByteArray(512, 'p') + R"(/"})") << true << QString(512, u'p') << none;
        QTest::newRow("path of 513") << (R"({"provider":"box","encrypted":false,"path":")" + QByteArray(513, 'p') + R"("})") << false << none << none;
        QTest::newRow("path a number") << QByteArray(R"({"provider":"box","encrypted":false,"path":5})") << false << none << none;
        QTest::newRow("id of 128") << (R"({"provider":"iCloud","encrypted":false,"repositoryId":")" + id128 + R"("})") << true << none << QString::fromLatin1(id128);
        QTest::newRow("id of 129") << (R"({"provider":"iCloud","encrypted":false,"repositoryId":")" + id128 + R"(a"})") << false << none << none;
        // Letters, digits, hyphen, dot and underscore pass in an id; a slash, which separates the
        // parts of a path, is refused below.
        QTest::newRow("id all kinds") << QByteArray(R"({"provider":"iCloud","encrypted":false,"repositoryId":"Az09-._"})") << true << none << "Az09-._";
        QTest::newRow("empty id") << QByteArray(R"({"provider":"iCloud","encrypted":false,"repositoryId":""})") << false << none << none;
        QTest::newRow("id with a slash") << QByteArray(R"({"provider":"iCloud","encrypted":false,"repositoryId":"a/b"})") << false << none << none;
        QTest::newRow("id a number") << QByteArray(R"({"provider":"iCloud","encrypted":false,"repositoryId":7})") << false << none << none;
    }

    void reading()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, readable);
        QFETCH(QString, path);
        QFETCH(QString, id);
        const QJsonValue json = parsed(value);
        // Undefined would mean that the row's own text isn't valid JSON, and the row could then
        // pass as unreadable for the wrong reason.
        QVERIFY(!json.isUndefined() || value == "null");
        const std::optional<LibraryLocation> location = storage::readLibrarySetting(json);
        QCOMPARE(location.has_value(), readable);
        // JSON null is valid as the account setting although it gives no location; on every other
        // row the two functions have to agree.
        QCOMPARE(storage::isValidAccountSetting(QStringLiteral("library"), json), readable || json.isNull());
        if (!location)
            return;
        QCOMPARE(location->path.value_or(QStringLiteral("-")), path);
        QCOMPARE(location->repositoryId.value_or(QStringLiteral("-")), id);
        // What is written reads back as the same location.
        QCOMPARE(storage::readLibrarySetting(location->toJson()), location);
    }

    void jsonForm()
    {
        QCOMPARE(at(LibraryProvider::oneDrive, "/A/", "r1", true).toJson(),
                 (QJsonObject{{"provider", "oneDrive"}, {"path", "A"}, {"repositoryId", "r1"}, {"encrypted", true}}));
        // A missing path or id is written as null and not left out, so the object has the same
        // four keys in both cases.
        QCOMPARE(at(LibraryProvider::iCloud).toJson(),
                 (QJsonObject{{"provider", "iCloud"}, {"path", QJsonValue::Null}, {"repositoryId", QJsonValue::Null},
                              {"encrypted", false}}));
    }

    void describing()
    {
        QCOMPARE(at(LibraryProvider::dropbox, "Notes/Work").describe(names), QStringLiteral("Dropbox \u203A Notes/Work"));
        QCOMPARE(at(LibraryProvider::dropbox).describe(names), QStringLiteral("Dropbox"));
        QCOMPARE(at(LibraryProvider::oneDrive, "/").describe(names), QStringLiteral("Microsoft OneDrive"));
        QCOMPARE(at(LibraryProvider::box, "A").describe(names), QStringLiteral("Box \u203A A"));
    }

    void providerKinds()
    {
        using sync::ProviderKind;
        for (const LibraryProvider provider :
             {LibraryProvider::iCloud, LibraryProvider::dropbox, LibraryProvider::oneDrive, LibraryProvider::box})
            QCOMPARE(storage::libraryProviderOf(storage::libraryProviderKind(provider)), provider);
        QCOMPARE(storage::libraryProviderKind(LibraryProvider::box), ProviderKind::box);
        // A value outside the enumeration falls back to dropbox instead of failing.
        QCOMPARE(storage::libraryProviderKind(LibraryProvider(9)), ProviderKind::dropbox);
        // These kinds have no counterpart among the library providers, so the answer is empty,
        // with no fallback as above.
        for (const ProviderKind kind : {ProviderKind::local, ProviderKind::orrindaleCloud, ProviderKind::folder})
            QVERIFY(!storage::libraryProviderOf(kind));
    }

    void sameLocationAndMerge()
    {
        const LibraryLocation mine = at(LibraryProvider::dropbox, "Notes", "repo-1", true);
        const LibraryLocation theirs = at(LibraryProvider::dropbox, "Notes");
        // Encryption doesn't count for sameLocation(), and a repository id counts only when both
        // sides have one: repo-1 matches a missing id but not repo-2. Equality compares these
        // parts as well.
        QVERIFY(mine.sameLocation(theirs));
        QVERIFY(!(mine == theirs));
        QVERIFY(!mine.sameLocation(at(LibraryProvider::dropbox, "Notes", "repo-2", true)));
        QVERIFY(!mine.sameLocation(at(LibraryProvider::dropbox, "Other", "repo-1", true)));
        QVERIFY(!mine.sameLocation(at(LibraryProvider::box, "Notes", "repo-1", true)));
        QVERIFY(at(LibraryProvider::dropbox).sameLocation(at(LibraryProvider::dropbox, nullptr, nullptr, true)));
        // The account's location is the first argument and the local one the second. Here the
        // local side has a repository, so its id and encryption stand and the result equals mine.
        QCOMPARE(storage::mergeLibraryLocations(theirs, mine), mine);
        // Without a repository of its own, the local location takes the account's and its encryption.
        QCOMPARE(storage::mergeLibraryLocations(at(LibraryProvider::dropbox, "Old", "repo-9", true), theirs),
                 at(LibraryProvider::dropbox, "Notes", "repo-9", true));
    }

    // States and kind are plain integers that atConnect() casts to and from the enumerations, so
    // the rows depend on the enumerators' numeric values. By the row names, kind 1 is store, 2
    // adopt, 3 conflict and 4 the case of an unnamed library; rows with 0 expect no locations.
    void atConnect_data()
    {
        QTest::addColumn<int>("accountState");
        QTest::addColumn<LibraryLocation>("accountAt");
        QTest::addColumn<int>("localState");
        QTest::addColumn<LibraryLocation>("localAt");
        QTest::addColumn<bool>("declinedSet");
        QTest::addColumn<LibraryLocation>("declined");
        QTest::addColumn<int>("kind");
        QTest::addColumn<LibraryLocation>("first");
        QTest::addColumn<LibraryLocation>("second");
        const LibraryLocation dropboxNotes = at(LibraryProvider::dropbox, "Notes");
        const LibraryLocation dropboxNotesRepo = at(LibraryProvider::dropbox, "Notes", "repo", true);
        const LibraryLocation oneDrive = at(LibraryProvider::oneDrive, "Notes");
        const LibraryLocation nothing;
        QTest::newRow("unreadable") << 2 << nothing << 2 << oneDrive << false << nothing << 0 << nothing << nothing;
        QTest::newRow("adopt") << 1 << dropboxNotes << 0 << nothing << false << nothing << 2 << dropboxNotes << nothing;
        // With no library here the account's location is adopted even if it was declined before;
        // declining silences only the rows below for an unnamed or a differing library.
        QTest::newRow("adopt even if declined") << 1 << dropboxNotes << 0 << nothing << true << dropboxNotes << 2 << dropboxNotes << nothing;
        QTest::newRow("absent, none") << 0 << nothing << 0 << nothing << false << nothing << 0 << nothing << nothing;
        QTest::newRow("unnamed") << 1 << dropboxNotes << 1 << nothing << false << nothing << 4 << nothing << dropboxNotes;
        QTest::newRow("unnamed, declined") << 1 << dropboxNotes << 1 << nothing << true << dropboxNotes << 0 << nothing << nothing;
        // A declined location silences only itself: OneDrive was declined and the account names
        // Dropbox, so the decision is the same as with nothing declined.
        QTest::newRow("unnamed, other declined") << 1 << dropboxNotes << 1 << nothing << true << oneDrive << 4 << nothing << dropboxNotes;
        QTest::newRow("absent, unnamed") << 0 << nothing << 1 << nothing << false << nothing << 0 << nothing << nothing;
        QTest::newRow("store") << 0 << nothing << 2 << oneDrive << false << nothing << 1 << oneDrive << nothing;
        QTest::newRow("same") << 1 << dropboxNotesRepo << 2 << dropboxNotesRepo << false << nothing << 0 << nothing << nothing;
        // Merging takes the repository and encryption from the account, and the result equals what
        // the account already has, so nothing is to be done. In the next row the local repository
        // is news to the account, the merged location differs, and it is stored.
        QTest::newRow("same, local has nothing more") << 1 << dropboxNotesRepo << 2 << dropboxNotes << false << nothing << 0 << nothing << nothing;
        QTest::newRow("same, merge differs") << 1 << dropboxNotes << 2 << dropboxNotesRepo << false << nothing << 1 << dropboxNotesRepo << nothing;
        // In a conflict first is this PC's location and second the account's.
        QTest::newRow("conflict") << 1 << dropboxNotes << 2 << oneDrive << false << nothing << 3 << oneDrive << dropboxNotes;
        QTest::newRow("conflict declined") << 1 << dropboxNotes << 2 << oneDrive << true << dropboxNotes << 0 << nothing << nothing;
        QTest::newRow("absent, unreadable local") << 2 << nothing << 0 << nothing << false << nothing << 0 << nothing << nothing;
    }

    void atConnect()
    {
        QFETCH(int, accountState);
        QFETCH(LibraryLocation, accountAt);
        QFETCH(int, localState);
        QFETCH(LibraryLocation, localAt);
        QFETCH(bool, declinedSet);
        QFETCH(LibraryLocation, declined);
        QFETCH(int, kind);
        QFETCH(LibraryLocation, first);
        QFETCH(LibraryLocation, second);
        const LibraryDecision decision =
            storage::decideLibraryAtConnect(local(LocalLibrary::State(localState), localAt),
                                            account(AccountLibrary::State(accountState), accountAt),
                                            declinedSet ? std::optional(declined) : std::nullopt);
        QCOMPARE(int(decision.kind), kind);
        QCOMPARE(decision.first, first);
        QCOMPARE(decision.second, second);
    }

    // The integers are used as in atConnect_data(). No declined location goes in and no second one
    // is compared; the rows expect only kinds 0 and 1.
    void afterLocalChange_data()
    {
        QTest::addColumn<int>("accountState");
        QTest::addColumn<LibraryLocation>("accountAt");
        QTest::addColumn<int>("localState");
        QTest::addColumn<LibraryLocation>("localAt");
        QTest::addColumn<int>("kind");
        QTest::addColumn<LibraryLocation>("first");
        const LibraryLocation dropboxNotes = at(LibraryProvider::dropbox, "Notes");
        const LibraryLocation dropboxNotesRepo = at(LibraryProvider::dropbox, "Notes", "repo", true);
        const LibraryLocation box = at(LibraryProvider::box);
        const LibraryLocation nothing;
        QTest::newRow("local none") << 1 << dropboxNotes << 0 << nothing << 0 << nothing;
        QTest::newRow("local unnamed") << 0 << nothing << 1 << nothing << 0 << nothing;
        QTest::newRow("account absent") << 0 << nothing << 2 << box << 1 << box;
        QTest::newRow("same place, more here") << 1 << dropboxNotes << 2 << dropboxNotesRepo << 1 << dropboxNotesRepo;
        QTest::newRow("same place, nothing more") << 1 << dropboxNotesRepo << 2 << dropboxNotes << 0 << nothing;
        // At connect two differing places are a conflict; after a change made here the local
        // location wins and is stored.
        QTest::newRow("moved") << 1 << dropboxNotes << 2 << box << 1 << box;
        // An account entry that can't be read isn't overwritten, even though a location is at hand
        // here.
        QTest::newRow("account unreadable") << 2 << nothing << 2 << box << 0 << nothing;
    }

    void afterLocalChange()
    {
        QFETCH(int, accountState);
        QFETCH(LibraryLocation, accountAt);
        QFETCH(int, localState);
        QFETCH(LibraryLocation, localAt);
        QFETCH(int, kind);
        QFETCH(LibraryLocation, first);
        const LibraryDecision decision = storage::decideLibraryAfterLocalChange(
            local(LocalLibrary::State(localState), localAt), account(AccountLibrary::State(accountState), accountAt));
        QCOMPARE(int(decision.kind), kind);
        QCOMPARE(decision.first, first);
    }
};

VELM_TEST_GUILESS_MAIN(TestLibrarySetting)

#include "tst_librarysetting.moc"

} // namespace tst_librarysetting
