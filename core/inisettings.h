#pragma once

#include <QList>
#include <QString>

namespace fl {

// The settings file held whole in memory. Everything the file held is kept
// and written back (unknown sections, keys and other lines, in their order);
// values are stored verbatim. Every change saves the whole file at once, and
// nothing else ever writes it, so the file on disk always equals the store.
class IniSettings
{
public:
    IniSettings() = default;

    // Opens the file: a missing file gives an empty store. A file that cannot
    // be read or is not valid UTF-8 is deleted and the store starts empty.
    void open(const QString &path);

    QString path() const { return m_path; }

    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = {}) const;

    // Stores the value and saves the whole file. False when saving failed;
    // the store keeps the value in memory either way.
    bool writeString(const QString &section, const QString &key, const QString &value);

    // UTF-8 with byte-order mark, CR LF line breaks.
    QByteArray serialise() const;
    bool save() const;

    // Parses file content; false when it is not valid UTF-8.
    bool parse(const QByteArray &content);

private:
    struct Line
    {
        QString key; // empty for a line kept as it was (comment, blank)
        QString value;
        QString raw;
    };
    struct Section
    {
        QString name;
        QList<Line> lines;
    };

    Section *findSection(const QString &name);
    const Section *findSection(const QString &name) const;

    QString m_path;
    QList<Line> m_preamble; // lines before the first section
    QList<Section> m_sections;
};

// The program-wide settings store; opened once at start-up.
IniSettings &appSettings();

} // namespace fl
