// The name prompt and the link address prompt.
#include "apps/windows/mainwindow.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QInputDialog>
#include <QTest>

namespace velm::app {

class TestSmallCommands : public QObject {
    Q_OBJECT

private slots:
    void linkAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("result"); // empty: nothing
        QTest::addColumn<bool>("refused");
        QTest::newRow("web address as typed")
            << "  https://example.com/a?b=1 " << true << "https://example.com/a?b=1" << false;
        QTest::newRow("www gets https") << "www.example.com" << true << "https://www.example.com" << false;
        QTest::newRow("WWW in capitals too")
            << "WWW.Example.com" << true << "https://WWW.Example.com" << false;
        QTest::newRow("mail") << "mailto:a@example.com" << true << "mailto:a@example.com" << false;
        QTest::newRow("blank") << "   " << true << "" << false;
        QTest::newRow("cancelled") << "https://example.com" << false << "" << false;
        QTest::newRow("script refused") << "javascript:alert(1)" << true << "" << true;
        QTest::newRow("local file refused") << "file:///etc/passwd" << true << "" << true;
        QTest::newRow("bare domain refused") << "example.com" << true << "" << true;
    }

    void linkAddress()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(QString, result);
        QFETCH(bool, refused);
        QString shown;
        DialogDriver driver({[&](QWidget *dialog) {
                                 shown = qobject_cast<QInputDialog *>(dialog)->textValue();
                                 (accept ? answering(typed) : cancelling())(dialog);
                             },
                             clicking(QStringLiteral("OK"))});
        const std::optional<QString> address = askLinkAddress(nullptr, QStringLiteral("https://old.example"));
        QCOMPARE(shown, QStringLiteral("https://old.example"));
        QCOMPARE(address.value_or(QString()), result);
        QCOMPARE(driver.titles.first(), QStringLiteral("Add Link"));
        QCOMPARE(driver.texts, refused ? QStringList{QStringLiteral(
                                             "That address can't be used as a link. Nothing was changed.")}
                                       : QStringList{});
        // A refusal says what would work.
        QCOMPARE(driver.details,
                 refused ? QStringList{QStringLiteral(
                               "Use an address that begins with https://, http://, mailto: or tel:, "
                               "for example https://example.com.")}
                         : QStringList{});
    }

    void askName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("result");
        QTest::newRow("trimmed") << "  Plans " << true << "Plans";
        QTest::newRow("cancelled") << "Plans" << false << "";
    }

    void askName()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(QString, result);
        QString shown;
        QString label;
        DialogDriver driver({[&](QWidget *dialog) {
            shown = qobject_cast<QInputDialog *>(dialog)->textValue();
            label = qobject_cast<QInputDialog *>(dialog)->labelText();
            (accept ? answering(typed) : cancelling())(dialog);
        }});
        QCOMPARE(app::askName(nullptr, QStringLiteral("New Stack"), QStringLiteral("Start")), result);
        QCOMPARE(driver.titles, QStringList{QStringLiteral("New Stack")});
        QCOMPARE(shown, QStringLiteral("Start"));
        QCOMPARE(label, QStringLiteral("Name:"));
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestSmallCommands)
#include "tst_smallcommands.moc"
