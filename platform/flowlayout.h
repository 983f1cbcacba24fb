#pragma once

#include <QLayout>
#include <QList>

namespace velm::app {

// Places its items in rows from the left, each at its preferred size (never wider than the row,
// never narrower than its minimum), starting a new row when the width runs out. Its minimum width
// is its widest item's, so what it holds never makes the window around it wider: the rows grow
// downward instead.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent, int gap = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect &rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

private:
    int arrange(const QRect &rect, bool measureOnly) const;

    QList<QLayoutItem *> items;
    int gap;
};

} // namespace velm::app
