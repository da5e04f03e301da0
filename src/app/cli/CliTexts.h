#pragma once

#include "common/HexText.h"
#include "common/SystemError.h"
#include "texts/FlashTexts.h"

#include <QString>

// The command line's own texts. What the window says, the command line says
// in the same words (texts/FlashTexts.h); these are only what the window has
// no occasion to say.
namespace qxt::cli::texts {

using namespace qxt::texts;

// Progress phases.
inline const QString PhaseWriting = QStringLiteral("写入");
inline const QString PhaseVerifying = QStringLiteral("校验");
inline const QString PhaseReadingVersion = QStringLiteral("读取版本");
inline const QString PhaseReading = QStringLiteral("读取");

inline const QString FirstInterrupt =
    QStringLiteral("正在刷机，退出可能导致手柄无法使用。再按一次 Ctrl+C 停止刷机。\n"
                   "Flashing: stopping now may leave the controller unusable. Press Ctrl+C "
                   "again to stop.");
inline const QString StoppedByUser = QStringLiteral("已停止 (stopped by Ctrl+C)");
// SIGTERM or SIGHUP, by its name.
inline QString windingDown(const QString& signal)
{
    return QStringLiteral("收到 %1：正在进行的刷机完成后退出，不再开始新的刷机。\n"
                          "%1: the flashes under way finish, then the program exits; no new "
                          "flash starts.")
        .arg(signal);
}
// A controller whose flash had not begun when SIGTERM or SIGHUP came.
inline QString notFlashed(const QString& signal)
{
    return QStringLiteral("未刷机 (%1 came before the flash began; the controller was not "
                          "written)")
        .arg(signal);
}
// A backup or identity read stopped by SIGTERM or SIGHUP.
inline QString stoppedBy(const QString& signal)
{
    return QStringLiteral("已停止 (stopped by %1)").arg(signal);
}
inline const QString BackupWritten = QStringLiteral("备份完成");
// backup -o - while standard output is a terminal: the bytes would only
// scramble it.
inline const QString BackupNotToTerminal =
    QStringLiteral("备份不写到终端 (standard output is a terminal: redirect it, as in "
                   "'qxt-bt-isp-cli backup -o - > mine.bin', or give -o FILE; nothing was read)");
// A backup for standard output that did not get there whole, with the
// system's reason.
inline QString cannotWriteStandardOutput(const QString& reason)
{
    return QStringLiteral("Cannot write the backup to standard output: %1.").arg(reason);
}
// The backup's two reads of the controller, from `address` on, differ.
inline QString backupReadsDiffer(std::uint32_t address)
{
    return QStringLiteral("备份失败：两次读取不一致 (the two reads of the controller differ from "
                          "address %1 on; no file written)")
        .arg(hex4(address));
}
// A read-back whose replies the system dropped while the program was held
// up: the controller answered, and was written whole or not, nobody knows.
inline const QString RepliesLost =
    QStringLiteral("校验未完成：回复丢失，请重新刷机 (replies of the read-back were lost on the "
                   "way; the controller may hold the file, flash it again to be sure)");
// The controller answered the backup's reads with more replies than asked
// for: which of them hold the range cannot be told.
inline const QString BackupSurplusReplies =
    QStringLiteral("备份失败：回复多于请求 (the controller sent more replies than were asked for, "
                   "so they cannot be placed; no file written)");
// The version guard's refusals, with the versions as list and info show them.
inline QString sameVersion(const QString& version)
{
    return QStringLiteral("升级文件版本与当前固件版本相同 (the controller has version %1 "
                          "already; --reinstall writes it again)")
        .arg(version);
}
inline QString olderVersion(const QString& fileVersion, const QString& controllerVersion)
{
    return QStringLiteral("升级文件版本低于当前固件版本 (the file's version %1 is older than the "
                          "controller's %2; --allow-older writes it)")
        .arg(fileVersion, controllerVersion);
}
// A controller with the file's version whose content was read and found
// equal to the file.
inline const QString UpToDate =
    QStringLiteral("升级文件版本与当前固件版本相同 (the controller holds this file already: its "
                   "content was read and is equal to the file; nothing was written)");
// A controller that showed the file's version but held other bytes, first
// at `address`: written and verified all the same.
inline QString repaired(std::uint32_t address)
{
    return QStringLiteral("写入完成 (the controller showed the file's version, but its content "
                          "differed from the file from address %1 on; it was written again and "
                          "verified)")
        .arg(hex4(address));
}
// info: what flash would do with a controller.
inline const QString DryRunWrites = QStringLiteral("writes it");
inline const QString DryRunReadsFirst =
    QStringLiteral("reads its content first: up to date if it holds the file, else writes it");
// verify: the controller holds the file, or from `address` on other bytes.
inline const QString ContentEqual =
    QStringLiteral("校验一致 (the controller holds this file; nothing was written)");
inline QString contentDiffers(std::uint32_t address)
{
    return QStringLiteral("校验不一致 (the controller's content differs from the file from "
                          "address %1 on; nothing was written)")
        .arg(hex4(address));
}
// Why a dump is not written where the firmware file being flashed is.
inline const QString DumpIsTheFirmware =
    QStringLiteral("it is the firmware file being flashed (choose another folder with --dump-dir)");
// A dump or backup that could not be written, with the system's reason.
inline QString cannotCreateFile(const QString& path, const QString& reason)
{
    return errors::cannotCreateFile(path) + QStringLiteral(": ") + reason + QLatin1Char('.');
}
// A line of the station's record that did not reach the disk whole.
inline QString cannotWriteLog(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot write the record %1: %2.").arg(path, reason);
}
// A station's file that every controller would refuse: nothing is waited for.
inline QString stationRefused(const QString& why)
{
    return QStringLiteral("%1 (the station does not start)").arg(why);
}

// The controller left in the middle of a backup.
inline const QString DeviceDisconnected = QStringLiteral("设备已断开");

// How to let an ordinary user open the controller's device node.
inline const QString PermissionFix = QStringLiteral(
    "Install the udev rule 70-qxt-bt-isp.rules (the package does), then run "
    "'sudo udevadm control --reload && sudo udevadm trigger' and plug the controller in again.");

} // namespace qxt::cli::texts
