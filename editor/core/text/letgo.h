#pragma once

#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace velm::editor {

// Lets go of `value` on a thread of the pool: the node, shape or copy of a large table holds a
// hundred thousand cells' JSON, whose freeing would hold the window a quarter of a second and more.
// Only for values no other thread uses; what they share with others is shared through Qt's atomic
// counts, so the last owner frees it wherever it stands.
template <class T>
void letGoElsewhere(T &&value)
{
    // The pool's task holds the only reference, so the value goes there and nowhere else.
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace velm::editor
