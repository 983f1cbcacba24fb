// What the lock screen leaves in memory: a child process types a mistyped recovery key, then the
// right one, is let in, closes the screen as the session does, and then reads every readable
// region of its own memory (/proc/self/mem) for either text, as UTF-16 and as UTF-8. The child
// never holds either text whole outside the screen's fields: it gets them masked and types them a
// key at a time, and it searches for the masked bytes.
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
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace tst_lockscreenmemory {

using velm::app::LockScreen;

namespace {

const char childVariable[] = "VELMORA_LOCKSCREEN_MEMORY_CHILD";
const char wrongVariable[] = "VELMORA_LOCKSCREEN_MEMORY_WRONG";
const char rightVariable[] = "VELMORA_LOCKSCREEN_MEMORY_RIGHT";
constexpr char mask = 0x5a;

QByteArray masked(const QByteArray &text)
{
    QByteArray out = text;
    for (char &c : out)
        c = char(c ^ mask);
    return out;
}

// The bytes of the text in the two forms searched for, each byte masked.
std::vector<QByteArray> maskedForms(const QByteArray &maskedAscii)
{
    QByteArray utf16;
    for (char c : maskedAscii) {
        utf16.append(c);
        utf16.append(char(0 ^ mask));
    }
    return {maskedAscii, utf16};
}

// Whether the bytes at p, unmasked, are the pattern.
bool matchesAt(const char *p, const QByteArray &maskedPattern)
{
    for (qsizetype i = 0; i < maskedPattern.size(); ++i) {
        if (char(p[i] ^ mask) != maskedPattern[i])
            return false;
    }
    return true;
}

// Every readable private region of this process, searched; the count of places each text is at.
int occurrences(const std::vector<QByteArray> &patterns)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    maps.close();
    const int memory = ::open("/proc/self/mem", O_RDONLY);
    if (memory < 0)
        return -1;
    int found = 0;
    std::vector<char> buffer;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields[1].startsWith('r'))
            continue;
        const QByteArray name = fields.size() > 5 ? fields[5] : QByteArray();
        if (name == "[vvar]" || name == "[vsyscall]" || name == "[vdso]")
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const quint64 start = range[0].toULongLong(nullptr, 16);
        const quint64 end = range[1].toULongLong(nullptr, 16);
        // The sanitizer's shadow and reserved ranges are terabytes of pages never touched.
        if (end - start > (quint64(1) << 32))
            continue;
        constexpr quint64 chunk = 16 << 20;
        const qsizetype overlap = 512;
        for (quint64 at = start; at < end; at += chunk) {
            const quint64 length = std::min<quint64>(chunk + overlap, end - at);
            buffer.resize(length);
            const ssize_t got = ::pread(memory, buffer.data(), length, off_t(at));
            if (got <= 0)
                break;
            for (const QByteArray &pattern : patterns) {
                const char first = char(pattern[0] ^ mask);
                const char *p = buffer.data();
                const char *last = buffer.data() + got - pattern.size();
                while (p <= last) {
                    p = static_cast<const char *>(std::memchr(p, first, size_t(last - p + 1)));
                    if (!p)
                        break;
                    // A hit in the overlap is counted by the next chunk.
                    if (quint64(p - buffer.data()) < chunk && matchesAt(p, pattern))
                        ++found;
                    ++p;
                }
            }
        }
    }
    ::close(memory);
    return found;
}

void typeMasked(QWidget *field, const QByteArray &maskedText)
{
    for (char c : maskedText)
        QTest::keyClick(field, char(c ^ mask));
}

// The child: types both keys into a real lock screen and reports what its memory still holds.
int typeAndSearch(int argc, char **argv)
{
    QApplication app(argc, argv);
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
    std::printf("wrong %d right %d\n", occurrences(maskedForms(wrong)), occurrences(maskedForms(right)));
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
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput().trimmed();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (output + child.readAllStandardError()).constData());
        QCOMPARE(output, QByteArray("wrong 0 right 0"));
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
