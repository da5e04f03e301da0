#pragma once

#include "desktop/SleepInhibitor.h"
#include "device/DeviceConnection.h"
#include "device/HidBackend.h"
#include "device/HidDeviceController.h"
#include "flashing/ControllerLink.h"
#include "image/Identity.h"
#include "image/ImageBuffers.h"
#include "protocol/CommandSender.h"
#include "protocol/FlashProcedure.h"
#include "protocol/Pacer.h"
#include "protocol/Report.h"
#include "provisioning/AddressProvisioner.h"
#include "settings/SettingsStore.h"
#include "settings/StartupSettings.h"
#include "ui/Dialogs.h"
#include "ui/TForm2.h"
#include "ui/UiTexts.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace Ui {
class TForm1;
}

namespace qxt {

// The open-file dialog's settings; running it goes through the dialog seam.
struct OpenDialog
{
    QStringList filters;
};

// The main window. Its controls are the generated form's, held privately;
// they carry their form names as objectName, by which tests find them.
class TForm1 : public QWidget, private FlashObserver, private ProgressSink
{
    Q_OBJECT

public:
    struct Services
    {
        HidBackend& backend;
        Pacer& pacer;
        Dialogs& dialogs;
        SettingsStore& settings;
        // The folder "test.bin" goes into, made current at start. Empty for
        // the tool's own (workingFolderFor), which for an installed copy is
        // its per-user data folder: a program that works elsewhere (the demo)
        // names its folder here, so that the tool's is never made.
        QString workingFolder = {};
    };

    explicit TForm1(Services services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Components of the form.
    QTimer* Timer1;
    HidDeviceController* JvHidDeviceController1;
    OpenDialog OpenDialog1;
    // The host address dialog, created right after the window and never shown
    // unless asked for.
    TForm2* Form2 = nullptr;

    // Published methods.
    void ReadData(int address, int length);
    void ReadData2(int address, int length);
    void WriteData(int address, int length);
    void Dly50ms();
    void IntToEdit();
    void EditToInt();
    void ShowVer();

    // State other windows and tests look at.
    // The controller's identity as last read.
    std::optional<DeviceIdentity> deviceIdentity() const;
    HidDevice* CurrentDevice() const { return m_connection.currentDevice(); }
    bool DeviceConnected() const { return m_connection.deviceConnected(); }
    std::int32_t TargetVendorID() const { return m_connection.targetVendorID(); }
    void setTargetVendorID(std::int32_t vendorId) { m_connection.setTargetVendorID(vendorId); }
    const Report& InputReport() const { return m_inputReport; }
    bool DelayElapsed() const { return m_delayElapsed; }
    const FlashProcedure& flash() const { return m_flash; }
    std::int32_t AddressH() const { return m_addressH; }
    std::int32_t AddressL() const { return m_addressL; }
    std::int32_t WriteCount() const { return m_writeCount; }
    const AddressProvisioner& provisioner() const { return m_provisioner; }
    const DeviceBuffer& ImageBuffer() const { return m_buffers.ImageBuffer; }
    const DeviceBuffer& ReadBackBuffer() const { return m_buffers.ReadBackBuffer; }

    // Handlers.
    void FormCreate();
    void FormClose();
    void Button4Click();
    void Button5Click();
    void btSaveVIDClick();
    void Button1Click();
    void Button3Click();
    void BeginISPClick();
    // Key filters; true when the key was consumed.
    bool Edit2KeyPress(QKeyEvent* key);
    bool Address0KeyPress(QLineEdit* field, QKeyEvent* key);
    void btReadClick();
    void btWriterClick();
    void Timer1Timer();
    bool JvHidDeviceController1Enumerate(HidDevice& HidDev, int Idx);
    void JvHidDeviceController1DeviceChange();
    void JvHidDeviceController1DeviceUnplug(HidDevice& HidDev);
    void JvHidDeviceController1Arrival(HidDevice& HidDev);
    void Label25Click();
    void Label27Click();
    void DeviceData(HidDevice& HidDev, std::uint8_t ReportID, const std::uint8_t* Data,
                    std::size_t Size);

    // The two web addresses the links open.
    static QUrl siteAddress();
    static QUrl guideAddress();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The key filters of Edit2 and the address fields; true when consumed.
    bool filterTypedKey(QObject* watched, QKeyEvent* key);
    // The two links: hand cursor, click or Enter opens, a frame shows focus.
    bool linkEvent(QLabel* link, QEvent* event);
    // Opens the address, or says that the desktop could not.
    void openLink(const QUrl& url);

private:
    // The generated form: every control, by its form name.
    std::unique_ptr<Ui::TForm1> m_ui;

    // Runs a handler so that the system's error ends in the standard error box
    // instead of crossing a Qt frame.
    void guarded(const std::function<void()>& handler);
    // The constructor's steps: the form and its fixed size, the colours and
    // links, the handlers of controls and HID events.
    void setUpWindow();
    void styleControls();
    void connectHandlers();
    void applyPixelFonts();
    void takeStartupSettings(const StartupSettings& settings);
    void reportSendOutcome(SendOutcome outcome);
    void askToQuit();
    void withdrawQuitQuestion();

    // The connection's results, on the labels.
    void showConnection(const ConnectResult& result);
    void showConnected(int usbProductId);
    void showIdentity(const DeviceIdentity& identity);
    void showVerdict(Verdict verdict);
    void showDisconnected();
    // The identity could not be read: nothing shown may stay from another
    // controller.
    void showNoResponse();
    void showCannotOpen();
    bool firmwarePathGiven() const;

    // The load after its file has been read, on the labels.
    void showLoad(const QString& path, const QByteArray& bytes, const ImageLoad& load);
    void showFlashOutcome(const FlashOutcome& outcome);
    void showResultBox(const QString& text);
    // ProgressSink: the published WriteData's progress.
    void progressed(qint64 done, qint64 total) override;
    // FlashObserver
    void loaded(const QString& path, const QByteArray& bytes, const ImageLoad& load) override;
    void imageSized(qint64 bytes) override;
    void phaseStarted(FlashPhase phase, qint64 total) override;
    void progressed(FlashPhase phase, qint64 done, qint64 total) override;
    void verified() override;
    void dumpNotWritten(const DumpResult& dump) override;
    void finished(const FlashOutcome& outcome) override;
    void flashRunning(bool running);
    void setPosition(int position);
    // Whether a change of what the bar draws waits for the read-back's
    // redraw interval; if not (an end is never held), it is drawn now.
    bool heldBack(int position, bool exact);
    // Shows a position held back by the read-back's redraw rate at once.
    void showHeldPosition();
    // What the progress bar was last set to draw: its range, its percent
    // and, during the write, the seconds left.
    struct ProgressShown
    {
        int minimum = 0;
        int maximum = 0;
        qint64 percent = -1;     // none before the first position
        qint64 secondsLeft = -1; // none outside the write
        bool operator==(const ProgressShown&) const = default;
    };
    void showDumpNotWritten(const QString& path);

    Services m_services;
    // A rescan during a flash must not send the identity read to the
    // controller being flashed: the link puts it off until the flash has
    // ended and the box with its result is closed.
    ControllerLink m_link;
    // The link's parts, by the names the handlers know them by.
    CommandSender& m_sender = m_link.sender();
    DeviceConnection& m_connection = m_link.connection();
    FlashProcedure& m_flash = m_link.flash();
    Report& m_inputReport = m_link.inputReport();
    // Held from the flash's start to its end, however it ends; it outlives
    // the flash, which may still end while the window goes.
    SleepInhibitor m_sleepInhibitor{texts::ApplicationTitle, texts::FlashingInhibitReason};
    QPointer<QWidget> m_focusBeforeFlash;
    bool m_closing = false;
    // Result boxes open now: the put-off enumeration waits until they are closed.
    int m_resultBoxesOpen = 0;
    // The factory buttons' own exchanges with the controller under way: the
    // user's input runs inside their waits, as inside a flash's.
    int m_exchangesRunning = 0;
    // The parent of the question before closing during a flash while it is
    // open; deleting it withdraws the question, which then answers nothing.
    QPointer<QWidget> m_quitQuestionParent;
    // The question was answered Yes.
    bool m_quitConfirmed = false;
    bool m_insideCloseEvent = false;
    std::span<const std::uint8_t> imageBytes() const { return m_buffers.ImageBuffer.bytes(); }

    ImageBuffers m_buffers;
    bool m_delayElapsed = false;
    ProgressShown m_progressShown;
    // The read-back moves the bar 50 percent a second, faster than anyone
    // reads it, and each redraw costs a good part of a millisecond: it is
    // redrawn at most once per interval, with the newest position.
    static constexpr std::chrono::milliseconds ReadBackRedrawInterval{100};
    bool m_redrawPaced = false;
    QElapsedTimer m_progressDrawn;
    std::optional<int> m_heldPosition;
    QTimer m_heldPositionTimer;
    // None before the first load and for a file too short to hold one.
    std::optional<FileIdentity> m_fileIdentity;
    // What the last load read, so that a flash can tell whether it writes
    // those bytes.
    std::optional<LoadedFile> m_lastLoad;
    std::int32_t m_writeCount = 0;
    std::int32_t m_addressH = 0;
    std::int32_t m_addressL = 0;
    AddressProvisioner m_provisioner;
};

} // namespace qxt
