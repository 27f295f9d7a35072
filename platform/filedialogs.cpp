/*
 * Shows Qt's dialogs for opening files, picking folders and naming a file to save, and turns the
 * user's choice into paths. Each call first asks the test hook; while it is set, its answer stands
 * for the user's choice and no dialog opens. The paths from opening and picking go through
 * chosenPaths, which prefers the dialog's URLs and passes each path through pathFromDisplayedName;
 * a save path is returned as given.
 */
#include "platform/filedialogs.h"

#include "platform/filenames.h"
#include "platform/testhook.h"

#include <QFileDialog>
#include <QListView>
#include <QTreeView>
#include <QUrl>

namespace fl {
namespace {

using DialogHook = TestHook<FileDialogs, QStringList(const FileDialogRequest &)>;

// The paths chosen, each naming its file byte for byte: the desktop's own
// dialog gives URLs that keep every byte; Qt's own shows a name that is not
// UTF-8 with U+FFFD in it, which is looked up again in its folder.
QStringList chosenPaths(const QStringList &given)
{
    QStringList paths;
    for (const QString &p : given)
        paths << pathFromDisplayedName(p);
    return paths;
}

// A selected URL that yields no local path is dropped. When none yields one, the dialog's
// selectedFiles are used instead; for example, two URLs that both give empty paths lead to the
// displayed file names.
QStringList chosenPaths(const QFileDialog &dlg)
{
    QStringList paths;
    for (const QUrl &url : dlg.selectedUrls()) {
        const QString path = pathFromUrl(url);
        if (!path.isEmpty())
            paths << path;
    }
    return chosenPaths(paths.isEmpty() ? dlg.selectedFiles() : paths);
}

} // namespace

QStringList FileDialogs::openFiles(QWidget *parent, const FileDialogRequest &r)
{
    // The hook's answer is repaired like a real dialog's answer, so tests reach the same lookup of
    // displayed names.
    if (DialogHook::isSet())
        return chosenPaths(DialogHook::get()(r));
    QFileDialog dlg(parent, r.title);
    // With `multiple` false only one existing file can be chosen.
    dlg.setFileMode(r.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dlg.setNameFilters(r.filters);
    if (!r.filters.isEmpty())
        dlg.selectNameFilter(r.filters.first());
    dlg.setDefaultSuffix(r.defaultSuffix);
    dlg.setOption(QFileDialog::ReadOnly, false);
    if (!r.startFolder.isEmpty())
        dlg.setDirectory(r.startFolder);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    return chosenPaths(dlg);
}

QStringList FileDialogs::pickFolders(QWidget *parent, const FileDialogRequest &r)
{
    if (DialogHook::isSet())
        return chosenPaths(DialogHook::get()(r));
    QFileDialog dlg(parent, r.title);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    if (!r.okLabel.isEmpty())
        dlg.setLabelText(QFileDialog::Accept, r.okLabel);
    if (!r.startFolder.isEmpty())
        dlg.setDirectory(r.startFolder);
    if (r.multiple) {
        // The portable dialog picks one folder; its own views allow several.
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        // Qt's own dialog holds a list view named "listView" and one or more tree views; all of
        // them get extended selection, so Ctrl and Shift can add folders to the choice.
        for (auto *view : dlg.findChildren<QListView *>(QStringLiteral("listView")))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (auto *view : dlg.findChildren<QTreeView *>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (dlg.exec() != QDialog::Accepted)
        return {};
    return chosenPaths(dlg);
}

QString FileDialogs::saveFile(QWidget *parent, const FileDialogRequest &r)
{
    // A save request takes the hook's first answer, or an empty path when the list is empty, with
    // no repair of displayed names.
    if (DialogHook::isSet())
        return DialogHook::get()(r).value(0);
    QFileDialog dlg(parent, r.title);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilters(r.filters);
    if (!r.filters.isEmpty())
        dlg.selectNameFilter(r.filters.first());
    dlg.setDefaultSuffix(r.defaultSuffix);
    if (!r.okLabel.isEmpty())
        dlg.setLabelText(QFileDialog::Accept, r.okLabel);
    if (!r.startFolder.isEmpty())
        dlg.setDirectory(r.startFolder);
    if (!r.fileName.isEmpty())
        dlg.selectFile(r.fileName);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    // An accepted dialog with nothing selected still gives an empty path, through value(0).
    return dlg.selectedFiles().value(0);
}

void FileDialogs::setHook(Hook h)
{
    DialogHook::set(std::move(h));
}

} // namespace fl
