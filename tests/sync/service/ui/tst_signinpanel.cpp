// The provider sign-in panel and dialog, following a sign-in that the test runs through the
// windows' sign-in source.

#include "sync/service/ui/signinpanel.h"

#include "sync/service/syncservice.h"
#include "sync/service/ui/signinprogress.h"
#include "tests/contrast.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tst_signinpanel {

using namespace velm;
using namespace velm::app;

namespace {

// Walks the labels in the order findChildren() gives them and leaves out those without text, such
// as the ones that hold a pixmap. Tests compare the whole list, so a missing, extra or moved label
// fails as surely as a changed word.
QStringList shownTexts(QWidget *widget)
{
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>()) {
        // isVisibleTo() asks whether the label would show if the widget were shown. Several tests
        // never show their panel, and isVisible() would be false for each label there.
        if (!label->text().isEmpty() && label->isVisibleTo(widget))
            texts.append(label->text());
    }
    return texts;
}

// Matches the full text and, unlike shownTexts(), doesn't look at visibility, so a test can find a
// button first and then ask whether it is hidden. Null means that no button has the text.
QPushButton *buttonOf(QWidget *widget, const QString &text)
{
    for (QPushButton *button : widget->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A sign-in the test moves by hand: its progress, its page and what was asked of it.
struct HookedSignIn {
    // The hooks capture this object, so it has to outlive the windows that call them. Each test
    // declares it before its service and its panel or dialog; locals are destroyed in reverse
    // order, so the window is gone before the hooks are.
    HookedSignIn()
    {
        // A reference to the one source the windows read, not a copy: what is set here also holds
        // for windows made later, until the destructor clears it.
        SignInSource &source = signInSource();
        // The hook hands out the field's value at the moment of the call. A test changes the
        // field, then emits the service's changed() so that the window asks again.
        source.progress = [this](const storage::SyncService &) { return progress; };
        source.pageToReopen = [this](const storage::SyncService &) { return page; };
        source.reopenPage = [this](storage::SyncService &) { ++reopened; };
        // Counts the request and leaves progress as it was. A cancel therefore doesn't end the
        // hooked sign-in; a test that wants it ended resets progress itself.
        source.cancel = [this](storage::SyncService &) { ++cancels; };
    }
    // Assigning an empty source drops all hooks at once, also the pageAddress one that
    // addressToCopy() adds. followsTheServicesSignIn() relies on this, since it needs the windows
    // to read the service itself.
    ~HookedSignIn() { signInSource() = {}; }

    // Empty means that no sign-in is running, which is what closes the dialog in
    // dialogClosesWhenTheSignInEnds(). Stage 0 is the wait for the browser, stage 1 the check once
    // access is granted.
    std::optional<SignInProgress> progress;
    // Whether there is a page to open again. It decides if the reopen button is enabled; whether
    // the button shows at all depends on the stage.
    bool page = false;
    int reopened = 0;
    int cancels = 0;
};

// One label's text in the iCloud row of texts_data(), expected between the third step and the
// password note. The pieces join into a single string, so they have to carry their own spaces at
// the breaks.
const QString requirements = QStringLiteral(
    "iCloud works from Windows only when Access iCloud Data on the Web is on and Advanced Data Protection is off. "
    "Check both on your iPhone in Settings › your name › iCloud (on a Mac: System Settings › your name › iCloud), "
    "then try again.");

} // namespace

// Qt Test runs each private slot as a test and feeds texts() and providerMarkStandsOut() with the
// rows of their _data() slots. A test makes its own service and window, sets the state by hand and
// emits changed(), so that no real sign-in or browser takes part.
class TestSignInPanel : public QObject {
    Q_OBJECT

private slots:
    void texts_data()
    {
        // The kind travels as an int and is cast back in texts(), which saves registering the enum
        // as a type that test data can hold.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("texts");
        // The iCloud row has eight texts, the other three rows seven: iCloud alone has the label
        // with the requirements.
        QTest::newRow("iCloud") << int(sync::ProviderKind::iCloud)
                                << QStringList{
                                       "Continue in your browser", "Velmora asked your web browser to open iCloud. If no browser page appears, click Open iCloud Again.",
                                       "1.  Sign in with your Apple Account on Apple's page.",
                                       "2.  Approve the sign-in on your iPhone or Mac, if it asks.",
                                       "3.  When the browser asks to open Velmora, allow it. Velmora continues by itself.",
                                       requirements,
                                       "Velmora never sees your Apple Account password. Your notes are kept in Velmora's "
                                       "own place in your iCloud, private to your Apple Account; Velmora can't see "
                                       "anything else there.",
                                       "Waiting for you to finish in the browser…"};
        QTest::newRow("Box") << int(sync::ProviderKind::box)
                             << QStringList{"Continue in your browser", "Velmora asked your web browser to open Box. If no browser page appears, click Open Box Again.",
                                            "1.  Sign in to Box, if it asks.", "2.  Click Allow.",
                                            "3.  Come back here. Velmora continues by itself.",
                                            "Velmora never sees your Box password. Box asks you to allow access to your "
                                            "files; Velmora only uses its own folder, Velmora, at the top of your Box. "
                                            "You can remove its access at any time in your Box account settings.",
                                            "Waiting for you to finish in the browser…"};
        QTest::newRow("OneDrive") << int(sync::ProviderKind::oneDrive)
                                  << QStringList{"Continue in your browser",
                                                 "Velmora asked your web browser to open Microsoft OneDrive. If no browser page appears, click Open Microsoft OneDrive Again.",
                                                 "1.  Sign in to Microsoft OneDrive, if it asks.", "2.  Click Allow.",
                                                 "3.  Come back here. Velmora continues by itself.",
                                                 "Velmora never sees your Microsoft OneDrive password. It can only use its "
                                                 "own folder, Microsoft OneDrive › Apps › Velmora, and you can remove its "
                                                 "access at any time in your Microsoft OneDrive account settings.",
                                                 "Waiting for you to finish in the browser…"};
        QTest::newRow("Dropbox") << int(sync::ProviderKind::dropbox)
                                 << QStringList{"Continue in your browser", "Velmora asked your web browser to open Dropbox. If no browser page appears, click Open Dropbox Again.",
                                                "1.  Sign in to Dropbox, if it asks.", "2.  Click Allow.",
                                                "3.  Come back here. Velmora continues by itself.",
                                                "Velmora never sees your Dropbox password. It can only use its own "
                                                "folder, Dropbox › Apps › Velmora, and you can remove its access at any "
                                                "time in your Dropbox account settings.",
                                                "Waiting for you to finish in the browser…"};
    }

    // The provider's mark stands out from the panel in a look whose accent is a selection's dark
    // ground (the green screen's), and keeps the accent where it stands out already.
    void providerMarkStandsOut_data()
    {
        QTest::addColumn<QColor>("ground");
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<bool>("kept");
        // darker(300) divides the brightness by three, so the green's full 1.0 falls to about
        // 0.33. On the nearly black ground that is a ratio of a little over 2:1, under the 4.5 the
        // test asks for, so the mark has to take another colour.
        const QColor phosphor = QColor::fromRgbF(0.3f, 1.0f, 0.45f);
        QTest::newRow("green screen") << QColor::fromRgbF(0.01f, 0.04f, 0.015f) << phosphor.darker(300) << false;
        // By the usual luminance ratio this accent has about 1.3:1 on white and must be given up,
        // while the dark blue of the next row has about 7:1 and must stay exactly as it is.
        QTest::newRow("a pale accent on white") << QColor(Qt::white) << QColor(0xcc, 0xe8, 0xff) << false;
        QTest::newRow("a dark accent on white") << QColor(Qt::white) << QColor(0x00, 0x5a, 0x9e) << true;
    }

    void providerMarkStandsOut()
    {
        QFETCH(QColor, ground);
        QFETCH(QColor, accent);
        QFETCH(bool, kept);
        // The palette belongs to the whole application. It is put back right after the panel is
        // built and before the first check, because a failing QVERIFY returns from the function at
        // once and would leave the test's colours to the tests that follow.
        const QPalette before = QApplication::palette();
        QPalette look = before;
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
            look.setColor(role, ground);
        look.setColor(QPalette::Highlight, accent);
        // lightness() runs from 0 to 255. The green screen's ground gives about 6 and gets white
        // text, white gives 255 and gets black, so the text is readable in each row and the accent
        // is the one colour in question.
        look.setColor(QPalette::Text, ground.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black));
        look.setColor(QPalette::WindowText, look.color(QPalette::Text));
        QApplication::setPalette(look);
        HookedSignIn signIn;
        storage::SyncService service(std::nullopt);
        ProviderSignInPanel panel(&service, sync::ProviderKind::dropbox, nullptr);
        QApplication::setPalette(before);
        QLabel *mark = nullptr;
        for (QLabel *label : panel.findChildren<QLabel *>()) {
            // The mark heads the panel; the steps below carry smaller icons of their own.
            if (!label->pixmap().isNull() && label->pixmap().width() == 30)
                mark = label;
        }
        // Without a label of the expected width the pointer is still null, and the lines below
        // would read through it.
        QVERIFY(mark);
        // The glyph's own colour: its most opaque pixel, past the edges' blending.
        const QImage image = mark->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        QColor drawn;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // A default QColor is invalid but reports an alpha of 255, so without the
                // isValid() test no pixel could replace it. After the first one a pixel has to be
                // strictly more opaque, so among equals the earliest stays.
                if (!drawn.isValid() || pixel.alpha() > drawn.alpha())
                    drawn = pixel;
            }
        }
        // Makes sure a practically solid pixel was found. A half-transparent one would give the
        // colour of a blended edge, and the contrast below would say nothing about the glyph.
        QVERIFY2(drawn.alpha() >= 250, qPrintable(QString::number(drawn.alpha())));
        // Comparing two QColors includes their alpha. A pixel of alpha 252 would differ from the
        // opaque accent for that reason alone.
        drawn.setAlpha(255);
        QVERIFY2(testing::contrast(drawn, ground) >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3").arg(drawn.name(), ground.name())
                                .arg(testing::contrast(drawn, ground))));
        // Checks both directions: an accent that stands out must come through unchanged, and one
        // that doesn't must really have been replaced.
        QCOMPARE(drawn == accent, kept);
    }

    void texts()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, texts);
        HookedSignIn signIn;
        signIn.progress = SignInProgress{sync::ProviderKind(kind), 0};
        storage::SyncService service(std::nullopt);
        ProviderSignInPanel panel(&service, sync::ProviderKind(kind), nullptr);
        QCOMPARE(shownTexts(&panel), texts);
        // Qt's default format guesses from the text whether it is markup. Each label with text has
        // to be set to plain, so that nothing in it can be taken for tags.
        for (QLabel *label : panel.findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(panel.findChild<QProgressBar *>());
        // With the minimum at its default of 0, a maximum of 0 turns the bar into a busy
        // indicator: there is no known length to a wait for the browser.
        QCOMPARE(panel.findChild<QProgressBar *>()->maximum(), 0);
    }

    // Once access is granted the steps and the reopen button go and the title says what happens;
    // they come back only when the stage returns to the browser.
    void checkingHidesTheSteps()
    {
        HookedSignIn signIn;
        signIn.progress = SignInProgress{sync::ProviderKind::dropbox, 0};
        signIn.page = true;
        storage::SyncService service(std::nullopt);
        ProviderSignInPanel panel(&service, sync::ProviderKind::dropbox, nullptr);
        QPushButton *reopen = buttonOf(&panel, QStringLiteral("Open Dropbox Again"));
        // The panel isn't shown in this test, so visibility is asked relative to it.
        QVERIFY(reopen->isVisibleTo(&panel));

        // Changing the field has no effect by itself; the panel learns of it through the changed()
        // that follows.
        signIn.progress->stage = 1;
        emit service.changed();
        // Seven texts become four: the three steps go, the password note stays, and the title, the
        // line under it and the closing line change.
        QCOMPARE(shownTexts(&panel),
                 (QStringList{"Setting up Dropbox…", "Access allowed. Velmora is checking it can keep your notes there.",
                              "Velmora never sees your Dropbox password. It can only use its own folder, Dropbox › Apps › "
                              "Velmora, and you can remove its access at any time in your Dropbox account settings.",
                              "Checking…"}));
        QVERIFY(!reopen->isVisibleTo(&panel));
        // A second change with the same stage. There is still a page to open again, and a refresh
        // that looked at that alone would bring the button back.
        emit service.changed();
        QVERIFY(!reopen->isVisibleTo(&panel));

        signIn.progress->stage = 0;
        emit service.changed();
        QVERIFY(reopen->isVisibleTo(&panel));
        QVERIFY(shownTexts(&panel).contains(QStringLiteral("1.  Sign in to Dropbox, if it asks.")));
    }

    // Without a page to open again the button stays, disabled; with one, a press opens it once more
    // and changes nothing else. Cancel only says so: the owner stops the sign-in.
    void reopenAndCancel()
    {
        HookedSignIn signIn;
        signIn.progress = SignInProgress{sync::ProviderKind::box, 0};
        storage::SyncService service(std::nullopt);
        ProviderSignInPanel panel(&service, sync::ProviderKind::box, nullptr);
        // Shown for real here, since the test presses the buttons with the mouse and asks for
        // isVisible() itself.
        panel.show();
        QPushButton *reopen = buttonOf(&panel, QStringLiteral("Open Box Again"));
        QVERIFY(reopen->isVisible());
        QVERIFY(!reopen->isEnabled());
        QVERIFY(reopen->toolTip().contains(QStringLiteral("If the browser didn't open, or you closed the tab")));

        // The same panel has to pick up a page that arrives after it was built; the button goes
        // from disabled to enabled without being made again.
        signIn.page = true;
        emit service.changed();
        QVERIFY(reopen->isEnabled());
        const QStringList before = shownTexts(&panel);
        QTest::mouseClick(reopen, Qt::LeftButton);
        QCOMPARE(signIn.reopened, 1);
        QCOMPARE(shownTexts(&panel), before);

        // The panel emits cancelled() and leaves source.cancel alone, hence one signal and no
        // cancels. The dialog is the owner that turns the signal into a cancel, as
        // escapeAndCancel() shows.
        QSignalSpy cancelled(&panel, &ProviderSignInPanel::cancelled);
        QTest::mouseClick(buttonOf(&panel, QStringLiteral("Cancel")), Qt::LeftButton);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(signIn.cancels, 0);
    }

    // The desktop starting a browser doesn't mean a page showed: the panel says what was asked and
    // offers the page's address, which Copy Address puts on the clipboard whole.
    void addressToCopy()
    {
        HookedSignIn signIn;
        signIn.progress = SignInProgress{sync::ProviderKind::dropbox, 0};
        signIn.page = true;
        // The state holds an encoded plus sign. Decoded, it would be a bare "+", which a server
        // may read as a space, so the address is expected fully encoded both in the field and on
        // the clipboard.
        const QUrl page(QStringLiteral("https://www.dropbox.com/oauth2/authorize?client_id=k&state=s%2B1&code_challenge=c"));
        SignInSource &source = signInSource();
        // Added on top of the hooks HookedSignIn sets. It refers to the local page, which is
        // declared before the panel and so outlives it.
        source.pageAddress = [&page](const storage::SyncService &) { return std::optional<QUrl>(page); };
        storage::SyncService service(std::nullopt);
        ProviderSignInPanel panel(&service, sync::ProviderKind::dropbox, nullptr);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QStringList texts = shownTexts(&panel);
        // Joined with a bar, so that one search covers all labels. The panel must not claim a page
        // opened, as it can't know that.
        QVERIFY(!texts.join(u'|').contains(QStringLiteral("opened in your web browser")));
        // With an address to offer, the sentence ends in copying it; without one it tells the user
        // to click the reopen button, as in texts_data().
        QVERIFY(texts.contains(QStringLiteral("Velmora asked your web browser to open Dropbox. If no browser page "
                                              "appears, copy this address into your browser.")));
        auto *address = panel.findChild<QLineEdit *>(QStringLiteral("signInAddress"));
        QVERIFY(address);
        QVERIFY(address->isVisible());
        QVERIFY(address->isReadOnly());
        QCOMPARE(address->text(), page.toString(QUrl::FullyEncoded));
        // Emptied first, so that an address left there earlier can't make the comparison pass.
        QApplication::clipboard()->clear();
        QTest::mouseClick(buttonOf(&panel, QStringLiteral("Copy Address")), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), page.toString(QUrl::FullyEncoded));
        // Once access is granted there is nothing left to copy.
        signIn.progress->stage = 1;
        emit service.changed();
        QVERIFY(!address->isVisibleTo(&panel));
    }

    // The dialog closes by itself, accepted, when the sign-in ends however it ended.
    void dialogClosesWhenTheSignInEnds()
    {
        HookedSignIn signIn;
        signIn.progress = SignInProgress{sync::ProviderKind::oneDrive, 0};
        storage::SyncService service(std::nullopt);
        SignInDialog dialog(&service, sync::ProviderKind::oneDrive, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Connect Microsoft OneDrive"));
        QCOMPARE(dialog.minimumWidth(), 540);
        dialog.show();
        // A change of stage must leave the dialog open; only the end of the sign-in closes it.
        signIn.progress->stage = 1;
        emit service.changed();
        QVERIFY(dialog.isVisible());
        // An empty progress is all the dialog gets to see: it can't tell success from failure
        // here, and Accepted says no more than that the sign-in is over.
        signIn.progress.reset();
        emit service.changed();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Closing by itself must not count as the user's cancel.
        QCOMPARE(signIn.cancels, 0);
    }

    // Escape leaves the sign-in running; Cancel stops it and closes the dialog.
    void escapeAndCancel()
    {
        HookedSignIn signIn;
        signIn.progress = SignInProgress{sync::ProviderKind::dropbox, 0};
        storage::SyncService service(std::nullopt);
        {
            // In a scope of its own, so that this dialog is destroyed before the second one
            // follows the same sign-in, which still runs after Escape.
            SignInDialog dialog(&service, sync::ProviderKind::dropbox, nullptr);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(signIn.cancels, 0);
        }
        SignInDialog dialog(&service, sync::ProviderKind::dropbox, nullptr);
        dialog.show();
        QTest::mouseClick(buttonOf(&dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        QCOMPARE(signIn.cancels, 1);
        // The result is Rejected here as after Escape. A caller can't tell the two apart by it;
        // the difference is whether the sign-in was cancelled.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }

    // Without hooks the windows follow the service's own sign-in: its kind and stage, its page and
    // its cancel flag.
    void followsTheServicesSignIn()
    {
        // No HookedSignIn in this test: the source is empty, and the windows fall back to the
        // service's own fields.
        storage::SyncService service(std::nullopt);
        // The pair is kind and stage. It is set by hand and no sign-in runs behind it, so nothing
        // else changes it during the test.
        service.signInState = std::pair{sync::ProviderKind::dropbox, 0};
        service.signInCancel = std::make_shared<std::atomic<bool>>(false);
        SignInDialog dialog(&service, sync::ProviderKind::dropbox, nullptr);
        dialog.show();
        QPushButton *reopen = buttonOf(&dialog, QStringLiteral("Open Dropbox Again"));
        // There is no signInUrl yet, which for the service's own sign-in is what "no page to open
        // again" means.
        QVERIFY(reopen && !reopen->isEnabled());

        service.signInUrl = QUrl(QStringLiteral("https://www.dropbox.com/oauth2/authorize"));
        emit service.changed();
        QVERIFY(reopen->isEnabled());
        service.signInState->second = 1;
        emit service.changed();
        QVERIFY(dialog.isVisible());

        QTest::mouseClick(buttonOf(&dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        // Cancel sets the shared flag, which a running sign-in would have to notice. The dialog
        // closes without waiting for that: signInState still holds a value here.
        QVERIFY(service.signInCancel->load());
        QVERIFY(!dialog.isVisible());
    }
};

} // namespace tst_signinpanel

// The test class has Q_OBJECT and lives in this source file, so the output of moc is included here
// at the end rather than built from a header.
VELM_TEST_MAIN(tst_signinpanel::TestSignInPanel)
#include "tst_signinpanel.moc"
