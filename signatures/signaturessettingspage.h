#pragma once

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velm::app {

class SignatureService;

// The Settings window's "Signatures" tab: the saved signatures with their pictures, each renamed,
// replaced or deleted, the last delete or replace undone from its bar or with the Undo key, and a
// first one added. Every change goes through the service, and the page rebuilds from it.
class SignaturesSettingsPage : public QWidget {
    Q_OBJECT
public:
    SignaturesSettingsPage(SignatureService *service, QWidget *parent = nullptr);
    ~SignaturesSettingsPage() override;

    // Answers in place of the rename prompt (the current name → the new one); empty in normal use.
    std::function<std::optional<QString>(const QString &)> renameHook;

    // The size of every row's picture, in device-independent pixels.
    static constexpr int pictureWidth = 160;
    static constexpr int pictureHeight = 56;

public slots:
    void reload();
    void addSignature();
    void renameSignature(const QString &id);
    void replaceSignature(const QString &id);
    void undo();

protected:
    void changeEvent(QEvent *event) override;

private:
    void clearRows();
    QWidget *emptyRow(bool dark, qreal ratio);
    QWidget *signatureRow(const QString &id, bool dark, qreal ratio);

    SignatureService *service;
    QWidget *rowsHolder = nullptr;
    QVBoxLayout *rows = nullptr;
    QFrame *undoBar = nullptr;
    QLabel *undoLabel = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *addButton = nullptr;
};

// A row picture: a frame 160 × 56 (dashed when asked), the picture fitted inside it, or, with no
// picture and a dashed frame, a placeholder scribble.
QPixmap signaturePicture(const QImage &picture, bool dark, bool dashed, qreal ratio);

} // namespace velm::app
