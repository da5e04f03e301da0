#include "app/cli/CliJson.h"

#include "common/HexText.h"

#include <QJsonDocument>

namespace qxt::cli {

QString jsonLine(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
           QLatin1Char('\n');
}

void insertIdentity(QJsonObject& object, const DeviceIdentity& identity)
{
    object.insert(QStringLiteral("vendor"), hex4(static_cast<std::uint32_t>(identity.VendorID)));
    object.insert(QStringLiteral("product"), hex4(static_cast<std::uint32_t>(identity.ProductID)));
    object.insert(QStringLiteral("version"),
                  hex4(static_cast<std::uint32_t>(displayedVersion(identity))));
    object.insert(QStringLiteral("hardware_revision"),
                  hex2(static_cast<std::uint32_t>(identity.HardwareRevision)));
}

QJsonObject outcomeObject(const QString& device, const SessionResult& result)
{
    QJsonObject object{{QStringLiteral("device"), device},
                       {QStringLiteral("outcome"), statusName(result.status)},
                       {QStringLiteral("status"), code(result.status)},
                       {QStringLiteral("message"), result.message}};
    if (!result.dumpPath.isEmpty())
        object.insert(QStringLiteral("file"), result.dumpPath);
    if (!result.reason.isEmpty())
        object.insert(QStringLiteral("reason"), result.reason);
    if (!result.refusal.isEmpty())
        object.insert(QStringLiteral("refusal"), result.refusal);
    if (result.identity)
        insertIdentity(object, *result.identity);
    return object;
}

QJsonObject errorObject(ExitStatus status, const QString& message, QJsonObject object)
{
    object.insert(QStringLiteral("outcome"), statusName(status));
    object.insert(QStringLiteral("status"), code(status));
    object.insert(QStringLiteral("message"), message);
    return object;
}

} // namespace qxt::cli
