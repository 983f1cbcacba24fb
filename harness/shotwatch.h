#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velm::app::highrisk {
struct Environment;
}

namespace velm::app {

// What a caller may see of a picture sequence while it runs: each widget just before its picture is
// saved (with the file name), and the High-Risk pictures' throwaway environment once it is made.
struct ShotWatch {
    std::function<void(QWidget &widget, const QString &fileName)> seen;
    std::function<void(highrisk::Environment &environment)> environment;
};

} // namespace velm::app
