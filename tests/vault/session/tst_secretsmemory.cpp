// What the Privacy & Security page's prompts leave in memory once they are done with: a child
// process answers the vault-secret prompt (Turn Off, New Keys and Join ask through it) with a
// wrong passphrase and has it checked, changes the passphrase in Change Passphrase and closes it,
// then makes a new recovery key, looks at it and cancels. Then it searches its own memory for each
// passphrase and the key, whole and their leading half, as UTF-8 and UTF-16 (secretmemory.h says
// where that can see a missed wipe). The child gets every secret masked and types it a key at a
// time; the vault's keys were made by the parent under the old passphrase.
#include "secretmemory.h"

#include "modaldriver.h"
#include "tests/testmain.h"
#include "vault/crypto/keymanager.h"
#include "vault/manifeststore.h"
#include "vault/session/securitydialogs.h"
#include "vault/session/securitysettingspage.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>

namespace tst_secretsmemory {

using namespace velm;
using namespace velm::testing::secretmemory;

namespace {

// The first variable's presence makes the process the child. The passphrases travel masked and in
// hex, so the child's environment doesn't hold them in a form the search would match. The manifest
// and the root key are plain hex, as the search doesn't look for those.
const char childVariable[] = "VELMORA_SECRETS_MEMORY_CHILD";
const char wrongVariable[] = "VELMORA_SECRETS_MEMORY_WRONG";
const char oldVariable[] = "VELMORA_SECRETS_MEMORY_OLD";
const char newVariable[] = "VELMORA_SECRETS_MEMORY_NEW";
const char manifestVariable[] = "VELMORA_SECRETS_MEMORY_MANIFEST";
const char rootVariable[] = "VELMORA_SECRETS_MEMORY_ROOT";
const char workspaceVariable[] = "VELMORA_SECRETS_MEMORY_WORKSPACE";

// Goes by the accessible name and ignores visibility. Callers must check for null, which they
// report with exit code 2.
QLineEdit *fieldNamed(QWidget *dialog, const QString &name)
{
    for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
        if (field->accessibleName() == name)
            return field;
    return nullptr;
}

// Presses a button a user could press, so hidden and disabled ones are passed over. click() runs
// the connected slots before it returns, so callers can look at the outcome right away.
bool press(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisible() && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

// The recovery key a dialog shows, read from its grid a character at a time and masked at once.
QByteArray shownKeyMasked(QWidget *dialog)
{
    auto *grid = dialog->findChild<app::RecoveryKeyGrid *>();
    if (!grid)
        return {};
    // The groups stand in the odd columns, read row by row: 1, 3, 5 and so on. A cell without an
    // item is skipped, so a last row that isn't full does no harm.
    auto *layout = static_cast<QGridLayout *>(grid->layout());
    QByteArray out;
    for (int row = 0; row < layout->rowCount(); ++row) {
        for (int column = 1; column < layout->columnCount(); column += 2) {
            QLayoutItem *item = layout->itemAtPosition(row, column);
            if (!item)
                continue;
            // The dash goes between groups, not before the first, and is masked like the rest, so
            // that unmasking the whole gives the key in its written form.
            if (!out.isEmpty())
                out += char('-' ^ mask);
            for (QChar c : static_cast<QLabel *>(item->widget())->text())
                out += char(char(c.unicode()) ^ mask);
        }
    }
    return out;
}

// Takes a secret that is a QString or a type with text(). The branch that doesn't apply is
// discarded at compile time, so a QString needs no text(). It returns a reference and so adds no
// copy to memory; the secret must outlive its use.
template<typename Text>
const QString &textOf(const Text &secret)
{
    if constexpr (std::is_same_v<Text, QString>)
        return secret;
    else
        return secret.text();
}

// The child: the three prompts, then the search.
int answerAndSearch(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Let go before the prompts, so it has been free for longer than any secret. If the search
    // still finds it, a secret left unwiped later could be found as well.
    const QByteArray letGo = letGoUnwiped();
    const QByteArray wrong = QByteArray::fromHex(qgetenv(wrongVariable));
    const QByteArray oldPassphrase = QByteArray::fromHex(qgetenv(oldVariable));
    const QByteArray newPassphrase = QByteArray::fromHex(qgetenv(newVariable));
    const crypto::VaultManifest manifest = crypto::VaultManifest::fromJson(QByteArray::fromHex(qgetenv(manifestVariable)));
    // Built from the root key, so the child needs no passphrase to set up the vault and meets each
    // one first in a prompt.
    const crypto::VaultKeys keys(crypto::Key::fromBytes(QByteArray::fromHex(qgetenv(rootVariable))),
                                 QUuid::fromString(qEnvironmentVariable(workspaceVariable)), manifest.epoch);
    // One store for both dialogs below: the passphrase changed in the first is the one the second
    // must be given.
    const auto store = vault::VaultManifestStore::inMemory(keys, manifest);

    // Turn Off Encryption's question, answered wrong, as the page checks it.
    {
        // Prepared before the question is asked, because askVaultSecret() returns once its dialog
        // has been answered.
        velm::testing::ModalDriver driver;
        driver.then([&](QWidget *dialog) {
            if (QLineEdit *field = dialog->findChild<QLineEdit *>())
                typeMasked(field, wrong);
            press(dialog, QStringLiteral("Turn Off Encryption"));
        });
        // Lives until the end of this block, so it is destroyed before the search along with
        // whatever it holds.
        const auto secret = app::askVaultSecret(nullptr, QStringLiteral("Turn Off Encryption"),
                                                QStringLiteral("Enter your vault passphrase."),
                                                QStringLiteral("Turn Off Encryption"));
        if (!secret) {
            std::printf("NO SECRET\n");
            return 2;
        }
        // Checks the wrong passphrase against the manifest, so copies made while checking are part
        // of what the search covers. Opening the vault would mean the test's premise is broken.
        if (app::unlockWithSecret(store->manifest(), textOf(*secret))) {
            std::printf("WRONG ONE OPENED\n");
            return 2;
        }
    }

    // Change Passphrase, done and closed.
    {
        // Shown without exec(), so the fields can be filled from here without a driver. Deleting
        // it below ends its fields before the search.
        auto *dialog = new app::ChangePassphraseDialog(store, nullptr);
        dialog->show();
        QLineEdit *current = fieldNamed(dialog, QStringLiteral("Current passphrase"));
        QLineEdit *next = fieldNamed(dialog, QStringLiteral("New passphrase"));
        QLineEdit *again = fieldNamed(dialog, QStringLiteral("Type the new one again"));
        if (!current || !next || !again) {
            std::printf("NO FIELDS\n");
            return 2;
        }
        typeMasked(current, oldPassphrase);
        typeMasked(next, newPassphrase);
        typeMasked(again, newPassphrase);
        press(dialog, QStringLiteral("Change Passphrase"));
        // Read straight after the click with no event loop in between, so the change has to be
        // finished when click() returns.
        if (dialog->result() != QDialog::Accepted) {
            std::printf("NOT CHANGED\n");
            return 2;
        }
        delete dialog;
    }

    // New Recovery Key, shown and then cancelled.
    QByteArray key;
    {
        auto *dialog = new app::NewRecoveryKeyDialog(store, nullptr);
        dialog->show();
        QLineEdit *field = fieldNamed(dialog, QStringLiteral("Vault passphrase"));
        if (!field) {
            std::printf("NO FIELD\n");
            return 2;
        }
        // The new passphrase, since the store was changed by the dialog before.
        typeMasked(field, newPassphrase);
        press(dialog, QStringLiteral("Make a New Key"));
        key = shownKeyMasked(dialog);
        // Fourteen groups of four are 56 characters, and the 13 dashes between them make 69. A
        // missing grid gives 0 and stops here, because a search for an empty or partial key would
        // prove nothing.
        if (key.size() != 69) {
            std::printf("NO KEY SHOWN\n");
            return 2;
        }
        dialog->reject();
        delete dialog;
    }
    // Runs the event loop briefly, so that deletions put off until then happen before the search.
    QTest::qWait(50);
    // Prints one line for the parent, which compares it with the same names and takes the
    // deliberately leaked text out separately.
    std::printf("%s\n", report({{"wrong", wrong},
                                {"old", oldPassphrase},
                                {"new", newPassphrase},
                                {"key", key},
                                {letGoName, letGo}})
                            .constData());
    return 0;
}

// Made at run time, so the program file, which the child maps too, holds no copy. All symbols are
// ASCII, so one byte is one character, in a QString as well.
QByteArray randomPassphrase()
{
    const QByteArray symbols = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QByteArray text;
    for (int i = 0; i < 24; ++i)
        text += symbols[int(QRandomGenerator::global()->bounded(symbols.size()))];
    return text;
}

} // namespace

// The parent makes the secrets and the vault, runs this same program as the child and judges its
// printed answer.
class SecretsMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void noPromptLeavesASecretInMemory()
    {
        const QByteArray wrong = randomPassphrase();
        const QByteArray oldPassphrase = randomPassphrase();
        const QByteArray newPassphrase = randomPassphrase();
        const crypto::keymanager::Created created = crypto::keymanager::create(
            QString::fromLatin1(oldPassphrase), crypto::randomUuid(), {65536, 3, 1, 0x13});
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        environment.insert(QString::fromLatin1(wrongVariable), QString::fromLatin1(masked(wrong).toHex()));
        environment.insert(QString::fromLatin1(oldVariable), QString::fromLatin1(masked(oldPassphrase).toHex()));
        environment.insert(QString::fromLatin1(newVariable), QString::fromLatin1(masked(newPassphrase).toHex()));
        environment.insert(QString::fromLatin1(manifestVariable), QString::fromLatin1(created.manifest.toJson().toHex()));
        environment.insert(QString::fromLatin1(rootVariable),
                           QString::fromLatin1(created.keys.root.view().toByteArray().toHex()));
        environment.insert(QString::fromLatin1(workspaceVariable), created.keys.workspaceId.toString());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Adds to the environment, so it must come before setProcessEnvironment(), which takes a
        // copy.
        keepFreedBlocks(environment);
        child.setProcessEnvironment(environment);
        // Started without arguments: the variable set above is what tells the new process to be
        // the child.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(240000));
        const QByteArray output = child.readAllStandardOutput().trimmed();
        // A child that stopped early exits with 2 after printing what was missing, and that text
        // becomes the failure message.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (output + child.readAllStandardError()).constData());
        const auto [secrets, letGo] = splitLetGo(output);
        QCOMPARE(secrets, nothingLeft({"wrong", "old", "new", "key"}));
        // The control: without it, a search unable to see freed memory would pass as if nothing
        // had been left.
        QVERIFY2(sawTheLetGo(letGo),
                 "The search didn't find a text let go unwiped on purpose: here it can't see a "
                 "missed wipe.");
    }
};

// The child is told apart before a QApplication is made, because each path makes its own and a
// process can have just one.
static int secretsmemoryMain(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childVariable))
        return answerAndSearch(argc, argv);
    QApplication app(argc, argv);
    SecretsMemoryTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(secretsmemoryMain)

#include "tst_secretsmemory.moc"

} // namespace tst_secretsmemory
