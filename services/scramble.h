#pragma once

#include <QString>

namespace fl {

// Light obfuscation of the stored download address, so it is not kept as
// readable text. Not encryption: anyone with this code can reverse it.
// scrambleText gives upper-case hex digits, two per UTF-8 byte.
QString scrambleText(const QString &text);

// The reverse. Lower-case digits are accepted; any pair that is not hex gives
// an empty result; an odd trailing digit is ignored.
QString unscrambleText(const QString &hex);

} // namespace fl
