// What the lock screen leaves in memory: a child process types a mistyped recovery key, then the
// right one, is let in, closes the screen as the session does, and then searches its own memory
// for either key, whole and its leading half, as UTF-16 and as UTF-8 (secretmemory.h says where
// that can see a missed wipe: in the sanitizer build, which CI runs). Typed a key at a time, the
// field makes a new buffer at almost every edit; the leading half finds those it let go unwiped.
#include "secretmemory.h"

#include "tests/testmain.h"
#include "vault/session/lockscreen.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>

namespace tst_lockscreenmemory {

using velm::app::LockScreen;
using namespace velm::testing::secretmemory;

namespace {

const char childVariable[] = "VELMORA_LOCKSCREEN_MEMORY_CHILD";
const char wrongVariable[] = "VELMORA_LOCKSCREEN_MEMORY_WRONG";
const char rightVariable[] = "VELMORA_LOCKSCREEN_MEMORY_RIGHT";
// The child: types both keys into a real lock screen and reports what its memory still holds.
int typeAndSearch(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Let go before the typing, so that as much is freed after it as after the keys.
    const QByteArray letGo = letGoUnwiped();
    const QByteArray wrong = QByteArray::fromHex(qgetenv(wrongVariable));
    const QByteArray right = QByteArray::fromHex(qgetenv(rightVariable));
    // The attempt compares the typed text with the right one masked, never unmasking it.
    LockScreen::Unlock unlock = [right](const LockScreen::Secret &secret) -> std::optional<QString> {
        bool same = secret.text.size() == right.size();
        for (qsizetype i = 0; same && i < right.size(); ++i)
            same = secret.text.at(i).unicode() == char16_t(quint8(right[i] ^ mask));
        if (same)
            return std::nullopt;
        return QStringLiteral("That isn't the recovery key.");
    };
    auto *screen = new LockScreen(unlock, false);
    bool unlocked = false;
    QObject::connect(screen, &LockScreen::unlocked, [&] { unlocked = true; });
    screen->show();
    for (QPushButton *button : screen->findChildren<QPushButton *>())
        if (button->text().startsWith(QStringLiteral("Forgot the passphrase")))
            button->click();
    QLineEdit *field = nullptr;
    for (QLineEdit *candidate : screen->findChildren<QLineEdit *>())
        if (candidate->accessibleName() == QStringLiteral("Recovery key"))
            field = candidate;
    if (!field || !field->isVisible()) {
        std::printf("NO FIELD\n");
        return 2;
    }
    typeMasked(field, wrong);
    QTest::keyClick(field, Qt::Key_Return);
    if (!QTest::qWaitFor([&] { return !screen->isBusy() && field->isEnabled(); }, 20000)) {
        std::printf("NO ANSWER\n");
        return 2;
    }
    // Typed over the mistyped key, which the screen left selected.
    typeMasked(field, right);
    QTest::keyClick(field, Qt::Key_Return);
    if (!QTest::qWaitFor([&] { return unlocked; }, 20000)) {
        std::printf("NOT UNLOCKED\n");
        return 2;
    }
    // The session closes the lock screen's window once the library is open.
    delete screen;
    QTest::qWait(50);
    std::printf("%s\n", report({{"wrong", wrong}, {"right", right}, {letGoName, letGo}}).constData());
    return 0;
}

} // namespace

class LockScreenMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void neitherKeyStaysInMemory()
    {
        // Made here, so that the program (which the child maps too) holds no copy of either.
        const QByteArray symbols = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        QByteArray right;
        for (int group = 0; group < 14; ++group) {
            if (group > 0)
                right += '-';
            for (int i = 0; i < 4; ++i)
                right += symbols[int(QRandomGenerator::global()->bounded(symbols.size()))];
        }
        // One symbol off, as a typo is.
        QByteArray wrong = right;
        wrong[6] = wrong[6] == 'R' ? 'S' : 'R';
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        environment.insert(QString::fromLatin1(wrongVariable), QString::fromLatin1(masked(wrong).toHex()));
        environment.insert(QString::fromLatin1(rightVariable), QString::fromLatin1(masked(right).toHex()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        keepFreedBlocks(environment);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput().trimmed();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (output + child.readAllStandardError()).constData());
        const auto [secrets, letGo] = splitLetGo(output);
        QCOMPARE(secrets, nothingLeft({"wrong", "right"}));
        QVERIFY2(sawTheLetGo(letGo),
                 "The search didn't find a text let go unwiped on purpose: here it can't see a "
                 "missed wipe.");
    }
};

static int lockscreenmemoryMain(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childVariable))
        return typeAndSearch(argc, argv);
    QApplication app(argc, argv);
    LockScreenMemoryTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(lockscreenmemoryMain)

#include "tst_lockscreenmemory.moc"

} // namespace tst_lockscreenmemory
