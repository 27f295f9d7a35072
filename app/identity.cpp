/*
 * Keeps one program identity in a function-local static that starts as the built-in identity on
 * first use. identity() reads it and setIdentity() replaces it. readIdentity builds an identity
 * from an executable's version data, and returns the built-in one when reading that data raises
 * VersionInfoError.
 */
#include "app/identity.h"

#include "app/versioninfo.h"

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
    id.AppCompany = QStringLiteral("ZELMORA");
    id.AppProduct = QStringLiteral("Frameloom");
    id.AppTitle = id.AppCompany + QStringLiteral(" - ") + id.AppProduct;
    id.AppVersion = QStringLiteral("1.0");
    return id;
}

AppIdentity readIdentity(const QString &executable)
{
    AppIdentity id;
    try {
        const TEXEVersionData data = GetEXEVersionData(executable);
        id.AppCompany = data.CompanyName;
        id.AppProduct = data.ProductName;
    } catch (const VersionInfoError &) {
        // A damaged build: start with the identity it was meant to carry.
        return builtInIdentity();
    }
    const FixedFileVersion v = readFixedFileVersion(executable);
    // Only major and minor are kept: a fixed version with major 2 and minor 5 gives "2.5".
    id.AppVersion = QStringLiteral("%1.%2").arg(v.major).arg(v.minor);
    id.AppTitle = id.AppCompany + QStringLiteral(" - ") + id.AppProduct;
    return id;
}

} // namespace fl
