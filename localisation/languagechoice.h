#pragma once

#include <QString>
#include <QStringList>

namespace fl {

// The built-in entry of the language list; it is always offered, also when
// no language files are shipped.
inline constexpr char kEnglishEntry[] = "English";

// The credit shown for the built-in English entry.
inline constexpr char kMakerCredit[] = "Zelmora";

// The key of a language file's translator credit.
inline constexpr char kTranslatedByKey[] = "INFO:Translated By";

// The flag picture of a language list entry ("de" for "German"); the entry
// is compared exactly, and any name the table does not know gets "xx", the
// plain white flag.
QString flagNameFor(const QString &entry);

// The entries of the language list for the given language file names: the
// built-in "English" plus each name's part before ".lang.txt", sorted
// without regard to case. Equal entries keep the built-in one first.
QStringList languageEntries(const QStringList &languageFiles);

// The lines of the credit box for an entry: the maker for English, else the
// translators named in the entry's language file, split at commas and each
// stripped of surrounding blanks. Empty when the file cannot be read.
QStringList creditLines(const QString &entry, const QString &languagesFolder);

// The entry that was selected when the language window last finished
// opening; OK only changes anything when the selection differs from it.
const QString &languageAtOpen();
void setLanguageAtOpen(const QString &entry);

} // namespace fl
