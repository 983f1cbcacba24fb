#include "notes/noteview.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velm::app {

NoteView::NoteView(store::Library &, ResourceLibrary *, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *empty = new QLabel(tr("No note is open."), this);
    empty->setAlignment(Qt::AlignCenter);
    empty->setEnabled(false);
    layout->addWidget(empty);
}

bool NoteView::save()
{
    return true;
}

void NoteView::flushPaperPane() {}

void NoteView::setVimMode(bool on, const vim::VimOptions &newOptions)
{
    vimOn = on;
    options = newOptions;
}

} // namespace velm::app
