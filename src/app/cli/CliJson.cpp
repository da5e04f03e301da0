/*
 * Builds the JSON objects for results and errors and turns an object into a line of output.
 * outcomeObject puts a session's result together from the helpers for verdict, identity and
 * controller name; errorObject uses the same outcome, status and message keys, so a script can
 * read both alike. Facts a result lacks are left out, whereas an unknown port is written as null.
 */
#include "app/cli/CliJson.h"

#include "common/HexText.h"

#include <QJsonDocument>

namespace qxt::cli {

// Compact JSON has no line breaks of its own and escapes those inside strings, so the one added
// here marks the end of the object.
QString jsonLine(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
           QLatin1Char('\n');
}

// The numbers go in as hexadecimal text and not as JSON numbers. The version is the one
// displayedVersion() gives for the identity.
void insertIdentity(QJsonObject& object, const DeviceIdentity& identity)
{
    object.insert(QStringLiteral("vendor"), hex4(static_cast<std::uint32_t>(identity.VendorID)));
    object.insert(QStringLiteral("product"), hex4(static_cast<std::uint32_t>(identity.ProductID)));
    object.insert(QStringLiteral("version"),
                  hex4(static_cast<std::uint32_t>(displayedVersion(identity))));
    object.insert(QStringLiteral("hardware_revision"),
                  hex2(static_cast<std::uint32_t>(identity.HardwareRevision)));
}

ControllerName ControllerName::of(const HidDeviceInfo& info)
{
    return {QString::fromStdString(info.path), QString::fromStdString(info.port)};
}

// With port "1-2" and path "/dev/hidraw0" this gives "1-2 /dev/hidraw0"; without a port, the path
// alone.
QString ControllerName::label() const
{
    return port.isEmpty() ? path : port + QLatin1Char(' ') + path;
}

void ControllerName::insertInto(QJsonObject& object) const
{
    object.insert(QStringLiteral("device"), path);
    object.insert(QStringLiteral("port"), portValue(port, path));
}

QJsonValue serialValue(const QString& serial)
{
    return serial.isEmpty() ? QJsonValue() : QJsonValue(serial);
}

// A port equal to the path tells nothing new and counts as unknown. A default QJsonValue is null,
// so the key stays in the object.
QJsonValue portValue(const QString& port, const QString& path)
{
    return port.isEmpty() || port == path ? QJsonValue() : QJsonValue(port);
}

void insertVerdict(QJsonObject& object, const SessionResult& result)
{
    if (result.verified)
        object.insert(QStringLiteral("verified"), true);
    // Starts from the place a repair began at; when the contents differ, the first difference
    // takes over, even if it is empty. The key is then left out. An offset of 0x1234 is written as
    // "0x1234".
    std::optional<std::uint32_t> difference = result.repairedFrom;
    if (result.outcome == SessionOutcome::ContentDiffers)
        difference = result.firstDifference;
    if (difference)
        object.insert(QStringLiteral("first_difference"), QStringLiteral("0x") + hex4(*difference));
}

QJsonObject outcomeObject(const ControllerName& device, const ShownResult& result)
{
    QJsonObject object{{QStringLiteral("outcome"), result.outcomeName()},
                       {QStringLiteral("status"), code(result.status)},
                       {QStringLiteral("message"), result.message}};
    if (!result.dumpPath.isEmpty())
        object.insert(QStringLiteral("dump"), result.dumpPath);
    if (!result.reason.isEmpty())
        object.insert(QStringLiteral("reason"), result.reason);
    if (!result.refusalKey.isEmpty())
        object.insert(QStringLiteral("refusal"), result.refusalKey);
    insertVerdict(object, result);
    if (result.identity)
        insertIdentity(object, *result.identity);
    device.insertInto(object);
    return object;
}

// Takes the object by value, so a caller can hand in keys of its own to be kept. The three keys
// set here replace any of the same name.
QJsonObject errorObject(ExitStatus status, const QString& message, QJsonObject object)
{
    object.insert(QStringLiteral("outcome"), statusName(status));
    object.insert(QStringLiteral("status"), code(status));
    object.insert(QStringLiteral("message"), message);
    return object;
}

} // namespace qxt::cli
