#pragma once

#include "document/node.h"
#include "editor/core/text/style.h"
#include "paper/model/paper.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextEdit>
#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QTextDocument;

// The rich text of paper text boxes and sticky notes: laying a box's content nodes out as a text
// document for drawing and measuring, reading a document back into content nodes, and the
// editor laid over a box while the user types in it. Page points at scale 1 for drawing and
// measuring; widget pixels at the canvas zoom for the live editor. GUI thread only.
namespace velm::paperui {

// Paints a box's text in its own coordinates; true when nothing else needs drawing.
std::function<bool(const velm::paper::PaperTextBox &, QPainter &, const QRectF &)> textDrawer();
// The laid-out height of a box's text in points, never under 24.
std::function<double(const velm::paper::PaperTextBox &)> textHeight();

// The document must be empty; its filling cannot be undone.
void fillTextDocument(QTextDocument &document, const std::vector<velm::doc::Node> &content, double width,
                      double scale);
// Plain paragraphs with their inline runs and alignment; never empty.
std::vector<velm::doc::Node> textBoxContent(const QTextDocument &document);
// No text other than line breaks.
bool contentIsBlank(const std::vector<velm::doc::Node> &content);
velm::editor::Style textBoxStyle(double scale);

// Laid over a box by the canvas while it is edited. Escape, and losing the focus other than to
// its own context menu, emit ended; the canvas reads content and then deletes it.
class PaperTextBoxEditor : public QTextEdit {
    Q_OBJECT
public:
    PaperTextBoxEditor(const velm::paper::PaperTextBox &box, const std::optional<QString> &pageTint, double zoom,
                       QWidget *parent = nullptr);
    ~PaperTextBoxEditor() override;

    std::vector<velm::doc::Node> content() const;
    // The widget point is the box's top-left corner.
    void place(const QPointF &widgetPoint, double zoom);
    void fitSize();
    // On the selection, or on what is typed next when nothing is selected.
    void toggleMark(const QString &type);
    // The empty text is left alignment.
    void setTextAlign(const QString &alignment);

    velm::paper::PaperTextBox box;
    double zoom = 1;

signals:
    void ended();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

} // namespace velm::paperui
