/*
 * Paints the status strip from the right edge inwards, so each item's width decides where the next
 * one ends and how much room the left text gets. setStatus keeps a copy of the latest status and
 * asks for a repaint when it differs; paintEvent draws from that copy alone. The left side holds
 * one text at most: the command line wins over a message, and a message over the banner.
 */
#include "vim/editor/vimstatusline.h"

#include <QFontDatabase>
#include <QPainter>
#include <algorithm>

namespace velm::editor {

namespace {

QFont fixedFont(int weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The baseline that centres a font's text in a line of height h.
double baselineFor(const QFontMetricsF &metrics, double h)
{
    // drawText takes a baseline, not a top edge: with h 24, ascent 11 and descent 3 it is 12 + 4 =
    // 16.
    return h / 2 + (metrics.ascent() - metrics.descent()) / 2;
}

} // namespace

VimStatusLine::VimStatusLine(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vimStatusLine"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Vim command line"));
    setBackgroundRole(QPalette::Base);
}

void VimStatusLine::setStatus(const VimStatus &status)
{
    if (status == shown)
        return;
    shown = status;
    const QString main = shown.commandLine ? *shown.commandLine
        : shown.message                    ? shown.message->text
                                           : shown.banner;
    // One arg call with all three strings fills the places in a single pass, so a %2 typed on the
    // command line stays as typed. Chained calls would replace it.
    setAccessibleDescription(
        tr("%1 Line and column %2, %3").arg(main, shown.ruler, velm::vim::modeName(int(shown.mode))));
    update();
}

void VimStatusLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const double h = height();
    const double w = width();
    painter.fillRect(rect(), palette().color(backgroundRole()));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawLine(QPointF(0, 0.5), QPointF(w, 0.5));

    // The mode name is blank while the banner stands alone, but its column keeps the minimum width
    // below, so the ruler doesn't slide to the edge.
    const bool bannerAlone = !shown.commandLine && !shown.message && !shown.banner.isEmpty();
    const QString modeText = bannerAlone ? QString() : velm::vim::modeName(int(shown.mode));
    const QFont fixed = fixedFont(QFont::Normal);
    const QFont fixedBold = fixedFont(QFont::DemiBold);
    const QFontMetricsF fixedMetrics(fixed);
    const QFontMetricsF boldMetrics(fixedBold);
    const QColor placeholder = palette().color(QPalette::PlaceholderText);
    const QColor textColour = palette().color(QPalette::Text);

    const double modeAdvance = boldMetrics.horizontalAdvance(modeText);
    painter.setFont(fixedBold);
    painter.setPen(placeholder);
    painter.drawText(QPointF(w - 14 - modeAdvance, baselineFor(boldMetrics, h)), modeText);

    // With w 400 and a mode name 40 wide, the ruler ends at 400 - 14 - (52 + 14) = 320. The
    // minimum widths stop the items from shifting as short texts change length.
    const double rulerEnd = w - 14 - (std::max(modeAdvance, 52.0) + 14);
    const double rulerAdvance = fixedMetrics.horizontalAdvance(shown.ruler);
    painter.setFont(fixed);
    painter.drawText(QPointF(rulerEnd - rulerAdvance, baselineFor(fixedMetrics, h)), shown.ruler);

    double edge = rulerEnd - (std::max(rulerAdvance, 56.0) + 14);
    const QFontMetricsF plainMetrics(font());
    if (!shown.pending.isEmpty()) {
        const double advance = plainMetrics.horizontalAdvance(shown.pending);
        painter.setFont(font());
        painter.setPen(textColour);
        painter.drawText(QPointF(edge - advance, baselineFor(plainMetrics, h)), shown.pending);
        edge -= advance + 14;
    }
    const double room = std::max(edge - 14, 0.0);
    painter.setFont(fixed);
    if (shown.commandLine) {
        // Eliding on the left keeps the end of the typed text, where the block is drawn, in view.
        // The 7 pixels held back are the block's width.
        const QString elided = fixedMetrics.elidedText(*shown.commandLine, Qt::ElideLeft, std::max(room - 7, 0.0));
        painter.setPen(textColour);
        painter.drawText(QPointF(14, baselineFor(fixedMetrics, h)), elided);
        QColor block = textColour;
        block.setAlphaF(0.75f);
        painter.fillRect(QRectF(14 + fixedMetrics.horizontalAdvance(elided), h / 2 - 7.5, 7, 15), block);
    } else if (shown.message) {
        const QString elided = fixedMetrics.elidedText(shown.message->text, Qt::ElideRight, room);
        painter.setPen(shown.message->error ? QColor(215, 58, 53) : textColour);
        painter.drawText(QPointF(14, baselineFor(fixedMetrics, h)), elided);
    } else if (bannerAlone) {
        const QFont heavy = fixedFont(QFont::Bold);
        painter.setFont(heavy);
        painter.setPen(textColour);
        painter.drawText(QPointF(14, baselineFor(QFontMetricsF(heavy), h)), shown.banner);
    }
}

} // namespace velm::editor
