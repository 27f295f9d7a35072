#pragma once

#include <QString>
#include <memory>

namespace fl {

class TAppForm;

// Everything settled before the main window is built: identity from the
// version block, DataFolder, the settings store and the language.
void initialiseProgram(const QString &executable);

// The main window with every subsystem's window wired to its menu entries.
std::unique_ptr<TAppForm> createMainWindow();

} // namespace fl
