#pragma once

#include "texts/FlashTexts.h"

#include <QString>

#include <array>

// Every text the window shows its user, in one place and character for character: the
// full-width punctuation and the blanks are part of the texts. Those the command line
// shows as well live below both front ends (texts/FlashTexts.h). Captions of controls
// that no code rewrites live in the .ui forms instead.
namespace qxt::texts {

// Window captions and the application title, which also captions every message box.
inline const QString MainWindowCaption = QStringLiteral("Korvi蓝牙游戏控制器刷机程序V3.1");
inline const QString ApplicationTitle = QStringLiteral("QXT_BT_ISP");
inline const QString HostDialogCaption = QStringLiteral("设置Host地址");

// Message boxes.
inline const QString ConfirmQuitWhileFlashing =
    QStringLiteral("正在刷机，退出可能导致手柄无法使用。确定退出吗？");
// A flash refused for bytes the loaded file no longer holds: what is on show
// is the load, so the load is what the user is sent back to.
inline const QString FileChangedSinceLoad =
    QStringLiteral("升级文件在加载后已更改，请重新加载文件");
inline const QString AddressError = QStringLiteral("Address error");
inline const QString HostAddressError = QStringLiteral("Host Address error");
inline const QString Host2AddressError = QStringLiteral("Host2 Address error");
inline const QString Host3AddressError = QStringLiteral("Host3 Address error");
inline const QString Host4AddressError = QStringLiteral("Host4 Address error");
// Indexed by host number - 1; host 1's text has no digit, unlike the other three.
inline const std::array<QString, 4> HostAddressErrors = {HostAddressError, Host2AddressError,
                                                         Host3AddressError, Host4AddressError};

// A link the desktop has nothing to open with (no xdg-open): the address follows.
inline const QString CannotOpenLink = QStringLiteral("无法打开链接：");

// Open-file dialog: the first filter is the one selected.
inline const QString BinFileFilter = QStringLiteral("Bin File (*.bin)");
// "*.*" would hide every file without a dot in its name on Linux.
inline const QString AllFileFilter = QStringLiteral("All File (*)");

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
