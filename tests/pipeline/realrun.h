#pragma once

#include "fakepipeline.h"
#include "realtools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <memory>

namespace fl::test {

// A tools folder with the real ffmpeg, ffprobe and models whose
// frameloom-upscale is `script` (POSIX sh; REAL and FFMPEG name the real ones).
inline QString toolsWithUpscaler(const QString &folder, QString script)
{
    QDir().mkpath(folder);
    for (const char *tool : {"ffmpeg", "ffprobe", "models"})
        QFile::link(QFileInfo(binTools() + "/" + tool).canonicalFilePath(), folder + "/" + tool);
    script.replace("REAL", "'" + binTools() + "/frameloom-upscale'");
    script.replace("FFMPEG", "'" + binTools() + "/ffmpeg'");
    writeFile(folder + "/frameloom-upscale", "#!/bin/sh\n" + script.toUtf8());
    QFile::setPermissions(folder + "/frameloom-upscale",
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return folder;
}

// The job runner over a list in a sandbox, with the real tools, on the
// processor.
struct RealRun
{
    Sandbox box{false, false};
    VideoListModel list;
    RunModel model{&list};
    RunOptions options;
    FakeUi ui;
    std::unique_ptr<JobRunner> runner;

    RealRun()
    {
        options.upscaleOn = UpscaleOn::Processor;
        useTools(binTools());
    }
    void useTools(const QString &tools)
    {
        runner = std::make_unique<JobRunner>(
            &list, &model, [this] { return options; }, &ui, tools, box.data, box.temp);
    }
    bool runAll(int ms = 900000)
    {
        QSignalSpy ended(&model, &RunModel::runEnded);
        return runner->start() && (ended.size() > 0 || ended.wait(ms));
    }
    QString status() const { return statusOf(model, 0); }
    // Each video's status, with the reason where it did not complete, so a
    // failing comparison says why.
    QStringList statuses() const
    {
        QStringList s;
        for (int i = 0; i < list.count(); ++i) {
            const QString status = statusOf(model, i);
            s << (status == "Completed" ? status : status + ": " + reasonOf(model, i));
        }
        return s;
    }
    QString clip(const QString &name) const { return box.videos + "/" + name; }
    // The copy beside a source of that name, of the same type.
    QString copyOf(const QString &name) const
    {
        const QFileInfo i(clip(name));
        return box.videos + "/" + i.completeBaseName() + " (2)." + i.suffix();
    }
    // Every file in the videos folder but the source: the result(s).
    QStringList resultsBeside(const QString &source) const
    {
        QStringList files = QDir(box.videos).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QFileInfo(source).fileName());
        return files;
    }
};

} // namespace fl::test
