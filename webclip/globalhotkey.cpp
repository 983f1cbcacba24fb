#include "webclip/globalhotkey.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace velm::app::clipnote {

namespace {

constexpr quint16 hotkeyModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;
// Caps Lock and Num Lock (Mod2 on every common layout) change the state a key press reports, so the
// combination is grabbed with each of them too.
constexpr quint16 lockSets[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr xcb_keysym_t keysymLowerV = 0x0076;
constexpr xcb_keysym_t keysymUpperV = 0x0056;

xcb_keycode_t keycodeOfV(xcb_connection_t *connection)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, xcb_keycode_t(first), quint8(count)), nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int code = 0; code < count && !found; ++code) {
        for (int level = 0; level < perCode; ++level) {
            const xcb_keysym_t symbol = symbols[code * perCode + level];
            if (symbol == keysymLowerV || symbol == keysymUpperV) {
                found = xcb_keycode_t(first + code);
                break;
            }
        }
    }
    std::free(reply);
    return found;
}

} // namespace

GlobalHotkey::GlobalHotkey(QWidget *owner) : QObject(owner), window(owner)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *xcb = x11 ? x11->connection() : nullptr;
    if (!xcb)
        return;
    // The root of the window's screen, so the grab covers the desktop the window is on.
    xcb_get_geometry_reply_t *geometry =
        owner ? xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, xcb_drawable_t(owner->winId())), nullptr) : nullptr;
    if (geometry) {
        root = geometry->root;
        std::free(geometry);
    } else {
        root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
    }
    keycode = keycodeOfV(xcb);
    if (!keycode)
        return;
    connection = xcb;
    for (quint16 locks : lockSets) {
        const quint16 modifiers = hotkeyModifiers | locks;
        xcb_generic_error_t *error = xcb_request_check(
            xcb, xcb_grab_key_checked(xcb, 0, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            // Another client holds the combination: leave nothing half grabbed.
            std::free(error);
            ungrab();
            connection = nullptr;
            return;
        }
        grabbed.push_back(modifiers);
    }
    hotkeyRegistered = true;
    qGuiApp->installNativeEventFilter(this);
}

GlobalHotkey::~GlobalHotkey()
{
    if (!hotkeyRegistered)
        return;
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    ungrab();
}

void GlobalHotkey::ungrab()
{
    auto *xcb = static_cast<xcb_connection_t *>(connection);
    if (!xcb)
        return;
    for (quint16 modifiers : grabbed)
        xcb_ungrab_key(xcb, keycode, root, modifiers);
    grabbed.clear();
    xcb_flush(xcb);
}

bool GlobalHotkey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const quint8 type = event->response_type & 0x7F;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    if (key->detail != keycode)
        return false;
    // Every release of V ends a hold, wherever it is reported.
    if (type == XCB_KEY_RELEASE) {
        held = false;
        released = true;
        lastRelease = key->time;
        return false;
    }
    if (key->event != root || (key->state & hotkeyModifiers) != hotkeyModifiers)
        return false;
    // A held key repeats: with detectable auto-repeat as presses without releases, otherwise as
    // release and press pairs that share one time. Only the first press counts.
    const bool repeat = held || (released && key->time == lastRelease);
    held = true;
    if (!repeat)
        QTimer::singleShot(0, this, [this] { emit pressed(); });
    return true;
}

} // namespace velm::app::clipnote
