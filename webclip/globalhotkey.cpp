#include "webclip/globalhotkey.h"

#include <QWidget>

namespace velm::app::clipnote {

GlobalHotkey::GlobalHotkey(QWidget *owner) : QObject(owner), window(owner) {}

GlobalHotkey::~GlobalHotkey() = default;

bool GlobalHotkey::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    return false;
}

} // namespace velm::app::clipnote
