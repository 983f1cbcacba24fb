#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace velm::app {

// The program's icon, name, version, tagline, the maker's wordmark, copyright and web address,
// and the Qt licence statement. Fixed at 520 pixels wide; cannot be resized.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

protected:
    // A palette or theme change swaps the wordmark for the one that suits the new surfaces.
    void changeEvent(QEvent *event) override;

private:
    void makeWordmark();
    QLabel *wordmark = nullptr;
    QPushButton *notices = nullptr;
};

// The notices of the open-source components, with a button that opens the licences folder when
// an installed copy has one.
class ThirdPartyNoticesDialog : public QDialog {
    Q_OBJECT
public:
    explicit ThirdPartyNoticesDialog(QWidget *parent = nullptr);
};

// The folder holding "ThirdPartyNotices.txt", one level above the program's folder or beside
// it; empty when neither holds the file.
QString licencesFolder();
// That folder's notices, else the built-in ones; empty when neither can be read.
QString thirdPartyNoticesText();

// Runs the About window modally over parent.
void showAboutDialog(QWidget *parent);

} // namespace velm::app
