#pragma once

#include <QString>

// The texts that the window and the command line both show, character for
// character: the full-width punctuation and the blanks are part of them. Below
// both front ends, with Qt Core only, so that the command line says what the
// window says without linking the window.
namespace qxt::texts {

// The flash's refusals and results, as message boxes show them.
inline const QString PleaseLoadFile = QStringLiteral("请加载文件");
inline const QString NoCorrectDevice = QStringLiteral("没有找到正确的设备");
inline const QString FileDoesNotMatchController = QStringLiteral("升级文件和手柄不匹配");
inline const QString FileDoesNotMatchHardware = QStringLiteral("升级文件和手柄硬件不匹配");
inline const QString FileTooLarge = QStringLiteral("加载的文件过大");
inline const QString FileEmpty = QStringLiteral("升级文件为空");
inline const QString WriteComplete = QStringLiteral("写入完成");
inline const QString VerifyFailedFlashAgain = QStringLiteral("校验失败，请重新刷机");
inline const QString DeviceDisconnectedFlashIncomplete = QStringLiteral("设备已断开，刷机未完成");
inline const QString DeviceNotResponding = QStringLiteral("设备没有响应");

// Label17: write and verify status.
inline const QString StatusWriting = QStringLiteral("写入......");
inline const QString StatusVerifying = QStringLiteral("校验......");
inline const QString StatusVerifyFailed = QStringLiteral("校验失败");
inline const QString StatusWrittenVersionUnread = QStringLiteral("写入完成，未能读取新版本");

// Label24: the verdict on the loaded file.
inline const QString VerdictStart = QStringLiteral("  "); // two blanks
inline const QString VerdictFlashable = QStringLiteral("可刷入");
inline const QString VerdictMismatch = QStringLiteral("错误");
inline const QString VerdictDeviceNotPlugged = QStringLiteral("设备没有插入");
inline const QString VerdictNoFileLoaded = QStringLiteral("没有加载刷机文件");
inline const QString VerdictCannotOpenDevice = QStringLiteral("无法打开设备，请检查权限");

} // namespace qxt::texts
