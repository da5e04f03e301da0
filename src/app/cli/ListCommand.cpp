/*
 * Identifies every connected controller and prints one entry for each, as a JSON object or as
 * text. Identification fills the run's results first; the report and the exit status are both
 * drawn from them, so one controller that fails shows its message in its own entry and still
 * decides the status of the whole command.
 */
#include "app/cli/ListCommand.h"

#include "app/cli/CliJson.h"
#include "app/cli/CliTexts.h"
#include "app/cli/CommandRun.h"
#include "common/HexText.h"

#include <QJsonObject>

namespace qxt::cli {

namespace {

void reportList(CommandRun& run)
{
    const CommandLine& line = run.line();
    Console& console = run.console();
    const std::vector<HidDeviceInfo>& targets = run.targets();
    const std::vector<std::optional<ShownResult>>& results = run.results();
    for (std::size_t index = 0; index < targets.size(); ++index) {
        const HidDeviceInfo& info = targets[index];
        // Paired with the target by index and dereferenced untested, which requires
        // identifyTargets to have run.
        const ShownResult& result = *results[index];
        const ControllerName name = ControllerName::of(info);
        const QString usbProduct = hex4(info.productId);
        if (line.json) {
            // Both keys come from one status: a controller that cannot be opened gives
            // "cannot-open" and 6.
            QJsonObject object{{QStringLiteral("usb_product_id"), usbProduct},
                               {QStringLiteral("outcome"), statusName(result.status)},
                               {QStringLiteral("status"), code(result.status)}};
            if (result.status == ExitStatus::Succeeded && result.identity)
                insertIdentity(object, *result.identity);
            else
                object.insert(QStringLiteral("message"), result.message);
            name.insertInto(object);
            console.out(jsonLine(object));
            continue;
        }
        QString text = QStringLiteral("%1  USB product %2  ").arg(name.label(), usbProduct);
        if (result.status == ExitStatus::Succeeded && result.identity)
            text += CommandRun::identityText(*result.identity);
        else
            text += result.message;
        // Only the text form gets this hint, since the JSON branch has already moved on to the
        // next controller.
        if (result.status == ExitStatus::CannotOpen)
            text += QStringLiteral("\n    ") + texts::PermissionFix;
        console.out(text + QLatin1Char('\n'));
    }
}

} // namespace

QStringList ListCommand::summary() const
{
    return {QStringLiteral("every connected controller: USB port, device path, USB product ID,"),
            QStringLiteral("identity (vendor, product, version, hardware revision)")};
}

int ListCommand::run(CommandRun& run) const
{
    // A refused choice ends the command here with its own status, before anything is identified or
    // listed.
    if (const std::optional<int> refused = run.chooseTargets(CommandRun::Targets::Every))
        return *refused;
    run.identifyTargets();
    const ExitStatus status = run.worstStatus();
    reportList(run);
    return code(status);
}

} // namespace qxt::cli
