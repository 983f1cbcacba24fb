/*
 * Builds the About window and the third-party notices window, and finds the notices text they
 * show. showAboutDialog runs the first modally, and its notices button runs the second on top of
 * it. The wordmark is the one part redrawn after construction: makeWordmark fills it at the end of
 * the constructor and again from changeEvent. The notices come from a licences folder near the
 * program when one is found, otherwise from the built-in resource.
 */
#include "apps/windows/aboutdialog.h"

#include "apps/windows/appearance.h"
#include "platform/desktopfiles.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

// Resources of a static library are registered by hand, outside any namespace.
static void registerAboutResources()
{
    Q_INIT_RESOURCE(about);
}

namespace velm::app {

namespace {

// Serves both as the marker that identifies a licences folder and as the file read from it.
const QString kNoticesFile = QStringLiteral("ThirdPartyNotices.txt");

// Plain text is forced so that a translation containing markup characters is shown literally.
QLabel *centredLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Changes a copy of the label's current font, so the family and other attributes stay. Weight is
// on Qt's 1 to 1000 scale: 400 is normal, 600 demi-bold.
void setPixelFont(QLabel *label, int pixelSize, int weight)
{
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
}

// Returns an empty string for a file that can't be opened, just as for an empty one; callers can't
// tell the two apart.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    registerAboutResources();
    setObjectName(QStringLiteral("about"));
    setWindowTitle(tr("About Velmora"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 36, 40, 22);
    layout->setSpacing(0);

    auto *icon = centredLabel(QString(), QStringLiteral("aboutIcon"), this);
    QIcon appIcon(QStringLiteral(":/account/Velmora.ico"));
    if (appIcon.isNull())
        appIcon = windowIcon();
    // The size is in logical pixels and the ratio keeps it sharp: at 1.5, up to 168 device pixels
    // are used for 112.
    icon->setPixmap(appIcon.pixmap(QSize(112, 112), devicePixelRatioF()));
    icon->setAccessibleName(tr("Velmora icon"));
    layout->addWidget(icon);
    layout->addSpacing(14);

    auto *name = centredLabel(QStringLiteral("Velmora"), QStringLiteral("aboutName"), this);
    setPixelFont(name, 28, 600);
    layout->addWidget(name);
    layout->addSpacing(2);

    auto *version = centredLabel(tr("Version %1").arg(QCoreApplication::applicationVersion()),
                                 QStringLiteral("aboutVersion"), this);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    look::markSecondary(version);
    layout->addWidget(version);
    layout->addSpacing(16);

    auto *tagline = centredLabel(tr("Notes that stay yours."), QStringLiteral("aboutTagline"), this);
    setPixelFont(tagline, 16, 400);
    layout->addWidget(tagline);
    layout->addSpacing(30);

    // Left empty here; makeWordmark supplies the picture. The accessible name is needed because a
    // pixmap gives screen readers no text.
    wordmark = centredLabel(QString(), QStringLiteral("aboutWordmark"), this);
    wordmark->setAccessibleName(QStringLiteral("Orrindale"));
    layout->addWidget(wordmark);
    layout->addSpacing(12);

    auto *copyright = centredLabel(tr("© 2026 Orrindale Ltd. All rights reserved."),
                                   QStringLiteral("aboutCopyright"), this);
    layout->addWidget(copyright);
    layout->addSpacing(2);

    const QString address = QStringLiteral("https://www.orrindale.com/velmora");
    auto *website = new QLabel(this);
    website->setObjectName(QStringLiteral("aboutWebsite"));
    website->setAlignment(Qt::AlignCenter);
    // Must be rich text for the anchor to work. It also lets recolourLinks find this label and set
    // its text again after a look change.
    website->setTextFormat(Qt::RichText);
    website->setText(QStringLiteral("<a href=\"%1\">www.orrindale.com/velmora</a>").arg(address));
    website->setOpenExternalLinks(true);
    website->setTextInteractionFlags(Qt::TextBrowserInteraction);
    website->setAccessibleName(tr("Velmora website, %1").arg(address));
    layout->addWidget(website);
    layout->addSpacing(24);

    auto *qt =
        centredLabel(tr("Built with Qt %1, used under the GNU Lesser General Public License version 3. "
                        "Qt's libraries are separate files you may replace.")
                         .arg(QString::fromLatin1(qVersion())),
                     QStringLiteral("aboutQt"), this);
    qt->setWordWrap(true);
    setPixelFont(qt, 12, 400);
    look::markSecondary(qt);
    layout->addWidget(qt);
    layout->addSpacing(22);

    auto *buttons = new QHBoxLayout;
    notices = new QPushButton(tr("Third-Party Notices\u2026"), this);
    notices->setObjectName(QStringLiteral("aboutNotices"));
    auto *close = new QPushButton(tr("OK"), this);
    close->setObjectName(QStringLiteral("aboutClose"));
    close->setDefault(true);
    buttons->addWidget(notices);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(notices, &QPushButton::clicked, this, [this] {
        // Lives on the stack: exec blocks until the notices are closed, then the dialog is
        // destroyed and About is active again.
        ThirdPartyNoticesDialog dialog(this);
        dialog.exec();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // The order matters. The wordmark adds to the height, and the wrapped Qt statement needs a
    // known width (520 less two 40-pixel margins leaves 440) before its height can be worked out.
    // Only then is the resulting height frozen.
    makeWordmark();
    setFixedWidth(520);
    adjustSize();
    setFixedHeight(height());
}

void AboutDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The pointer is null until the constructor creates the label, so an event arriving earlier is
    // passed over.
    if (wordmark && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange))
        makeWordmark();
}

void AboutDialog::makeWordmark()
{
    // This is the flag left by the last applyStyleSheet call, not something read from the palette.
    const bool green = look::isGreenScreen();
    const look::SurfaceColours surfaces = look::surfaceColours(palette(), green);
    // A light look uses the plain file and a dark one the dark file. The green screen is dark too
    // but takes the plain file, since its colours are replaced below and only its transparency
    // counts.
    const QString path = !surfaces.dark || green ? QStringLiteral(":/account/orrindale-wordmark.png")
                                                 : QStringLiteral(":/account/orrindale-wordmark-dark.png");
    QImage image(path);
    if (image.isNull()) {
        wordmark->setPixmap(QPixmap());
        wordmark->setText(QStringLiteral("ORRINDALE"));
        return;
    }
    if (green) {
        // Only the wordmark's own pixels take the text colour.
        QImage tinted(image.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so it is cleared before anything is blended
        // onto it.
        tinted.fill(Qt::transparent);
        QPainter painter(&tinted);
        painter.drawImage(0, 0, image);
        // SourceIn keeps the fill only in proportion to the alpha already there: a clear pixel
        // stays clear, and an edge pixel at half opacity gets the text colour at half opacity, so
        // edges stay smooth.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), palette().color(QPalette::WindowText));
        painter.end();
        image = tinted;
    }
    const qreal ratio = devicePixelRatioF();
    // Scaled to device pixels, then marked with the ratio so that it still occupies 260 logical
    // pixels: at 1.5 the image is 390 pixels wide.
    QPixmap pixmap = QPixmap::fromImage(image.scaledToWidth(int(260 * ratio), Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    wordmark->setPixmap(pixmap);
}

ThirdPartyNoticesDialog::ThirdPartyNoticesDialog(QWidget *parent) : QDialog(parent)
{
    registerAboutResources();
    setObjectName(QStringLiteral("thirdPartyNotices"));
    setWindowTitle(tr("Third-Party Notices"));
    resize(760, 580);
    auto *layout = new QVBoxLayout(this);

    auto *text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("thirdPartyNoticesText"));
    text->setAccessibleName(tr("Third-party notices"));
    text->setReadOnly(true);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QString notices = thirdPartyNoticesText();
    text->setPlainText(notices.isEmpty() ? tr("The notices aren't included in this build.") : notices);
    layout->addWidget(text, 1);

    auto *row = new QHBoxLayout;
    const QString folder = licencesFolder();
    // Without a folder on disk there is nothing to open, so the built-in notices appear with no
    // button.
    if (!folder.isEmpty()) {
        auto *show = new QPushButton(tr("Show the Licences in Explorer"), this);
        show->setObjectName(QStringLiteral("showLicenses"));
        // The folder is captured by value because the local variable is gone by the time the
        // button is clicked.
        connect(show, &QPushButton::clicked, this,
                // The desktop's file manager stands in for Explorer; a failure to start it is not reported.
                [folder] { platform::openWithDesktop(QUrl::fromLocalFile(folder)); });
        row->addWidget(show);
    }
    row->addStretch();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The standard Close button has the reject role, so clicking it emits rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    row->addWidget(buttons);
    layout->addLayout(row);
}

// For a program in velmora/bin, velmora/licenses is tried first and velmora/bin/licenses second. A
// folder without the notices file is passed over.
QString licencesFolder()
{
    const QDir programFolder(QCoreApplication::applicationDirPath());
    for (const QString &candidate : {QStringLiteral("../licenses"), QStringLiteral("licenses")}) {
        const QString folder = QDir::cleanPath(programFolder.filePath(candidate));
        if (QFile::exists(QDir(folder).filePath(kNoticesFile)))
            return folder;
    }
    return {};
}

QString thirdPartyNoticesText()
{
    // Repeated here because this function can be called without either dialog having been built.
    registerAboutResources();
    const QString folder = licencesFolder();
    if (!folder.isEmpty()) {
        QFile file(QDir(folder).filePath(kNoticesFile));
        // If the file was found but can't be opened, control falls through to the built-in copy.
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            return QString::fromUtf8(file.readAll());
    }
    return readText(QStringLiteral(":/about/ThirdPartyNotices.txt"));
}

void showAboutDialog(QWidget *parent)
{
    AboutDialog dialog(parent);
    dialog.exec();
}

} // namespace velm::app
