#pragma once

#include <QString>
#include <QStringList>

namespace fl {

// Process-wide language state, filled once by loadLanguage and only read
// afterwards.
struct LanguageState
{
    QString languagesFolder;    // executable folder + "/Languages", no trailing '/'
    QStringList languageFiles;  // names matching *lang.txt, file-system order
    QStringList catalogue;      // lines of the loaded file
    QString loadedLanguagePath; // empty: no language loaded
    QString currentLanguage;    // "German" for German.lang.txt
};

const LanguageState &languageState();

// Chooses and reads the language file: `wanted` (the LanguageFile setting)
// when it is not blank, else the file that LanguageCodes.csv assigns to
// `uiLangId`. `executableFolder` holds the Languages folder.
void loadLanguage(const QString &wanted, const QString &executableFolder, quint16 uiLangId);

// Start-up form: the running executable's folder and the user's UI language.
void loadLanguage(const QString &wanted);

// The text to show for an exact English text.
QString translateText(const QString &english);
inline QString translateText(const char *english)
{
    return translateText(QString::fromUtf8(english));
}

// The value of `key` in lines read by the caller, also when empty; the key
// itself when there is no entry.
QString lookupEntry(const QString &key, const QStringList &lines);

// A language file's lines: UTF-8, byte-order mark skipped, CR LF, LF or CR.
QStringList readLanguageFileLines(const QString &path, bool *ok = nullptr);

// Strips leading and trailing spaces and control characters (up to U+0020).
QString stripSpacesAndControls(const QString &text);

// The part of a language file name before ".lang.txt" (case-sensitive; empty
// when absent).
QString languageNameOf(const QString &fileName);

} // namespace fl
