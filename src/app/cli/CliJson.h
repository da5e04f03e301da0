#pragma once

#include "app/cli/ExitStatus.h"
#include "app/cli/ShownResult.h"
#include "device/HidBackend.h"
#include "image/Identity.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// What the command line tells scripts: one JSON object a line, with the
// same keys wherever the same thing is told.
namespace qxt::cli {

QString jsonLine(const QJsonObject& object);

// How every output names a controller: by the USB port it is plugged into,
// which stays the same when it is plugged in again there, and beside it the
// device path the system gave it this time.
struct ControllerName
{
    ControllerName(QString path = {}, QString port = {})
        : path(std::move(path)), port(std::move(port))
    {
    }
    static ControllerName of(const HidDeviceInfo& info);

    // "1-2.3 /dev/hidraw3"; the path alone for a device without a USB port.
    QString label() const;
    // "device" and "port" (null for a device without one).
    void insertInto(QJsonObject& object) const;

    QString path;
    QString port;
};

// A port in JSON: null for a device without one, also where a station keeps
// such a device's place under its device path.
// A USB serial number, or null where the device has none.
QJsonValue serialValue(const QString& serial);
QJsonValue portValue(const QString& port, const QString& path);

// vendor, product, version and hardware_revision, in hex digits as the
// window shows them.
void insertIdentity(QJsonObject& object, const DeviceIdentity& identity);

// "verified" where the controller's content was found equal to the file,
// "first_difference" where it differed before it was written again.
void insertVerdict(QJsonObject& object, const SessionResult& result);

// How the job on one controller ended: device, outcome, status and message;
// where they apply the file written, the reason, the refusal's key, and the
// controller's identity as it stands afterwards (after a flash, the new one).
QJsonObject outcomeObject(const ControllerName& device, const ShownResult& result);

// A refusal or error before any controller is worked on, added to `object`,
// which may name the file or the device it is about.
QJsonObject errorObject(ExitStatus status, const QString& message, QJsonObject object = {});

} // namespace qxt::cli
