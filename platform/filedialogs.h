#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace fl {

struct FileDialogRequest
{
    enum Kind
    {
        OpenFiles,
        PickFolders,
        SaveFile
    } kind = OpenFiles;
    QString title;
    QString okLabel;
    QString startFolder;
    QStringList filters;   // "Video Files (*.mp4 *.avi)", first one selected
    QString defaultSuffix; // OpenFiles and SaveFile
    QString fileName;      // SaveFile: the name offered, in startFolder
    bool multiple = true;
};

// File and folder pickers behind one seam. A cancelled dialog gives an empty
// list.
class FileDialogs
{
public:
    using Hook = std::function<QStringList(const FileDialogRequest &)>;

    static QStringList openFiles(QWidget *parent, const FileDialogRequest &request);
    static QStringList pickFolders(QWidget *parent, const FileDialogRequest &request);
    // The file to write, or empty when cancelled. The dialog asks before an
    // existing file is replaced.
    static QString saveFile(QWidget *parent, const FileDialogRequest &request);

    // Tests: the hook answers instead of a real dialog.
    static void setHook(Hook hook);
};

} // namespace fl
