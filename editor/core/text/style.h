#pragma once

#include "document/blocks.h"
#include "document/node.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QTextBlockFormat>
#include <QTextCharFormat>

class QPalette;

namespace velm::editor {

// The fonts and colours note content is drawn with, built from a palette and a text size.
struct Style {
    QFont font;
    QFont codeFont;
    QColor textColor;
    QColor mutedColor;
    QColor linkColor;
    QColor accentColor;
    QColor codeBackground;
    QColor quoteBarColor;
    QColor borderColor;
    QColor faintColor;
    // Text mixed 55 % toward the base: the colour of finished task rows.
    QColor fadedColor;
    double levelIndent = 26;
    bool dark = false;
    QColor baseColor;
    bool highContrastColors = false;
    // Drawn over the selection: textColor is the selection's text and baseColor its highlight, and
    // an object shows every part in the one colour that reads on it, as selected text does.
    bool selected = false;
};

// The style an object in the selection is drawn with over the highlight: every part in the one
// colour given, which reads on it.
Style overSelection(const Style &style, const QColor &text, const QColor &highlight);

// The style for a palette and a body text size in pixels.
Style editorFont(const QPalette &palette, double textSize);

// The colour of a callout tone; unknown tones are the informational blue.
QColor calloutColor(const QString &tone);

// The height of the band above a code block's first line that holds its language badge, so the
// badge never stands over the code: one and a half times the badge's pixel size.
int codeBadgeBand(const Style &style);
// The badge's pixel size: three quarters of the text size, at least 10.
int codeBadgePixelSize(const Style &style);

// The base format, which already carries the block's record, completed with the margins,
// line height, background and alignment the record calls for.
QTextBlockFormat applyBlockLayout(const QTextBlockFormat &base, const velm::blocks::Block &block,
                                  const Style &style);

// The format of a run with these marks in this paragraph; the marks are stored on it. With no
// marks it is the paragraph's plain char format.
QTextCharFormat applyMarks(const QList<velm::doc::Mark> &marks, const velm::blocks::Block &block,
                           const Style &style);

} // namespace velm::editor
