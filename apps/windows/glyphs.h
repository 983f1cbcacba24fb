#pragma once

#include <array>

namespace velm::app::glyph {

// Every icon-font code point the main window draws. Draw only through these names, so the list below
// stays the whole set and each entry keeps a stand-in where the icon font is missing.
inline constexpr char16_t filterOn = 0xE16E;
inline constexpr char16_t add = 0xE710;
inline constexpr char16_t settings = 0xE713;
inline constexpr char16_t filter = 0xE71C;
inline constexpr char16_t savedSearch = 0xE71E;
inline constexpr char16_t search = 0xE721;
inline constexpr char16_t trash = 0xE74D;
inline constexpr char16_t save = 0xE74E;
inline constexpr char16_t ink = 0xE76D;
inline constexpr char16_t calendar = 0xE787;
inline constexpr char16_t notebook = 0xE82D;
inline constexpr char16_t note = 0xE8A5;
inline constexpr char16_t sort = 0xE8CB;
inline constexpr char16_t tag = 0xE8EC;
inline constexpr char16_t stack = 0xE8F1;
inline constexpr char16_t listView = 0xE8FD;
inline constexpr char16_t tasks = 0xE930;

inline constexpr std::array all{filterOn, add,  settings, filter,   savedSearch, search,
                                trash,    save, ink,      calendar, notebook,    note,
                                sort,     tag,  stack,    listView, tasks};

} // namespace velm::app::glyph
