#pragma once

#include <QString>

namespace fl {

// The Windows language identifier (LANGID) of a BCP 47 locale name such as
// "de-AT", "zh-Hans-CN" or "pt_BR". An unknown region falls back to the
// language's default sub-language; an unknown language gives 0.
quint16 langIdForLocale(const QString &bcp47);

// The LANGID of the user's user-interface language: the first entry of the
// system locale's UI languages. 0 when it has none we know.
quint16 userDefaultUILanguage();

} // namespace fl
