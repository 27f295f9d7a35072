/*
 * Shows a modal dialog with a file's name and folder and, when the file exists, its MIME type
 * description, byte size and last change time, each in its own row.
 */
#include "app/propertiesdialog.h"

#include "localisation/catalogue.h"
#include "platform/filenames.h"
#include "platform/modalwindows.h"
#include "videolist/videolistmodel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>

namespace fl {

void showPropertiesDialog(QWidget *parent, const QString &path)
{
    const QFileInfo info(path);
    QDialog dlg(parent);
    dlg.setWindowTitle(translateText(QStringLiteral("Properties")));
    auto *form = new QFormLayout(&dlg);
    // Adds one row with a colon after the label, and makes the value selectable with the mouse so
    // it can be copied.
    auto row = [&](const QString &label, const QString &value) {
        auto *v = new QLabel(value, &dlg);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(label + QLatin1Char(':'), v);
    };
    // A default-constructed QLocale follows the program's default locale for the size and date
    // formats.
    const QLocale locale;
    row(QStringLiteral("Name"), escapedText(info.fileName()));
    row(QStringLiteral("Folder"), shownPath(info.absolutePath()));
    // For a missing path only the name and folder are read, and Size shows -1.
    if (info.exists()) {
        row(QStringLiteral("Type"), QMimeDatabase().mimeTypeForFile(info).comment());
        row(QStringLiteral("Size"),
            formatWithSeparators(info.size(), locale) + QStringLiteral(" bytes"));
        row(QStringLiteral("Modified"), locale.toString(info.lastModified(), QLocale::LongFormat));
    } else {
        row(QStringLiteral("Size"), QStringLiteral("-1"));
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    form->addRow(buttons);
    ModalWindows::exec(dlg);
}

} // namespace fl
