// Small window commands: the name prompt, the link address prompt and bringing the window forward.

#include "apps/windows/mainwindow.h"
#include "document/ids.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace velm::app {

QString askName(QWidget *parent, const QString &title, const QString &text)
{
    bool accepted = false;
    const QString name =
        QInputDialog::getText(parent, title, QObject::tr("Name:"), QLineEdit::Normal, text, &accepted)
            .trimmed();
    return accepted ? name : QString();
}

std::optional<QString> askLinkAddress(QWidget *parent, const QString &current)
{
    bool accepted = false;
    const QString typed =
        QInputDialog::getText(parent, MainWindow::tr("Add Link"), MainWindow::tr("Address:"),
                              QLineEdit::Normal, current, &accepted)
            .trimmed();
    if (!accepted || typed.isEmpty())
        return std::nullopt;
    const QString address = typed.startsWith(QLatin1String("www."), Qt::CaseInsensitive)
                                ? QStringLiteral("https://") + typed
                                : typed;
    // Only addresses a link may safely hold reach a note: web, mail, phone and note links.
    std::optional<QString> cleaned = ids::cleanHref(address);
    if (!cleaned) {
        // "example.com" is the common case: say what a usable address looks like.
        QMessageBox box(QMessageBox::Information, MainWindow::tr("Add Link"),
                        MainWindow::tr("That address can't be used as a link. Nothing was changed."),
                        QMessageBox::Ok, parent);
        box.setInformativeText(MainWindow::tr("Use an address that begins with https://, http://, mailto: "
                                              "or tel:, for example https://example.com."));
        box.exec();
    }
    return cleaned;
}

void MainWindow::bringToFront()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

} // namespace velm::app
