#include "importing/textdecoding.h"

#include <QStringDecoder>

namespace velm::importing {

namespace {

constexpr char16_t replacement = u'\uFFFD';

void appendCodePoint(QString &out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out.append(QChar(char16_t(codePoint)));
        return;
    }
    out.append(QChar(QChar::highSurrogate(codePoint)));
    out.append(QChar(QChar::lowSurrogate(codePoint)));
}

// The 16-bit unit at index (counted in units) of bytes in the given order.
char16_t unitAt(const QByteArray &bytes, qsizetype index, ByteOrder order)
{
    const auto a = static_cast<unsigned char>(bytes.at(2 * index));
    const auto b = static_cast<unsigned char>(bytes.at(2 * index + 1));
    return order == ByteOrder::littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
}

} // namespace

std::pair<QString, qsizetype> decodeUtf8(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    qsizetype replacements = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            out.append(QChar(char16_t(lead)));
            ++i;
            continue;
        }
        int continuations = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuations = 2;
            codePoint = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuations = 3;
            codePoint = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            out.append(QChar(replacement));
            ++replacements;
            ++i;
            continue;
        }
        ++i;
        bool complete = true;
        for (int k = 0; k < continuations; ++k) {
            if (i >= size || data[i] < low || data[i] > high) {
                // The offending byte is read again as a new lead.
                complete = false;
                break;
            }
            codePoint = (codePoint << 6) | (data[i] & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++i;
        }
        if (complete) {
            appendCodePoint(out, codePoint);
        } else {
            out.append(QChar(replacement));
            ++replacements;
        }
    }
    return {out, replacements};
}

std::optional<QString> decodeUtf16(const QByteArray &payload, ByteOrder order)
{
    const qsizetype units = payload.size() / 2;
    QString out;
    out.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t unit = unitAt(payload, i, order);
        if (QChar::isLowSurrogate(unit))
            return std::nullopt;
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 >= units || !QChar::isLowSurrogate(unitAt(payload, i + 1, order)))
                return std::nullopt;
            out.append(QChar(unit));
            out.append(QChar(unitAt(payload, ++i, order)));
            continue;
        }
        out.append(QChar(unit));
    }
    return out;
}

QString decodeText(const QByteArray &bytes)
{
    const bool little = bytes.startsWith("\xFF\xFE");
    if (little || bytes.startsWith("\xFE\xFF")) {
        const ByteOrder order = little ? ByteOrder::littleEndian : ByteOrder::bigEndian;
        QByteArray payload = bytes.mid(2);
        if (payload.size() % 2 != 0)
            payload.chop(1);
        // A character cut in two at the end of the file is dropped rather than failing the file.
        if (payload.size() >= 2 && QChar::isHighSurrogate(unitAt(payload, payload.size() / 2 - 1, order)))
            payload.chop(2);
        if (auto text = decodeUtf16(payload, order))
            return *text;
        return decodeUtf8(payload).first;
    }

    const QByteArray payload = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    auto [text, inserted] = decodeUtf8(payload);
    if (inserted == 0 || qint64(text.count(QChar(replacement))) * 1000 <= qint64(payload.size()))
        return text;

    QStringDecoder system(QStringConverter::System, QStringConverter::Flag::Stateless);
    if (system.isValid()) {
        QString decoded = system.decode(payload);
        if (!system.hasError())
            return decoded;
    }
    return QString::fromLatin1(payload);
}

} // namespace velm::importing
