#pragma once

#include <QString>

namespace fl {

// The program's identity, set once at start-up from the executable's version
// block and only read afterwards.
struct AppIdentity
{
    QString company;
    QString product;
    QString title;   // company + " - " + product
    QString version; // "major.minor"
};

const AppIdentity &identity();
void setIdentity(const AppIdentity &id);

// The identity this build carries, used when the version block cannot be read.
AppIdentity builtInIdentity();

// The program's own version block as an identity; falls back to the built-in
// one when the block is damaged or missing.
AppIdentity readIdentity(const QString &executable);

} // namespace fl
