// How the settings store's start-up cost grows with the number of keys.
//
//   bench_settings [keys] [rounds]
//
// Writes settings.ini files of `keys`, 2 x `keys` and 4 x `keys` keys (spread
// over a few sections, as a file that has collected many entries would be),
// then times what start-up does with one: open (read and parse), one
// readString per key, and ten writeString calls (each saves the whole file).
// Prints the median of `rounds` runs per size and, per step, the ratio to the
// size before: about 2 per doubling when opening and reading all keys is
// linear (constant per read), about 4 when quadratic. Each write saves the
// whole file (synced to disk), so it grows with the file at best.
#include "core/inisettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString keyName(int i)
{
    return QStringLiteral("Key%1").arg(i);
}

QString sectionName(int i)
{
    return QStringLiteral("Section%1").arg(i % 4);
}

bool writeSettings(const QString &path, int keys)
{
    QByteArray content("\xEF\xBB\xBF");
    for (int s = 0; s < 4; ++s) {
        content += "[" + sectionName(s).toUtf8() + "]\r\n";
        for (int i = s; i < keys; i += 4)
            content += keyName(i).toUtf8() + "=value " + QByteArray::number(i) + "\r\n";
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

struct Times
{
    double openMs = 0, readMs = 0, writeMs = 0;
    double total() const { return openMs + readMs + writeMs; }
};

Times measure(const QString &path, int keys)
{
    Times t;
    QElapsedTimer clock;
    fl::IniSettings s;
    clock.start();
    s.open(path);
    t.openMs = double(clock.nsecsElapsed()) / 1e6;

    clock.restart();
    qsizetype found = 0;
    for (int i = 0; i < keys; ++i)
        found += s.readString(sectionName(i), keyName(i)).size();
    t.readMs = double(clock.nsecsElapsed()) / 1e6;
    if (found == 0)
        std::fprintf(stderr, "no key was found\n");

    clock.restart();
    for (int i = 0; i < 10; ++i)
        s.writeString(sectionName(i), keyName(keys - 1 - i), QStringLiteral("changed"));
    t.writeMs = double(clock.nsecsElapsed()) / 1e6;
    return t;
}

Times median(std::vector<Times> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const Times &a, const Times &b) { return a.total() < b.total(); });
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    const int base = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));

    Times previous;
    for (int keys = base; keys <= 4 * base; keys *= 2) {
        std::vector<Times> runs;
        for (int r = 0; r < rounds; ++r) {
            if (!writeSettings(path, keys)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            runs.push_back(measure(path, keys));
        }
        const Times m = median(runs);
        std::printf("%6d keys: open %9.1f ms, %6d reads %9.1f ms, 10 writes %8.1f ms", keys,
                    m.openMs, keys, m.readMs, m.writeMs);
        if (previous.total() > 0)
            std::printf("   twice the keys: open x%.2f, reads x%.2f, writes x%.2f",
                        m.openMs / previous.openMs, m.readMs / previous.readMs,
                        m.writeMs / previous.writeMs);
        std::printf("\n");
        previous = m;
    }
    return 0;
}
