/*
 * Creates one sample note and takes pictures of it in a main window with Vim mode on, once per
 * look. vimScreenshots only passes on NoteView::setVimMode as the switch, and vimScreenshotsWith
 * does the work. Each pass of its loop sets the palette, builds a fresh window, types keys through
 * the Vim controller and destroys the window before the next look. One failure count runs through
 * the passes and is the return value.
 */
#include "harness/vimshots.h"

#include "apps/windows/appearance.h"
#include "apps/windows/listfilters.h"
#include "apps/windows/mainwindow.h"
#include "editor/core/noteeditor.h"
#include "harness/inputsteps.h"
#include "harness/picturesteps.h"
#include "harness/samplebuilders.h"
#include "harness/schemesteps.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "vim/editor/vimcontroller.h"
#include "vim/vimoptions.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace velm::app {

namespace {

QJsonObject paragraph(const QString &text)
{
    // An empty text gives a paragraph without content instead of one holding an empty text node;
    // the blank paragraph of the checklist comes about this way.
    return text.isEmpty() ? sampleNode("paragraph") : sampleNode("paragraph", {sampleText(text)});
}

QJsonObject heading(int level, const QString &text)
{
    return sampleNode("heading", {sampleText(text)}, QJsonObject{{QStringLiteral("level"), level}});
}

// The keys typed later depend on this wording: the search looks for "seals" and the substitute
// command names "crane", so other words would change what the pictures show.
QString createCraneChecklist(store::Library &library)
{
    QJsonArray items;
    for (const char *item : {"Hydraulic seals", "Slewing ring bolts", "Wire rope and sheaves"})
        items.append(sampleNode("listItem", {paragraph(QString::fromLatin1(item))}));
    const QJsonArray blocks{
        heading(1, QStringLiteral("Harbour crane checklist")),
        paragraph(QStringLiteral("Walk the quay before the crane moves, and check the seals on cylinder 2 while the boom "
                                 "is down.")),
        sampleNode("bulletList", items),
        heading(2, QStringLiteral("Notes")),
        paragraph(QStringLiteral("The crane was serviced in March; the next inspection is due in November, before "
                                 "the winter storms.")),
        paragraph(QString()),
        paragraph(QStringLiteral("Call the port office when the crane is ready.")),
    };
    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}});
    return library.createNote(library.defaultNotebookId(), QStringLiteral("Crane checklist"), prepared).id;
}

// The suffix tells one look's pictures from another's, so it has to differ per look. The green
// screen isn't a scheme of its own: it is the dark scheme with another palette on top.
struct VimLook {
    const char *suffix;
    platform::ColorScheme scheme;
    bool greenScreen;
};

} // namespace

int vimScreenshots(store::Library &library, const QString &folder)
{
    return vimScreenshotsWith(library, folder, [](NoteView &view, bool on, const vim::VimOptions &options) {
        view.setVimMode(on, options);
    });
}

int vimScreenshotsWith(store::Library &library, const QString &folder, const VimSwitch &switchVim)
{
    const QString noteId = createCraneChecklist(library);
    vim::VimOptions options;
    options.displayLines = 1;
    options.useClipboard = 0;
    options.lineNumbers = 0;
    options.relativeNumbers = 0;

    int failures = 0;
    for (const VimLook &look : {VimLook{"", platform::ColorScheme::Light, false},
                                VimLook{"-dark", platform::ColorScheme::Dark, false},
                                VimLook{"-green", platform::ColorScheme::Dark, true}}) {
        useColorScheme(look.scheme);
        if (look.greenScreen) {
            // Set after the scheme, so that green is the last palette applied before the window is
            // built; the event pass delivers the change first.
            QApplication::setPalette(greenScreenPalette());
            QApplication::processEvents();
        }

        auto window = std::make_unique<MainWindow>(library);
        window->setListStyle(ListStyle::list);
        applyLook(window.get(), look.greenScreen);
        window->resize(1360, 860);
        window->show();
        window->selectNote(noteId);
        QApplication::processEvents();

        NoteView &view = *window->openNoteView();
        // The ":set" commands below change this window's options; the stored preferences stay.
        view.vimOptionsChanged = nullptr;
        switchVim(view, true, options);
        editor::VimController *controller = view.vimModeController();
        // Without a controller no key could be typed. The break still leads to the palette reset
        // after the loop.
        if (!controller) {
            ++failures;
            window.reset();
            break;
        }
        view.editor()->setFocus(Qt::OtherFocusReason);
        window->activateWindow();

        const QString suffix = QString::fromLatin1(look.suffix);
        const WindowShot shot = vimShot(*window, view, suffix, folder, failures);
        typeVimKeys(*controller, QStringLiteral("j/seals<CR>"));
        shot("normal");
        if (!look.greenScreen) {
            // From "seals" in the first paragraph, three words back is "and"; f. then stretches
            // the selection to the full stop after "down".
            typeVimKeys(*controller, QStringLiteral("bbbvf."));
            shot("visual");
            // Escape ends the selection first, or the colon would put the selection's range before
            // the command. No <CR> follows, so the note's text stays as it is for the next looks.
            typeVimKeys(*controller, QStringLiteral("<Esc>:%s/crane/hoist/g"));
            shot("command");
            typeVimKeys(*controller, QStringLiteral("<Esc>"));
        }
        typeVimKeys(*controller, QStringLiteral(":set nu rnu<CR>3j"));
        shot("numbers");
        typeVimKeys(*controller, QStringLiteral(":set nonu nornu<CR>"));

        // The switch needs a living view, so it comes before the window is closed and destroyed.
        switchVim(view, false, options);
        window->close();
        window.reset();
    }
    useSchemePalette();
    return failures;
}

} // namespace velm::app
