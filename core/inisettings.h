#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

namespace fl {

// The settings file held whole in memory. Everything the file held is kept
// and written back (unknown sections, keys and other lines, in their order);
// values are stored verbatim. Every change saves the whole file at once, and
// nothing else ever writes it, so the file on disk always equals the store.
// Sections and keys are found through an index, so opening a file and each
// read or write take the same time however many keys the file has collected.
class IniSettings
{
public:
    IniSettings() = default;

    // Opens the file: a missing file gives an empty store. A file that cannot
    // be read or is not valid UTF-8 is set aside as "<path>.bad" (replacing an
    // older one) and the store starts empty; unreadableFileSetAside() then
    // tells the caller, so the user can be told why the options are back to
    // their defaults.
    void open(const QString &path);

    // True when the last open() found the file unreadable. The file was moved
    // to badCopyPath() unless that failed too, when it is gone as before.
    bool unreadableFileSetAside() const { return m_unreadable; }
    QString badCopyPath() const { return m_badCopy; }

    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = {}) const;

    // Stores the value and saves the whole file. False when saving failed;
    // the store keeps the value in memory either way.
    bool writeString(const QString &section, const QString &key, const QString &value);
    // Who tells the user, once, that changes cannot be kept (a read-only
    // file or folder): called with the file and the system's reason at the
    // first save that fails.
    void onFirstSaveFailure(std::function<void(const QString &reason)> tell);

    // UTF-8 with byte-order mark, CR LF line breaks.
    QByteArray serialise() const;
    bool save(QString *error = nullptr) const;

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
        QHash<QString, qsizetype> keyIndex; // folded key -> its first line
    };

    void clear();
    qsizetype sectionIndex(const QString &name) const;
    qsizetype addSection(const QString &name);
    static qsizetype lineIndex(const Section &section, const QString &key);

    QString m_path;
    QList<Line> m_preamble; // lines before the first section
    QList<Section> m_sections;
    QHash<QString, qsizetype> m_sectionIndex; // folded name -> section
    bool m_unreadable = false;
    QString m_badCopy;
    std::function<void(const QString &)> m_saveFailed;
    bool m_toldSaveFailure = false;
};

// The program-wide settings store; opened once at start-up.
IniSettings &appSettings();

} // namespace fl
