#include "converter/names.h"

#include <QChar>

namespace converter {

namespace {

// The length of the UTF-8 sequence that starts at `at` and stands for a printable character,
// or 0 when the bytes there are no such sequence.
qsizetype PrintableSequence(const QByteArray& bytes, qsizetype at)
{
    const auto lead = std::uint8_t(bytes[at]);
    qsizetype length;
    char32_t code;
    if (lead < 0x80) {
        length = 1;
        code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) {
        return 0;
    }
    for (qsizetype i = 1; i < length; ++i) {
        const auto next = std::uint8_t(bytes[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    // Line and paragraph separators end a line for many a log viewer.
    const QChar::Category category = QChar::category(code);
    const bool separator =
        category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    return QChar::isPrint(code) && !separator && code != '\\' ? length : 0;
}

}  // namespace

bool HasOrfExtension(const QByteArray& name)
{
    return name.size() > 4 && name.right(4).toLower() == ".orf";
}

QByteArray OutputPathFor(const QByteArray& input, const QByteArray& folder)
{
    const qsizetype nameStart = input.lastIndexOf('/') + 1;
    QByteArray name = input.mid(nameStart);
    if (HasOrfExtension(name)) {
        name.chop(4);
    }
    name += ".bmp";
    if (folder.isEmpty()) {
        return input.left(nameStart) + name;
    }
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QString ShownName(const QByteArray& name)
{
    QByteArray shown;
    for (qsizetype at = 0; at < name.size();) {
        if (const qsizetype length = PrintableSequence(name, at); length > 0) {
            shown += name.mid(at, length);
            at += length;
            continue;
        }
        const auto byte = std::uint8_t(name[at++]);
        switch (byte) {
        case '\n':
            shown += "\\n";
            break;
        case '\t':
            shown += "\\t";
            break;
        case '\r':
            shown += "\\r";
            break;
        case '\\':
            shown += "\\\\";
            break;
        default:
            shown += '\\';
            shown += char('0' + (byte >> 6));
            shown += char('0' + (byte >> 3 & 7));
            shown += char('0' + (byte & 7));
        }
    }
    // A name that would vanish from the message, or whose spaces would read as the message's
    // own, is shown between quotes.
    if (shown.isEmpty() || shown.startsWith(' ') || shown.endsWith(' ')) {
        return QStringLiteral("'%1'").arg(QString::fromUtf8(shown));
    }
    return QString::fromUtf8(shown);
}

}  // namespace converter
