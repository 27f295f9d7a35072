/*
 * Keeps an INI file in memory as lists of lines. open reads and parses the file, readString and
 * writeString find sections and keys through hashes on case-folded names, and every writeString
 * saves the whole store through QSaveFile. Lines that are not key=value pairs keep their raw text,
 * while pairs are rebuilt from key and value. The hashes hold positions in m_sections and in each
 * section's lines, so they stay right only because entries are appended and only clear, which
 * empties all three, removes them.
 */
#include "core/inisettings.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace fl {
namespace {

// Names match without regard to case, as QString::compare with
// Qt::CaseInsensitive matches them: both fold one character at a time.
QString folded(const QString &name)
{
    // Folding makes "Width" and "WIDTH" one hash key.
    return name.toCaseFolded();
}

} // namespace

IniSettings &appSettings()
{
    static IniSettings store;
    return store;
}

void IniSettings::clear()
{
    m_preamble.clear();
    m_sections.clear();
    m_sectionIndex.clear();
}

void IniSettings::open(const QString &path)
{
    m_path = path;
    m_unreadable = false;
    m_badCopy.clear();
    // A missing file leaves an empty store with m_path set, so the first write creates the file.
    clear();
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
        // The options return to their defaults, but the file the user had is
        // kept beside the new one: it may be all that is left of settings
        // made by hand, and a program can fix an encoding the store cannot.
        clear();
        m_unreadable = true;
        const QString bad = path + QStringLiteral(".bad");
        // The older copy goes first because QFile::rename does not replace an existing file.
        QFile::remove(bad);
        if (QFile::rename(path, bad))
            m_badCopy = bad;
        else
            QFile::remove(path);
    }
}

qsizetype IniSettings::sectionIndex(const QString &name) const
{
    return m_sectionIndex.value(folded(name), -1);
}

qsizetype IniSettings::addSection(const QString &name)
{
    m_sections.append(Section{name, {}, {}});
    const qsizetype index = m_sections.size() - 1;
    m_sectionIndex.insert(folded(name), index);
    return index;
}

qsizetype IniSettings::lineIndex(const Section &section, const QString &key)
{
    // An empty key never matches: readString returns the default and writeString appends a new
    // line.
    if (key.isEmpty())
        return -1;
    return section.keyIndex.value(folded(key), -1);
}

bool IniSettings::parse(const QByteArray &content)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QByteArray bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = decoder.decode(bytes);
    // A NUL character counts as invalid like undecodable bytes, so open sets the file aside.
    if (decoder.hasError() || text.contains(QChar(0)))
        return false;
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // "\r\n" is replaced first so it gives one break; "a\r\nb\rc" then splits into three lines.
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = normalised.split(QLatin1Char('\n'));
    // A final line break would leave an empty last line, which each save would write back as a
    // blank line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    qsizetype current = -1;
    for (const QString &rawLine : std::as_const(lines)) {
        const QString t = rawLine.trimmed();
        // A header is not stored as a line; serialise writes it again from the section's
        // first-seen name.
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            // A section named twice is one section: later lines join the first.
            const QString name = t.mid(1, t.size() - 2).trimmed();
            current = sectionIndex(name);
            if (current < 0)
                current = addSection(name);
            continue;
        }
        Line line;
        line.raw = rawLine;
        const qsizetype eq = rawLine.indexOf(QLatin1Char('='));
        // eq > 0 needs text before '=', so "=x" and comment lines stay raw with an empty key, as
        // does a key of spaces only.
        if (eq > 0 && !t.startsWith(QLatin1Char(';')) && !t.startsWith(QLatin1Char('#'))) {
            line.key = rawLine.left(eq).trimmed();
            // The value is everything after the first '=', untrimmed: "a = b=c" gives key "a" and
            // value " b=c".
            line.value = rawLine.mid(eq + 1);
        }
        // Lines before any header go to the preamble, which serialise writes first.
        if (current < 0) {
            m_preamble.append(line);
            continue;
        }
        Section &s = m_sections[current];
        if (!line.key.isEmpty()) {
            // A key that appears twice keeps its first place and first value.
            const QString k = folded(line.key);
            // The later duplicate line is dropped, so the next save no longer writes it.
            if (s.keyIndex.contains(k))
                continue;
            // The index is the position the line takes at the append below.
            s.keyIndex.insert(k, s.lines.size());
        }
        s.lines.append(line);
    }
    return true;
}

QString IniSettings::readString(const QString &section, const QString &key,
                                const QString &defaultValue) const
{
    const qsizetype si = sectionIndex(section);
    if (si < 0)
        return defaultValue;
    const Section &s = m_sections.at(si);
    const qsizetype li = lineIndex(s, key);
    return li < 0 ? defaultValue : s.lines.at(li).value;
}

bool IniSettings::writeString(const QString &section, const QString &key, const QString &value)
{
    qsizetype si = sectionIndex(section);
    if (si < 0)
        si = addSection(section);
    Section &s = m_sections[si];
    const qsizetype li = lineIndex(s, key);
    if (li >= 0) {
        // An existing key keeps its line's place in the file.
        s.lines[li].value = value;
    } else {
        if (!key.isEmpty())
            s.keyIndex.insert(folded(key), s.lines.size());
        s.lines.append(Line{key, value, {}});
    }
    QString error;
    if (save(&error))
        return true;
    // The callback runs at most once per store, as open does not reset m_toldSaveFailure; later
    // failures only return false.
    if (m_saveFailed && !m_toldSaveFailure) {
        m_toldSaveFailure = true;
        m_saveFailed(error);
    }
    return false;
}

void IniSettings::onFirstSaveFailure(std::function<void(const QString &reason)> tell)
{
    m_saveFailed = std::move(tell);
}

QByteArray IniSettings::serialise() const
{
    QString out;
    auto writeLine = [&out](const Line &l) {
        // Keyed lines are rebuilt from trimmed key and stored value, so "a = b" is written back as
        // "a= b"; raw lines are kept unchanged.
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

bool IniSettings::save(QString *error) const
{
    if (m_path.isEmpty())
        return false;
    // Written to a temporary file and renamed, so a crash or a full disk never
    // leaves half a settings file behind.
    QSaveFile f(m_path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(serialise());
        if (f.commit())
            return true;
    }
    // The message is the file in native separators, then the reason QSaveFile gives.
    if (error)
        *error = QDir::toNativeSeparators(m_path) + QStringLiteral(": ") + f.errorString();
    return false;
}

} // namespace fl
