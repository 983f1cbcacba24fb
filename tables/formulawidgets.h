#pragma once

#include <QColor>
#include <QFrame>
#include <QLineEdit>
#include <QList>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QListWidget;
class QPainter;
class QToolButton;

// The widgets through which a table cell's formula is typed. They hold no formula logic: the
// table editor places them, fills them and reacts to their signals and hooks.
namespace velm::editor {

class FormulaField : public QLineEdit {
public:
    explicit FormulaField(QWidget *parent = nullptr);

    // Offered every key press first; true consumes it.
    std::function<bool(QKeyEvent *)> keyHook;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

class FormulaBar : public QFrame {
    Q_OBJECT

public:
    explicit FormulaBar(QWidget *parent = nullptr);

    void setAddress(const QString &name);
    void setMessage(const QString &text, bool isError);
    int preferredHeight() const;

    QLabel *addressLabel = nullptr;
    QToolButton *functionsButton = nullptr;
    FormulaField *field = nullptr;
    QLabel *messageLabel = nullptr;

signals:
    void functionChosen(const QString &name);
};

class FormulaOverlay : public QWidget {
public:
    explicit FormulaOverlay(QWidget *parent = nullptr);

    std::function<void(QPainter &)> painter;
    // What the paint under way covers, in the overlay's coordinates; the whole overlay when the
    // painter is called outside the overlay's own paint (into a picture).
    QRegion paintedRegion() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QRegion> painting;
};

// A hint text with the range of it to show in bold (the argument being typed).
struct PopupHint {
    QString text;
    int start = 0;
    int length = 0;
    bool marked = false;
};

class FormulaPopup : public QFrame {
    Q_OBJECT

public:
    explicit FormulaPopup(QWidget *parent = nullptr);

    void showMatches(const QStringList &names, int currentRow, const std::optional<PopupHint> &hint);
    bool hasMatches() const;
    QSize preferredSize() const;

    QListWidget *list = nullptr;
    QLabel *hintLabel = nullptr;

signals:
    void nameClicked(int row);
};

struct ReferenceSpan {
    int start = 0;
    int length = 0;
    int colour = 0;
};

QList<QColor> referenceColors(bool dark);
QColor formulaErrorColor(bool dark);
void colorReferences(QLineEdit *field, const QList<ReferenceSpan> &spans, const QList<QColor> &colours);

} // namespace velm::editor
