/*
 * Turns text into upper-case hex by XORing each UTF-8 byte with the high byte of a 16-bit running
 * state, and back; the state advances from the scrambled byte in both directions, so
 * unscrambleText replays the same key stream.
 */
#include "services/scramble.h"

#include <QByteArray>

namespace fl {
namespace {

constexpr quint16 Seed = 0x5A17;
constexpr quint16 Multiplier = 52845;
constexpr quint16 Addend = 22719;

// Both directions feed the scrambled byte into the state, so the same walk
// reproduces the key stream when reading back.
quint16 nextState(quint16 state, quint8 scrambled)
{
    // Computed in 32 bits, which the sum times Multiplier plus Addend never exceeds, then cut to
    // its low 16 bits.
    return static_cast<quint16>((static_cast<quint32>(state) + scrambled) * Multiplier + Addend);
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QString scrambleText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    quint16 state = Seed;
    for (const char ch : bytes) {
        const quint8 scrambled = static_cast<quint8>(ch) ^ static_cast<quint8>(state >> 8);
        out += static_cast<char>(scrambled);
        state = nextState(state, scrambled);
    }
    return QString::fromLatin1(out.toHex().toUpper());
}

QString unscrambleText(const QString &hex)
{
    const QString upper = hex.toUpper();
    QByteArray out;
    quint16 state = Seed;
    // The test i + 1 < size drops an odd trailing digit: "4F7" reads only "4F".
    for (qsizetype i = 0; i + 1 < upper.size(); i += 2) {
        const int hi = hexValue(upper.at(i));
        const int lo = hexValue(upper.at(i + 1));
        if (hi < 0 || lo < 0)
            return {};
        // "4F" gives 4 * 16 + 15 = 79.
        const quint8 scrambled = static_cast<quint8>(hi * 16 + lo);
        out += static_cast<char>(scrambled ^ static_cast<quint8>(state >> 8));
        state = nextState(state, scrambled);
    }
    return QString::fromUtf8(out);
}

} // namespace fl
