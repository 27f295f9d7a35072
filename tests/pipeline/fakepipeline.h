#pragma once
// Shared by the pipeline tests: a recording window stand-in, options, and a
// tools folder of small scripts that behave like ffmpeg and the upscaler.
#include "pipeline/runoptions.h"
#include "pipeline/runui.h"
#include "videolist/videolistmodel.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace fl::test {

struct FakeOptions : RunOptions
{
    ResultAction resultAction = ResultAction::CreateCopies;
    QString destination; // empty: beside the original
    bool recycle = true;
    UpscaleOn where = UpscaleOn::Automatic;
    ResultAction action() const override { return resultAction; }
    bool destinationIsSameFolder() const override { return destination.isNull(); }
    QString destinationFolder() const override { return destination; }
    bool sendToRecycleBin() const override { return recycle; }
    UpscaleOn upscaleOn() const override { return where; }
};

struct FakeUi : RunUi
{
    QStringList statusTexts;
    QStringList warnings;
    QStringList errors;   // "title|text" of failures reported with a title
    QStringList failures; // failures reported without one (caption "WARNING")
    int beeps = 0;
    bool running = false;
    bool marquee = false;
    int videosPage = 0;
    int destinationFocus = 0;
    int finished = 0;
    QStringList statusesAtFinish;
    const VideoListModel *list = nullptr;

    void setStatusText(const QString &t) override { statusTexts << t; }
    void setButtonRunning(bool r) override { running = r; }
    void setMarquee(bool on) override { marquee = on; }
    void showVideosPage() override { ++videosPage; }
    void focusDestination() override { ++destinationFocus; }
    void warning(const QString &t) override { warnings << t; }
    void reportFailure(const QString &title, const QString &t) override
    {
        if (title.isEmpty())
            failures << t;
        else
            errors << title + "|" + t;
    }
    void beep() override { ++beeps; }
    void runFinished() override
    {
        ++finished;
        statusesAtFinish.clear();
        for (int i = 0; list && i < list->count(); ++i)
            statusesAtFinish << list->status(i);
    }
    QString lastStatus() const { return statusTexts.value(statusTexts.size() - 1); }
};

// The tools' behaviour is chosen by the video's file name:
//   decoder:  "noframes" writes no frame; "24fps"/"norate" change the
//             reported rate; "slowup" makes the upscaler hang; "skipframe"
//             makes it skip frame 2.
//   encoder:  "emptyenc" writes an empty file, "nooutput" writes nothing,
//             "crashenc" writes part of a file and crashes, "failenc" writes
//             part of a file and exits with 1.
// A file "slow_once" in the tools folder makes the next upscale hang.
// A file "has_openh264" makes ffmpeg list libopenh264. Every call is logged
// to calls.log, one line per call, arguments separated by tabs.
inline const char *fakeFfmpeg()
{
    return R"SH(#!/bin/sh
dir=$(dirname "$0")
{ printf 'ffmpeg'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$dir/calls.log"
for last; do :; done
if [ "$2" = "-encoders" ]; then
  echo "Encoders:"; echo " V..... = Video"; echo " ------"
  [ -e "$dir/has_openh264" ] && echo " V....D libopenh264          OpenH264 H.264 / AVC / MPEG-4 AVC"
  echo " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC"
  exit 0
fi
if [ "$1" = "-i" ]; then
  input=$2
  if [ ! -f "$input" ]; then echo "$input: No such file or directory"; exit 1; fi
  name=$(basename "$input")
  fps=29.97
  case "$name" in *24fps*) fps=23.98;; *norate*) fps="";; esac
  echo "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '$input':"
  if [ -n "$fps" ]; then
    echo "  Stream #0:0(und): Video: h264 (High), yuv420p, 64x48, $fps fps, $fps tbr, 30k tbn (default)"
  else
    echo "  Stream #0:0(und): Video: h264 (High), yuv420p, 64x48"
  fi
  echo "Stream mapping:"
  echo "  Stream #0:0 -> #0:0 (h264 (native) -> mjpeg (native))"
  case "$name" in *noframes*) exit 0;; esac
  i=1
  while [ $i -le 3 ]; do
    f=$(printf "$last" $i)
    printf 'frame %d of %s' $i "$name" > "$f" || exit 1
    i=$((i+1))
  done
  case "$name" in *slowup*) : > "$(dirname "$f")/slow.flag";; esac
  case "$name" in *skipframe*) : > "$(dirname "$f")/skip.flag";; esac
  exit 0
fi
if [ "$1" = "-y" ]; then
  orig=""; frames=""; seen=0; prev=""
  for a; do
    if [ "$prev" = "-i" ]; then
      seen=$((seen+1))
      [ $seen -eq 1 ] && frames=$a
      [ $seen -eq 2 ] && orig=$a
    fi
    prev=$a
  done
  name=$(basename "$orig")
  case "$name" in
    *emptyenc*) : > "$last"; exit 0;;
    *nooutput*) exit 0;;
    *crashenc*) printf 'partial' > "$last"; kill -SEGV $$;;
    *failenc*) printf 'partial' > "$last"; exit 1;;
  esac
  n=$(ls "$(dirname "$(printf "$frames" 1)")" | grep -c '^frame')
  printf 'ENCODED %s from %s frames' "$name" "$n" > "$last"
  exit 0
fi
echo "unexpected call"; exit 2
)SH";
}

inline const char *fakeUpscaler()
{
    return R"SH(#!/bin/sh
dir=$(dirname "$0")
{ printf 'upscaler'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$dir/calls.log"
in=$2; out=$4
if [ -e "$in/slow.flag" ] || [ -e "$dir/slow_once" ]; then
  rm -f "$dir/slow_once"
  echo $$ > "$dir/upscaler.pid"
  exec sleep 60
fi
for f in "$in"/frame*.jpg; do
  [ -e "$f" ] || continue
  case "$f" in *frame00000002.jpg) [ -e "$in/skip.flag" ] && continue;; esac
  cp "$f" "$out/$(basename "$f")" || exit 1
done
exit 0
)SH";
}

inline bool writeScript(const QString &path, const char *text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text);
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
}

// A temporary tree: tools/, data/, tmp/ and a videos folder whose name has
// blanks, '%', '$', quotes and non-ASCII letters.
struct Sandbox
{
    QTemporaryDir root;
    QString tools, data, temp, videos;

    explicit Sandbox(bool withFfmpeg = true, bool withUpscaler = true)
    {
        const QString r = root.path();
        tools = r + QStringLiteral("/my tools/realesrgan");
        data = r + QStringLiteral("/data folder/");
        temp = r + QStringLiteral("/tmp 50%");
        videos = r + QStringLiteral("/Vidéos 100% $HOME 'x'");
        for (const QString &d : {tools, data, temp, videos})
            QDir().mkpath(d);
        if (withFfmpeg)
            writeScript(tools + QStringLiteral("/ffmpeg"), fakeFfmpeg());
        if (withUpscaler)
            writeScript(tools + QStringLiteral("/realesrgan-ncnn-vulkan"), fakeUpscaler());
    }

    QString video(const QString &name, const QByteArray &content = "source video") const
    {
        const QString p = videos + QLatin1Char('/') + name;
        QFile f(p);
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
        return p;
    }

    // The logged calls, each as its argument list (program name first).
    QList<QStringList> calls() const
    {
        QFile f(tools + QStringLiteral("/calls.log"));
        QList<QStringList> out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (!line.isEmpty())
                out << QString::fromUtf8(line).split(QLatin1Char('\t'));
        }
        return out;
    }
    int countCalls(const QString &what) const
    {
        int n = 0;
        for (const QStringList &c : calls())
            n += c.contains(what) ? 1 : 0;
        return n;
    }
};

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace fl::test
