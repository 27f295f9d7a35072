/*
 * Reads an executable's version block through VersionBlock and turns it into TEXEVersionData or a
 * major/minor pair. GetEXEVersionData throws VersionInfoError on failure, while
 * readFixedFileVersion quietly keeps its defaults; each call reads the file again.
 */
#include "core/versioninfo.h"

#include "platform/versionresource.h"

namespace fl {

TEXEVersionData GetEXEVersionData(const QString &file)
{
    QString error;
    const std::optional<VersionBlock> block = VersionBlock::read(file, &error);
    if (!block)
        throw VersionInfoError(QStringLiteral("%1: %2").arg(file, error));
    // String fields are looked up under a prefix from the block's translation; an empty prefix
    // means none of them can be found.
    const QString prefix = block->stringPrefix();
    if (prefix.isEmpty())
        throw VersionInfoError(
            QStringLiteral("%1: the version block has no translation").arg(file));
    auto field = [&](const char *name) { return block->string(prefix, QString::fromLatin1(name)); };
    TEXEVersionData d;
    d.CompanyName = field("CompanyName");
    d.FileDescription = field("FileDescription");
    d.FileVersion = field("FileVersion");
    d.InternalName = field("InternalName");
    d.LegalCopyright = field("LegalCopyright");
    d.LegalTrademarks = field("LegalTrademarks");
    // The block key is spelled "OriginalFilename", the field OriginalFileName.
    d.OriginalFileName = field("OriginalFilename");
    d.ProductName = field("ProductName");
    d.ProductVersion = field("ProductVersion");
    d.Comments = field("Comments");
    d.PrivateBuild = field("PrivateBuild");
    d.SpecialBuild = field("SpecialBuild");
    return d;
}

FixedFileVersion readFixedFileVersion(const QString &file)
{
    FixedFileVersion v;
    QString error;
    // A missing block or missing fixed part leaves 65535 for both numbers.
    if (const std::optional<VersionBlock> block = VersionBlock::read(file, &error)) {
        if (const auto fixed = block->fixedVersion()) {
            v.major = fixed->first;
            v.minor = fixed->second;
        }
    }
    return v;
}

} // namespace fl
