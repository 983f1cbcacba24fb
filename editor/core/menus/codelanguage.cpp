// A code block's language badge: its text, where it stands, and the menu it opens.

#include "editor/companions/highlight/codehighlighter.h"
#include "editor/companions/highlight/highlighter.h"
#include "editor/companions/highlight/languages.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/style.h"
#include "editor/core/text/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>
#include <memory>

namespace velm::editor {

namespace {

// A language that isn't a string, such as the null a bare code fence stores, comes back empty,
// which the callers here read as automatic detection.
QString blockLanguage(const QTextBlock &block)
{
    const QJsonValue language = readBlock(block.blockFormat()).language;
    return language.isString() ? language.toString() : QString();
}

} // namespace

QString NoteEditor::codeLanguageLabel(const QTextBlock &block) const
{
    const QString language = blockLanguage(block);
    if (!language.isEmpty())
        return velm::highlight::languageLabel(language);
    // The detected language is only shown, after "auto", and isn't written to the block.
    const QString detected = highlighter ? highlighter->languageOf(block) : QString();
    if (detected.isEmpty())
        return tr("auto");
    return tr("auto · %1").arg(velm::highlight::languageLabel(detected));
}

QRectF NoteEditor::codeLanguageBadgeRect(const QTextBlock &block) const
{
    // A block without any laid-out area gets an empty rectangle, so no badge position is made up
    // for it.
    const QRectF rect = QTextEdit::document()->documentLayout()->blockBoundingRect(block);
    if (rect.isEmpty())
        return {};
    QFont font = currentStyle.font;
    font.setPixelSize(codeBadgePixelSize(currentStyle));
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(codeLanguageLabel(block)) + 4;
    // Measured from the right: with an edge at 600, a right margin of 10 and a width of 50, the
    // badge starts at 600 - 10 - 6 - 50 = 534.
    const double left = rect.right() - block.blockFormat().rightMargin() - 6 - width;
    // Centred in the band above the first line of code, which the block's top margin leaves free.
    const double band = codeBadgeBand(currentStyle);
    // With the block's top at 100, a band of 20 and text 14 high, this gives 100 - 20 + 3 = 83.
    const double top = rect.top() - band + (band - metrics.height()) / 2;
    // The layout counts from the top of the document; taking off the scroll offsets gives viewport
    // coordinates.
    return QRectF(left, top, width, metrics.height())
        .translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

QMenu *NoteEditor::buildCodeLanguageMenu(const QTextBlock &block)
{
    auto *menu = new QMenu(this);
    const QString current = blockLanguage(block);
    const int position = block.position();
    // Everything is captured by value because the submenu's handler keeps a copy of this lambda
    // and runs it after this method has returned.
    const auto addEntry = [this, current, position](QMenu *into, const QString &label, const QString &value) {
        QAction *action = into->addAction(label);
        action->setCheckable(true);
        // The empty value of Auto-detect equals the empty current language, so that entry is
        // checked when the block names none.
        action->setChecked(value == current);
        connect(action, &QAction::triggered, this,
                [this, position, value] { setCodeLanguage(position, value); });
    };
    addEntry(menu, tr("Auto-detect"), QString());
    addEntry(menu, tr("Plain Text"), QStringLiteral("plaintext"));
    menu->addSeparator();
    for (const QString &id : velm::highlight::languageList())
        addEntry(menu, velm::highlight::languageLabel(id), id);
    menu->addSeparator();
    QMenu *all = menu->addMenu(tr("All Languages"));
    // Asking for every language may wait for the highlighting engine, so it is done only when
    // the user opens the submenu.
    connect(all, &QMenu::aboutToShow, this, [all, addEntry] {
        // The signal comes at every opening; without this test the list would be added again each
        // time.
        if (!all->isEmpty())
            return;
        for (const velm::highlight::LanguageInfo &language :
             velm::highlight::Highlighter::instance()->languages())
            addEntry(all, language.name, language.id);
    });
    return menu;
}

void NoteEditor::codeLanguageMenu(const QTextBlock &block, const QPoint &globalPoint)
{
    // The editor is the menu's parent, so without this owner each menu opened would stay in memory
    // until the editor goes.
    std::unique_ptr<QMenu> menu(buildCodeLanguageMenu(block));
    menu->exec(globalPoint);
}

} // namespace velm::editor
