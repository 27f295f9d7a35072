#pragma once

#include <QString>

class QWidget;

namespace fl {

// A small window with a file's name, folder, type, size and dates, for
// desktops whose file manager offers no Properties window.
void showPropertiesDialog(QWidget *parent, const QString &path);

} // namespace fl
