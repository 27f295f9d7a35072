#include "core/inisettings.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace fl {

IniSettings &appSettings()
{
    static IniSettings store;
    return store;
}

void IniSettings::open(const QString &path)
{
    m_path = path;
    m_preamble.clear();
    m_sections.clear();
    QFile f(path);
    if (!f.exists())
        return;
    bool ok = f.open(QIODevice::ReadOnly);
    QByteArray content;
    if (ok) {
        content = f.readAll();
        ok = f.error() == QFileDevice::NoError;
        f.close();
    }
    if (!ok || !parse(content)) {
        // Unreadable settings are thrown away; the options return to their
        // defaults.
        QFile::remove(path);
        m_preamble.clear();
        m_sections.clear();
    }
}

bool IniSettings::parse(const QByteArray &content)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QByteArray bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.contains(QChar(0)))
        return false;
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = normalised.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    Section *current = nullptr;
    for (const QString &rawLine : std::as_const(lines)) {
        const QString t = rawLine.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            const QString name = t.mid(1, t.size() - 2).trimmed();
            current = findSection(name);
            if (!current) {
                m_sections.append(Section{name, {}});
                current = &m_sections.last();
            }
            continue;
        }
        Line line;
        line.raw = rawLine;
        const qsizetype eq = rawLine.indexOf(QLatin1Char('='));
        if (eq > 0 && !t.startsWith(QLatin1Char(';')) && !t.startsWith(QLatin1Char('#'))) {
            line.key = rawLine.left(eq).trimmed();
            line.value = rawLine.mid(eq + 1);
        }
        if (current) {
            // A key that appears twice keeps its first place and first value.
            bool duplicate = false;
            if (!line.key.isEmpty()) {
                for (const Line &l : std::as_const(current->lines))
                    duplicate = duplicate || l.key.compare(line.key, Qt::CaseInsensitive) == 0;
            }
            if (!duplicate)
                current->lines.append(line);
        } else {
            m_preamble.append(line);
        }
    }
    return true;
}

IniSettings::Section *IniSettings::findSection(const QString &name)
{
    for (Section &s : m_sections) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

const IniSettings::Section *IniSettings::findSection(const QString &name) const
{
    return const_cast<IniSettings *>(this)->findSection(name);
}

QString IniSettings::readString(const QString &section, const QString &key,
                                const QString &defaultValue) const
{
    const Section *s = findSection(section);
    if (!s)
        return defaultValue;
    for (const Line &l : s->lines) {
        if (!l.key.isEmpty() && l.key.compare(key, Qt::CaseInsensitive) == 0)
            return l.value;
    }
    return defaultValue;
}

bool IniSettings::writeString(const QString &section, const QString &key, const QString &value)
{
    Section *s = findSection(section);
    if (!s) {
        m_sections.append(Section{section, {}});
        s = &m_sections.last();
    }
    bool found = false;
    for (Line &l : s->lines) {
        if (!l.key.isEmpty() && l.key.compare(key, Qt::CaseInsensitive) == 0) {
            l.value = value;
            found = true;
            break;
        }
    }
    if (!found)
        s->lines.append(Line{key, value, {}});
    return save();
}

QByteArray IniSettings::serialise() const
{
    QString out;
    auto writeLine = [&out](const Line &l) {
        out += l.key.isEmpty() ? l.raw : l.key + QLatin1Char('=') + l.value;
        out += QStringLiteral("\r\n");
    };
    for (const Line &l : m_preamble)
        writeLine(l);
    for (const Section &s : m_sections) {
        out += QLatin1Char('[') + s.name + QStringLiteral("]\r\n");
        for (const Line &l : s.lines)
            writeLine(l);
    }
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

bool IniSettings::save() const
{
    if (m_path.isEmpty())
        return false;
    // Written to a temporary file and renamed, so a crash or a full disk never
    // leaves half a settings file behind.
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(serialise());
    return f.commit();
}

} // namespace fl
