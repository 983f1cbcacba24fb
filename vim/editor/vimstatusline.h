#pragma once

#include "vim/editor/vimstatus.h"

#include <QWidget>

namespace velm::editor {

// The one-line strip below the editor: mode, command line, messages, pending keys and ruler.
class VimStatusLine : public QWidget {
    Q_OBJECT
public:
    explicit VimStatusLine(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {400, 24}; }
    QSize minimumSizeHint() const override { return {120, 24}; }

    void setStatus(const VimStatus &status);
    const VimStatus &shownStatus() const { return shown; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VimStatus shown;
};

} // namespace velm::editor
