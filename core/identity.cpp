/*
 * Keeps one program-wide AppIdentity in a function-local static that starts as the built-in
 * identity, so identity() answers even before setIdentity is called; readIdentity builds one from
 * the executable's version block.
 */
#include "core/identity.h"

#include "core/versioninfo.h"

namespace fl {
namespace {

AppIdentity &current()
{
    static AppIdentity id = builtInIdentity();
    return id;
}

} // namespace

const AppIdentity &identity()
{
    return current();
}

void setIdentity(const AppIdentity &id)
{
    current() = id;
}

AppIdentity builtInIdentity()
{
    AppIdentity id;
    id.company = QStringLiteral("ZELMORA");
    id.product = QStringLiteral("Frameloom");
    id.title = id.company + QStringLiteral(" - ") + id.product;
    id.version = QStringLiteral("1.0");
    return id;
}

AppIdentity readIdentity(const QString &executable)
{
    AppIdentity id;
    // Any VersionInfoError gives the whole built-in identity, never a mix of read and built-in
    // fields.
    try {
        const TEXEVersionData data = GetEXEVersionData(executable);
        id.company = data.CompanyName;
        id.product = data.ProductName;
    } catch (const VersionInfoError &) {
        // A damaged build: start with the identity it was meant to carry.
        return builtInIdentity();
    }
    // This call does not throw; an unreadable fixed version gives "65535.65535".
    const FixedFileVersion v = readFixedFileVersion(executable);
    id.version = QStringLiteral("%1.%2").arg(v.major).arg(v.minor);
    id.title = id.company + QStringLiteral(" - ") + id.product;
    return id;
}

} // namespace fl
