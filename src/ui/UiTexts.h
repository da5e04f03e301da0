#pragma once

#include <QString>

#include <array>

// Every text the tool shows its user, in one place and character for character: the
// full-width punctuation and the blanks are part of the texts. Captions of controls that
// no code rewrites live in the .ui forms instead.
namespace qxt::texts {

// Window captions and the application title, which also captions every message box.
inline const QString MainWindowCaption = QStringLiteral("Korvi蓝牙游戏控制器刷机程序V3.1");
inline const QString ApplicationTitle = QStringLiteral("QXT_BT_ISP");
inline const QString HostDialogCaption = QStringLiteral("设置Host地址");

// Message boxes.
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
inline const QString ConfirmQuitWhileFlashing =
    QStringLiteral("正在刷机，退出可能导致手柄无法使用。确定退出吗？");
inline const QString AddressError = QStringLiteral("Address error");
inline const QString HostAddressError = QStringLiteral("Host Address error");
inline const QString Host2AddressError = QStringLiteral("Host2 Address error");
inline const QString Host3AddressError = QStringLiteral("Host3 Address error");
inline const QString Host4AddressError = QStringLiteral("Host4 Address error");
// Indexed by host number - 1; host 1's text has no digit, unlike the other three.
inline const std::array<QString, 4> HostAddressErrors = {HostAddressError, Host2AddressError,
                                                         Host3AddressError, Host4AddressError};

// Open-file dialog: the first filter is the one selected.
inline const QString BinFileFilter = QStringLiteral("Bin File (*.bin)");
// "*.*" would hide every file without a dot in its name on Linux.
inline const QString AllFileFilter = QStringLiteral("All File (*)");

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

// Label21: the connected controller's name.
inline const QString DeviceNameStart = QStringLiteral("  无  "); // two blanks each side
inline const QString DeviceNameController = QStringLiteral("Quillon蓝牙游戏手柄");
inline const QString DeviceNameNone = QStringLiteral("无");

// lConnect.
inline const QString Connected = QStringLiteral("  Connect"); // two leading blanks
inline const QString Disconnected = QStringLiteral("DisConnect");

// The version and identity labels at start, and Label10 when the address block is built.
inline const QString OneBlank = QStringLiteral(" ");

// Why the machine does not sleep, as logind shows it while a flash runs.
inline const QString FlashingInhibitReason = QStringLiteral("正在刷机");

} // namespace qxt::texts
