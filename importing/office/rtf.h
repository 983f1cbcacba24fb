#pragma once

#include "importing/office/model.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

// The Rich Text Format reader: documents and pasted rich text into the office model.
namespace velm::office {

constexpr qint64 maxRtfBytes = 67108864;
constexpr int maxRtfGroups = 512;
constexpr int maxRtfPictures = 200;

// Refuses input that does not begin with "{\rtf" or is over 64 MiB; anything else is read as far
// as it goes, with ok true.
Converted rtfToHtml(const QByteArray &bytes);

class RtfReader {
public:
    enum Destination : qint32 {
        body = 0,
        skip = 1,
        fieldInstruction = 2,
        fieldResult = 3,
        picture = 4,
        colorTable = 5,
        fontTable = 6,
        listTextDestination = 7,
    };

    struct Group {
        qint32 destination = body;
        Run format; // the seven flags, color and background
        qint32 uc = 1;
        QString link;
        QString pictureFormat; // "png", "jpeg" or empty
        // Inside a header, footer, style sheet or other part that is not read: no later word
        // (a field result, a picture) brings its text back. Inner groups inherit it.
        bool ignored = false;
    };

    // textRuns false reads plain text and picture data one byte at a time: the plain form that the
    // stretch reading must agree with.
    explicit RtfReader(const QByteArray &input, bool textRuns = true);

    QList<Block> read();
    void readControl();
    void applyControlWord(QByteArrayView word, bool hasParameter, qint32 parameter);
    void textByte(uchar byte);
    void appendText(const QString &text);
    void endParagraph(bool forced);
    void endColor();
    void endFont();
    void endPicture(const Group &group);

    QList<Picture> pictures;

private:
    Group &top() { return groups.last(); }
    bool full() const;
    // Takes the bytes up to the next control, group or line end at once; false where the
    // destination reads them one at a time.
    bool readStretch();

    const bool textRuns;
    const QByteArray &input;
    qsizetype position = 0;
    QList<Group> groups;
    QList<Block> documentBlocks;
    QList<Run> paragraphRuns;
    qint32 pendingSkip = 0;
    QString instruction;
    QByteArray pictureHex;
    QStringList colors{QString()};
    qint64 red = 0;
    qint64 green = 0;
    qint64 blue = 0;
    bool colorSet = false;
    QList<Block> cellBlocks;
    QList<Cell> rowCells;
    std::shared_ptr<Table> currentTable;
    qint32 outlineLevel = -1;
    qint32 listLevel = -1;
    QString align;
    bool inTable = false;
    bool leftBorder = false;
    bool bottomBorder = false;
    QString listText;
    QSet<qint32> monospaceFonts;
    qint32 fontNumber = -1;
    bool fontModern = false;
    QString fontName;
    // Everything made so far, cells and their paragraphs included, and the characters of text.
    qint64 blocksMade = 0;
    qint64 characters = 0;
};

} // namespace velm::office
