#pragma once

#include <QChar>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What the user draws with in Paper Notes, and the fixed vocabulary of the tools. One persistent
// instance serves every paper pane, so a choice made in one window holds in all and survives a
// restart ("paper/tools.v1" in the settings). GUI thread only.
namespace velm::paperui {

enum class Tool : int { Lasso = 0, Pen = 1, Highlighter = 2, Eraser = 3, TextBox = 4, StickyNote = 5, Shapes = 6, Picture = 7 };
enum class Pen : int { Fountain = 0, Ballpoint = 1, Pencil = 2, Marker = 3 };
enum class EraserMode : int { Stroke = 0, Partial = 1, Object = 2 };
enum class ShapeKind : int { Line = 0, Arrow = 1, Rect = 2, Ellipse = 3, Triangle = 4, Diamond = 5 };

struct NamedColor {
    QString name;
    QString hex;
};

class PaperToolState : public QObject {
    Q_OBJECT
public:
    explicit PaperToolState(bool persistent = true, QObject *parent = nullptr);
    ~PaperToolState() override;

    QString brushKey() const;
    std::vector<double> widthsFor(const QString &key) const;
    double currentWidth(const QString &key) const;
    QStringList colorsFor(const QString &key) const;
    QString colorFor(const QString &key) const;
    double opacityFor(const QString &key) const;
    std::optional<double> opacityOverride(const QString &key) const;

    // Every setter saves and signals, even when the value does not change.
    void setTool(int tool);
    void setColor(const QString &color, const QString &key);
    void setWidthIndex(const QString &key, int index);
    void setOpacity(const QString &key, std::optional<double> value);
    void setEraserSize(double size);
    void setAutoRecognize(bool on);
    void setStickyColor(const QString &name);
    void setFill(const std::optional<QString> &color);

    QByteArray toJson() const;
    // Merges a saved state in; anything unreadable keeps what is there. Neither saves nor signals.
    void load(const QByteArray &bytes);

    int tool = int(Tool::Pen);
    int pen = int(Pen::Fountain);
    QHash<QString, std::vector<double>> widths;
    QHash<QString, int> widthIndex;
    QHash<QString, QStringList> colors;
    QHash<QString, int> colorIndex;
    QHash<QString, QString> customColor;
    QHash<QString, double> opacity;
    int eraserMode = int(EraserMode::Stroke);
    double eraserSize = 6.0;
    int shapeKind = int(ShapeKind::Rect);
    std::optional<QString> fill;
    bool autoRecognize = false;
    int holdMs = 500;
    QString stickyColor = QStringLiteral("yellow");
    bool persistent = true;
    bool loading = false;

signals:
    void changed();

private:
    void saveAndNotify();
};

// The settings key of the saved state.
inline constexpr const char *toolStateSettingsKey = "paper/tools.v1";

// A value outside its enumeration gives an empty text, a null character or nothing.
QString toolKey(int tool);
QString toolName(int tool);
QChar toolShortcut(int tool);
std::optional<int> toolForShortcut(QChar letter);
QString penKey(int pen);
QString penName(int pen);
std::optional<int> penFromKey(const QString &key);
QString eraserModeKey(int mode);
QString eraserModeName(int mode);
std::optional<int> eraserModeFromKey(const QString &key);
QString shapeKey(int kind);
QString shapeName(int kind);

const QList<int> &allTools();
const QList<int> &allPens();
const QList<int> &allEraserModes();
const QList<int> &allShapeKinds();

const QList<NamedColor> &inkPalette();
const QList<NamedColor> &highlighterPalette();
QStringList paletteHexes(const QList<NamedColor> &palette);
// The translated name of a palette colour, else the text itself.
QString colorName(const QString &hex);
const QStringList &stickyColors();
const QHash<QString, std::vector<double>> &defaultWidths();
const QHash<QString, QStringList> &defaultColors();

// The outline of a shape dragged from start to end, in page points, each point [x, y].
std::vector<std::vector<double>> shapePoints(int kind, const QPointF &start, const QPointF &end);

} // namespace velm::paperui
