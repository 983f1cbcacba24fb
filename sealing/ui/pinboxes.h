#pragma once

#include <QString>
#include <QWidget>

namespace velm::app {

// Eight boxes for a PIN of digits. The digits are never drawn, only a dot per digit, and the
// widget never tells a screen reader what was typed.
class PinBoxes : public QWidget {
    Q_OBJECT
public:
    explicit PinBoxes(QWidget *parent = nullptr);

    const QString &digits() const { return m_digits; }
    bool isActive() const { return m_active; }
    // While inactive, keys are taken and dropped and no focus box is drawn.
    void setActive(bool active);
    // Empties the boxes and reports the edit.
    void clear();

    QSize sizeHint() const override;

signals:
    void edited();
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_digits;
    bool m_active = true;
};

} // namespace velm::app
