#pragma once

#include "services/updatechecker.h"

#include <QString>
#include <memory>

namespace fl {

class MainWindow;
class PipelineController;
class PreviewOpener;
class UpdateNotifier;

// Everything settled before any work starts: identity from the version
// block, the data folder, the settings store and the language. Qt Core only,
// so the batch mode runs without a display.
void initialiseCore(const QString &executable);

// initialiseCore, then what the windows need (the program's icon, the boxes'
// translated buttons).
void initialiseProgram(const QString &executable);

// What the user must hear of at start-up: a settings file that could not be
// read (set aside), and results that a crash left unfinished and that were
// now put in place or cleared away. Call once, before a run can begin.
QStringList startUpNotices();

// The program is ending: the jobs still running away from the GUI thread
// (the clean-up after earlier runs, a folder scan, a check) get up to
// `milliseconds` to finish, so that none of them is still at work while the
// program's static data is destroyed around it. True when none is left.
bool finishBackgroundWork(int milliseconds);

// Where the assembled program finds what lies outside it. The defaults are
// the running program's own; tests give their own folders and service.
struct ProgramSetup
{
    QString toolsDir;    // empty: "realesrgan" beside the executable
    QString tempFolder;  // empty: the system's temporary folder
    QString serviceBase; // empty: the maker's web service
    CheckConfig updateCheck = CheckConfig::fromProgram();
};

// The main window with every subsystem joined to it: the job runner behind
// Start, the language, feedback and About windows behind the Help menu, and
// the update check one second after start-up.
class Program
{
public:
    explicit Program(const ProgramSetup &setup = {});
    ~Program();

    MainWindow *window() const { return m_window.get(); }
    PipelineController *pipeline() const { return m_pipeline; }
    PreviewOpener *previewOpener() const { return m_previewOpener; }

private:
    std::unique_ptr<MainWindow> m_window;
    PipelineController *m_pipeline = nullptr;
    PreviewOpener *m_previewOpener = nullptr;
};

} // namespace fl
