#include "ui/TForm1.h"

#include "ui_TForm1.h"

#include "common/HexText.h"
#include "common/SystemError.h"
#include "flashing/JobDestinations.h"
#include "image/FirmwareFile.h"
#include "image/ImageLayout.h"
#include "image/ImageLoad.h"
#include "settings/SettingsOperations.h"
#include "settings/VendorIdKeyFilter.h"
#include "ui/Centring.h"
#include "ui/EnterPressesButtons.h"
#include "ui/HandlerGuard.h"
#include "ui/LinkFocusFrame.h"
#include "ui/ShapeWidget.h"
#include "ui/UiTexts.h"
#include "ui/WorkingFolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QUrlQuery>

#include <algorithm>
#include <map>
#include <utility>

#ifndef QXT_WEBSITE_HOST
#define QXT_WEBSITE_HOST "www.korvi.com"
#endif

namespace qxt {

namespace {
// The client area, in pixels; the factory controls lie outside it.
constexpr int ClientWidth = 521;
constexpr int ClientHeight = 263;
// What the hidden test buttons read and write: one chunk each, the read at
// device address 0x200, the write at 0 from the start of the loaded file.
constexpr int TestReadAddress = 0x200;
constexpr int TestWriteAddress = 0;

const QColor Red = Qt::red;
const QColor Blue = Qt::blue;
const QColor Black = Qt::black;

QColor highlight()
{
    return QApplication::palette().color(QPalette::Highlight);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QColor textColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
}

QFont pixelFont(const QFont& base, int pixels)
{
    QFont font = base;
    font.setPixelSize(pixels);
    return font;
}

// "test.bin" is written into the current directory: the folder given, else
// the program's folder where that is no installed program's folder.
void enterWorkingFolder(const QString& given)
{
    QString folder = given;
    if (folder.isEmpty())
        folder =
            workingFolderFor(QCoreApplication::applicationDirPath(), installedProgramFolders(),
                             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (!folder.isEmpty() && QDir().mkpath(folder))
        QDir::setCurrent(folder);
}

// Edit2's limit of four characters holds for typing only: a longer stored
// text shows whole, which QLineEdit's own limit would cut. So the line edit's
// limit only widens to fit the stored text, and Edit2KeyPress holds typing to four.
constexpr int VendorIdTypingLimit = 4;

// Tab and Shift+Tab carry a text in Qt, yet they move the focus and are no
// typed characters for the key filters.
bool isFocusKey(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
}

// A flash's dump is tried before the write, by the rule of every front end:
// a controller written whole whose "test.bin" then cannot be kept is found
// out too late.
// Counts an exchange of the factory buttons for as long as it runs.
class ExchangeUnderWay
{
public:
    explicit ExchangeUnderWay(int& running) : m_running(running) { ++m_running; }
    ~ExchangeUnderWay() { --m_running; }
    ExchangeUnderWay(const ExchangeUnderWay&) = delete;
    ExchangeUnderWay& operator=(const ExchangeUnderWay&) = delete;

private:
    int& m_running;
};

FlashFiles windowFiles()
{
    FlashFiles files;
    files.unwritableDump = &qxt::unwritableDump;
    return files;
}
} // namespace

TForm1::TForm1(Services services, QWidget* parent)
    : QWidget(parent), Timer1(new QTimer(this)),
      JvHidDeviceController1(new HidDeviceController(services.backend, this)),
      m_ui(std::make_unique<Ui::TForm1>()), m_services(services),
      m_link(
          *JvHidDeviceController1, services.pacer, *this, m_buffers, windowFiles(),
          [this](HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                 std::size_t size) { guarded([&] { DeviceData(device, reportId, data, size); }); })
{
    m_link.busy = [this] { return m_resultBoxesOpen > 0; };
    setUpWindow();
    styleControls();
    connectHandlers();

    {
        // A first start adds both keys and twelve defaults over the two
        // forms' loads; held, they replace the file once instead of once
        // each. Nothing can save before the commit: the window is not shown.
        HeldSettingsWrites held(m_services.settings);
        guarded([&] { FormCreate(); });
        Form2 = new TForm2(m_services.settings, m_services.dialogs, this);
        guarded([&] { held.commit(); });
    }

    centreOnScreen(*this);
}

void TForm1::setUpWindow()
{
    m_ui->setupUi(this);
    applyPixelFonts();
    setWindowTitle(texts::MainWindowCaption);
    // Fixed client area with only a close box; the factory controls lie
    // outside it and must stay out of reach.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    // StatusBar1's one panel, 50 pixels wide; nothing ever writes to it.
    auto* panel = new QLabel(m_ui->StatusBar1);
    panel->setObjectName(QStringLiteral("StatusBar1Panel"));
    panel->setFixedWidth(50);
    m_ui->StatusBar1->addWidget(panel);

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(CommandSender::AckDelay);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    m_heldPositionTimer.setSingleShot(true);
    connect(&m_heldPositionTimer, &QTimer::timeout, this, [this] { showHeldPosition(); });
    OpenDialog1.filters = QStringList{texts::BinFileFilter, texts::AllFileFilter};
}

void TForm1::styleControls()
{
    m_ui->Label25->setText(QStringLiteral(QXT_WEBSITE_HOST));
    new EnterPressesButtons(this);
    for (QLabel* link : {m_ui->Label25, m_ui->Label27}) {
        // Reached with Tab and opened with Enter (eventFilter), like a button.
        link->setFocusPolicy(Qt::TabFocus);
        setTextColor(link, highlight());
        link->setMouseTracking(true);
        link->installEventFilter(this);
        // With the focus frame on, a label left to choose its own indent moves
        // its text half an "x" down as well as right: out of the frame's
        // bottom in a label barely taller than its text.
        link->setIndent(0);
    }
    setTextColor(m_ui->Label5, highlight());
    QPalette edit2Palette = m_ui->Edit2->palette();
    edit2Palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Midlight));
    m_ui->Edit2->setPalette(edit2Palette);
}

void TForm1::connectHandlers()
{
    JvHidDeviceController1->OnEnumerate = [this](HidDevice& device, int index) {
        bool result = true;
        guarded([&] { result = JvHidDeviceController1Enumerate(device, index); });
        return result;
    };
    JvHidDeviceController1->OnDeviceChange = [this] {
        guarded([&] { JvHidDeviceController1DeviceChange(); });
    };
    JvHidDeviceController1->OnDeviceUnplug = [this](HidDevice& device) {
        guarded([&] { JvHidDeviceController1DeviceUnplug(device); });
    };
    JvHidDeviceController1->OnArrival = [this](HidDevice& device) {
        guarded([&] { JvHidDeviceController1Arrival(device); });
    };
    // The actions that would interleave with a flash are disabled while it
    // runs, and refuse as well: Enter's click lands a moment after the key,
    // on a button disabled meanwhile or not, and 刷机 may have been clicked
    // in that moment.
    const auto refusedDuringAFlash = [this](QPushButton* button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            if (!m_flash.isRunning() && m_exchangesRunning == 0)
                guarded([&] { (this->*handler)(); });
        });
    };
    refusedDuringAFlash(m_ui->Button4, &TForm1::Button4Click);
    refusedDuringAFlash(m_ui->Button5, &TForm1::Button5Click);
    refusedDuringAFlash(m_ui->btSaveVID, &TForm1::btSaveVIDClick);
    refusedDuringAFlash(m_ui->Button1, &TForm1::Button1Click);
    refusedDuringAFlash(m_ui->BeginISP, &TForm1::BeginISPClick);
    refusedDuringAFlash(m_ui->btRead, &TForm1::btReadClick);
    refusedDuringAFlash(m_ui->btWriter, &TForm1::btWriterClick);
    // The host address dialog holds whatever runs it until it closes: a
    // flash's wait that it opened inside would stand still.
    refusedDuringAFlash(m_ui->Button3, &TForm1::Button3Click);
    m_ui->Edit2->installEventFilter(this);
    for (QLineEdit* field : {m_ui->Address0, m_ui->Address1, m_ui->Address2, m_ui->Address3,
                             m_ui->Address4, m_ui->Address5})
        field->installEventFilter(this);
}

TForm1::~TForm1()
{
    // Reader threads must be gone before the window they hand reports to.
    m_connection.close();
}

void TForm1::guarded(const std::function<void()>& handler)
{
    runGuarded(m_services.dialogs, this, handler);
}

// The layout is laid out in pixels; point sizes would grow with the
// desktop's dots per inch and push texts out of their places.
void TForm1::applyPixelFonts()
{
    const QFont formFont = pixelFont(font(), 11);
    setFont(formFont);
    for (QWidget* child : findChildren<QWidget*>())
        child->setFont(pixelFont(child->font(), 11));
    for (QWidget* large : std::initializer_list<QWidget*>{
             m_ui->Button5, m_ui->lConnect, m_ui->BeginISP, m_ui->Label3, m_ui->Label10})
        large->setFont(pixelFont(large->font(), 21));
    for (QWidget* medium :
         std::initializer_list<QWidget*>{m_ui->Label26, m_ui->Label25, m_ui->Label4, m_ui->Label5})
        medium->setFont(pixelFont(medium->font(), 13));
}

// Start-up -------------------------------------------------------------------

void TForm1::FormCreate()
{
    const StartupSettings defaults;
    m_addressH = defaults.addressH;
    m_addressL = defaults.addressL;
    setTextColor(m_ui->Label19, Red);
    m_ui->Label21->setText(texts::DeviceNameStart);
    setTextColor(m_ui->Label21, textColor(m_ui->Label19));
    setTextColor(m_ui->Label24, Red);
    m_ui->Label24->setText(texts::VerdictStart);
    m_writeCount = 0;
    for (QLabel* label : {m_ui->lVerISP, m_ui->lVerFW, m_ui->lVID_ISP, m_ui->lPID_ISP,
                          m_ui->lVID_FW, m_ui->lPID_FW})
        label->setText(texts::OneBlank);

    StartupSettings settings;
    try {
        loadStartupSettings(m_services.settings, settings);
    } catch (...) {
        // What was read before the failure stays in force, as it would have.
        takeStartupSettings(settings);
        throw;
    }
    takeStartupSettings(settings);
    // Whatever the settings hold: the stored vendor ID only fills Edit2.
    m_connection.setTargetVendorID(DeviceConnection::DefaultVendorID);
    IntToEdit();
    m_ui->Label5->setText(QString::number(m_writeCount));
    enterWorkingFolder(m_services.workingFolder);
}

void TForm1::takeStartupSettings(const StartupSettings& settings)
{
    m_addressH = settings.addressH;
    m_addressL = settings.addressL;
    m_writeCount = settings.writeCount;
    if (settings.vendorIdText) {
        m_ui->Edit2->setMaxLength(
            std::max(VendorIdTypingLimit, static_cast<int>(settings.vendorIdText->size())));
        m_ui->Edit2->setText(*settings.vendorIdText);
    }
}

// Settings and the factory controls --------------------------------------------

void TForm1::IntToEdit()
{
    const AddressFields fields = addressToFields({m_addressH, m_addressL});
    const std::array<QLineEdit*, 6> edits{m_ui->Address0, m_ui->Address1, m_ui->Address2,
                                          m_ui->Address3, m_ui->Address4, m_ui->Address5};
    for (std::size_t byte = 0; byte < edits.size(); ++byte)
        edits[byte]->setText(fields[byte]);
}

void TForm1::EditToInt()
{
    const AddressFields fields{m_ui->Address0->text(), m_ui->Address1->text(),
                               m_ui->Address2->text(), m_ui->Address3->text(),
                               m_ui->Address4->text(), m_ui->Address5->text()};
    if (!m_provisioner.convertFields(fields)) {
        m_services.dialogs.message(this, texts::AddressError);
        return;
    }
    m_addressH = m_provisioner.address().High;
    m_addressL = m_provisioner.address().Low;
}

void TForm1::btSaveVIDClick()
{
    // A save that fails is told, and the vendor ID still holds for this
    // session: the user asked for it, and only the next start loses it.
    try {
        saveVendorId(m_services.settings, m_ui->Edit2->text());
    } catch (const SystemError& error) {
        m_services.dialogs.error(this, error.text());
    }
    m_connection.setTargetVendorID(HexTextToInt(m_ui->Edit2->text()));
    JvHidDeviceController1->EnumerateDevices();
}

void TForm1::Button1Click()
{
    m_writeCount = 0;
    m_ui->Label5->setText(QString::number(m_writeCount));
    clearStoredWriteCount(m_services.settings);
}

void TForm1::Button3Click()
{
    Form2->exec();
}

void TForm1::BeginISPClick()
{
    if (!DeviceConnected()) {
        m_services.dialogs.message(this, texts::NoCorrectDevice);
        return;
    }
    m_ui->Label10->setText(texts::OneBlank);
    EditToInt();
    Form2->HostEditToInt();
    m_provisioner.buildBlock(m_buffers.ImageBuffer, Form2->HostAddressBytes());
}

bool TForm1::Edit2KeyPress(QKeyEvent* key)
{
    // Keys without a character (arrows, Delete) are not typed characters.
    if (key->text().isEmpty() || isFocusKey(key))
        return false;
    const QChar typed = key->text().front();
    if (!vendorIdKeyPasses(typed))
        return true;
    const bool lengthens = typed != QChar(8);
    return lengthens &&
           m_ui->Edit2->text().size() - m_ui->Edit2->selectedText().size() >= VendorIdTypingLimit;
}

bool TForm1::Address0KeyPress(QLineEdit* field, QKeyEvent* key)
{
    if (key->text().isEmpty() || isFocusKey(key) || isHexDigit(key->text().front()))
        return false;
    // Anything else, backspace included, acts as backspace.
    field->backspace();
    return true;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (m_flash.isRunning() && !m_closing && !m_quitConfirmed) {
        // The question must not hold the wire: it is answered later, from the
        // event loop, while the write and the read-back go on at their pace.
        m_insideCloseEvent = true;
        askToQuit();
        m_insideCloseEvent = false;
        if (!m_quitConfirmed) {
            event->ignore();
            return;
        }
    }
    // Stops sending at once: every sender looks the controller up before each
    // report, and it is gone after FormClose.
    m_closing = true;
    m_flash.abandon();
    guarded([&] { FormClose(); });
    event->accept();
}

void TForm1::askToQuit()
{
    if (m_quitQuestionParent)
        return; // one question at a time; the close box asked again changes nothing
    // A parent of its own, so that the flash's end can take the question back
    // without touching anything else the window has open.
    auto* parent = new QWidget(this);
    parent->hide();
    m_quitQuestionParent = parent;
    m_services.dialogs.ask(parent, texts::ConfirmQuitWhileFlashing, [this, parent](bool yes) {
        // Later: the box that answers is the parent's child.
        parent->deleteLater();
        m_quitQuestionParent = nullptr;
        if (!yes)
            return;
        m_quitConfirmed = true;
        if (!m_insideCloseEvent)
            close();
    });
}

void TForm1::withdrawQuitQuestion()
{
    // Its text says that a flash is running, which is no longer so.
    delete m_quitQuestionParent;
}

void TForm1::FormClose()
{
    m_link.close();
}

// Links ----------------------------------------------------------------------

QUrl TForm1::siteAddress()
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral(QXT_WEBSITE_HOST));
    return url;
}

QUrl TForm1::guideAddress()
{
    QUrl url = siteAddress();
    url.setPath(QStringLiteral("/show.php"));
    url.setQuery(QStringLiteral("id=697"));
    return url;
}

void TForm1::openLink(const QUrl& url)
{
    // Otherwise a click on a link would do nothing at all. The links work
    // during a flash too, so the box does not wait for its OK.
    if (!m_services.dialogs.openUrl(url))
        m_services.dialogs.notice(this, texts::CannotOpenLink + url.toString());
}
void TForm1::Label25Click()
{
    openLink(siteAddress());
}

void TForm1::Label27Click()
{
    openLink(guideAddress());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress &&
        filterTypedKey(watched, static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == m_ui->Label25 || watched == m_ui->Label27) {
        if (linkEvent(static_cast<QLabel*>(watched), event))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool TForm1::filterTypedKey(QObject* watched, QKeyEvent* key)
{
    bool consumed = false;
    if (watched == m_ui->Edit2)
        guarded([&] { consumed = Edit2KeyPress(key); });
    else if (auto* field = qobject_cast<QLineEdit*>(watched);
             field && field->objectName().startsWith(QLatin1String("Address")))
        guarded([&] { consumed = Address0KeyPress(field, key); });
    return consumed;
}

bool TForm1::linkEvent(QLabel* link, QEvent* event)
{
    const auto open = [&] {
        guarded([&] { link == m_ui->Label25 ? Label25Click() : Label27Click(); });
        return true;
    };
    switch (event->type()) {
    case QEvent::MouseMove:
        link->setCursor(Qt::PointingHandCursor);
        return false;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && link->rect().contains(mouse->position().toPoint()))
            return open();
        return false;
    }
    case QEvent::KeyPress:
        if (EnterPressesButtons::isEnter(static_cast<QKeyEvent*>(event)))
            return open();
        return false;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        showLinkFocusFrame(*link, event->type() == QEvent::FocusIn);
        return false;
    default:
        return false;
    }
}

// Loading a firmware file -----------------------------------------------------------

void TForm1::Button4Click()
{
    const QString path = m_services.dialogs.openFile(this, OpenDialog1.filters);
    if (path.isEmpty())
        return;
    const QString previousPath = m_ui->Edit1->text();
    m_ui->Edit1->setText(path);
    const FirmwareFile file = readFirmwareFile(m_ui->Edit1->text(), ImageLayout::MaxLoadSize);
    if (file.tooLong) {
        // Refused whole: not even the path of a file that was not loaded stays.
        m_ui->Edit1->setText(previousPath);
        m_services.dialogs.message(this, texts::FileTooLarge);
        return;
    }
    showLoad(m_ui->Edit1->text(), file.bytes, loadImage(m_buffers.ImageBuffer, file.bytes));
}

// A flash of other bytes than those last loaded comes here too.
void TForm1::showLoad(const QString& path, const QByteArray& bytes, const ImageLoad& load)
{
    m_lastLoad = LoadedFile{path, bytes};
    m_fileIdentity = load.identity;
    m_ui->lchecksum->setText(hex4(load.checksum));
    if (m_fileIdentity) {
        m_ui->lVID_ISP->setText(hex4(static_cast<std::uint32_t>(m_fileIdentity->VendorID)));
        m_ui->lPID_ISP->setText(hex4(static_cast<std::uint32_t>(m_fileIdentity->ProductID)));
        m_ui->lVerISP->setText(m_fileIdentity->VersionText);
    } else {
        // A file too short for the identity bytes has none to show, and no
        // earlier file's may stand beside its checksum.
        for (QLabel* label : {m_ui->lVID_ISP, m_ui->lPID_ISP, m_ui->lVerISP})
            label->setText(texts::OneBlank);
    }
    showVerdict(firmwareVerdict(DeviceConnected(), true, deviceIdentity(), m_fileIdentity));
}

// Senders ----------------------------------------------------------------------

void TForm1::reportSendOutcome(SendOutcome outcome)
{
    if (outcome == SendOutcome::TimedOut)
        m_services.dialogs.message(this, texts::DeviceNotResponding);
}

void TForm1::ReadData(int address, int length)
{
    const ExchangeUnderWay exchange(m_exchangesRunning);
    reportSendOutcome(
        m_sender.ReadData(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(length)));
}

void TForm1::ReadData2(int address, int length)
{
    const ExchangeUnderWay exchange(m_exchangesRunning);
    reportSendOutcome(m_sender.ReadData2(static_cast<std::uint32_t>(address),
                                         static_cast<std::uint32_t>(length), m_inputReport));
}

void TForm1::WriteData(int address, int length)
{
    const ExchangeUnderWay exchange(m_exchangesRunning);
    reportSendOutcome(m_sender.WriteData(static_cast<std::uint32_t>(address),
                                         static_cast<std::uint32_t>(length), imageBytes(),
                                         m_inputReport, this));
}

void TForm1::Dly50ms()
{
    m_delayElapsed = false;
    Timer1->start();
    m_sender.Dly50ms();
    Timer1->stop();
    m_delayElapsed = true;
}

void TForm1::Timer1Timer()
{
    m_delayElapsed = true;
}

void TForm1::btReadClick()
{
    ReadData(TestReadAddress, kChunkSize);
}

void TForm1::btWriterClick()
{
    WriteData(TestWriteAddress, kChunkSize);
}

void TForm1::progressed(qint64 done, qint64 total)
{
    // Set once before the first data report, then moved after each.
    if (done == 0)
        m_ui->ProgressBar1->setRange(0, static_cast<int>(total));
    else
        setPosition(static_cast<int>(done));
}

void TForm1::setPosition(int position)
{
    QProgressBar* bar = m_ui->ProgressBar1;
    ProgressShown next;
    next.minimum = bar->minimum();
    next.maximum = bar->maximum();
    const int value = std::min(position, next.maximum);
    if (next.maximum > next.minimum)
        next.percent = (qint64(value) - next.minimum) * 100 / (qint64(next.maximum) - next.minimum);
    if (m_flash.isWriting() && next.maximum > 0)
        next.secondsLeft = CommandSender::secondsLeft(value, next.maximum);
    // A report mostly changes nothing the bar draws; touching it then would
    // cost a text built and compared per report. Its ends are always shown
    // exactly, and it never stays ahead of its value.
    const bool exact = value == next.minimum || value == next.maximum || value < bar->value() ||
                       bar->value() < next.minimum;
    if (next == m_progressShown && !exact)
        return;
    if (heldBack(position, exact))
        return;
    // QProgressBar repaints at once for some new values and not for others,
    // which then show the old percent until a later change; a new format
    // repaints once more from the event loop. Held, each change repaints the
    // bar once, from the event loop, in the wait that follows rather than at
    // once. The ends repaint at once: nothing may follow before the next
    // phase takes the bar.
    bar->setUpdatesEnabled(exact);
    if (next.secondsLeft != m_progressShown.secondsLeft || m_progressShown.percent < 0) {
        if (next.secondsLeft >= 0) {
            bar->setFormat(QStringLiteral("%p% (%1秒)").arg(next.secondsLeft));
            bar->setTextVisible(true);
        } else {
            bar->setFormat(QStringLiteral("%p%"));
        }
    }
    bar->setValue(value);
    bar->setUpdatesEnabled(true);
    m_progressShown = next;
}

bool TForm1::heldBack(int position, bool exact)
{
    const auto sinceDrawn = std::chrono::milliseconds(
        m_progressDrawn.isValid() ? m_progressDrawn.elapsed() : ReadBackRedrawInterval.count());
    if (m_redrawPaced && !exact && sinceDrawn < ReadBackRedrawInterval) {
        m_heldPosition = position;
        if (!m_heldPositionTimer.isActive())
            m_heldPositionTimer.start(ReadBackRedrawInterval - sinceDrawn);
        return true;
    }
    m_heldPosition.reset();
    m_heldPositionTimer.stop();
    m_progressDrawn.start();
    return false;
}

void TForm1::showHeldPosition()
{
    m_heldPositionTimer.stop();
    if (const std::optional<int> held = std::exchange(m_heldPosition, std::nullopt)) {
        const bool paced = std::exchange(m_redrawPaced, false);
        setPosition(*held);
        m_redrawPaced = paced;
    }
}

// Connection -------------------------------------------------------------------

bool TForm1::JvHidDeviceController1Enumerate(HidDevice& HidDev, int Idx)
{
    showConnection(m_connection.connect(HidDev, Idx));
    return true;
}

void TForm1::showConnection(const ConnectResult& result)
{
    using Kind = ConnectResult::Kind;
    if (result.kind == Kind::CannotOpen && result.firstRefusal)
        showCannotOpen();
    if (!result.taken())
        return;
    showConnected(result.usbProductId);
    switch (result.kind) {
    case Kind::IdentityRead:
        showIdentity(*result.identity);
        showVerdict(firmwareVerdict(true, firmwarePathGiven(), m_connection.deviceIdentity(),
                                    m_fileIdentity));
        break;
    case Kind::NoReply:
    case Kind::OnlyOwnReports:
        showNoResponse();
        break;
    default:
        break; // gone meanwhile: its unplug follows and shows it
    }
}

void TForm1::JvHidDeviceController1DeviceChange()
{
    m_link.deviceChange();
}

void TForm1::JvHidDeviceController1DeviceUnplug(HidDevice& HidDev)
{
    if (m_link.deviceUnplug(HidDev))
        showDisconnected();
}

void TForm1::JvHidDeviceController1Arrival(HidDevice&) {}

void TForm1::DeviceData(HidDevice& HidDev, std::uint8_t ReportID, const std::uint8_t* Data,
                        std::size_t Size)
{
    m_link.deliver(HidDev, ReportID, Data, Size);
}

// Flash --------------------------------------------------------------------------

void TForm1::Button5Click()
{
    FlashRequest request;
    request.firmwarePath = m_ui->Edit1->text();
    request.force = m_ui->CheckBox2->isChecked();
    request.deviceConnected = DeviceConnected();
    request.deviceIdentity = deviceIdentity();
    request.fileIdentity = m_fileIdentity;
    request.lastLoad = m_lastLoad;
    request.dumpPath = FlashProcedure::DumpFileName; // in the working folder
    m_flash.start(request);
}

void TForm1::ShowVer()
{
    m_flash.readVersion();
}

std::optional<DeviceIdentity> TForm1::deviceIdentity() const
{
    return m_connection.deviceIdentity();
}

void TForm1::loaded(const QString& path, const QByteArray& bytes, const ImageLoad& load)
{
    showLoad(path, bytes, load);
}

void TForm1::imageSized(qint64 bytes)
{
    m_ui->ProgressBar1->setRange(0, static_cast<int>(bytes));
    setPosition(0);
}

void TForm1::phaseStarted(FlashPhase phase, qint64 total)
{
    showHeldPosition();
    m_redrawPaced = phase == FlashPhase::ReadBack;
    switch (phase) {
    case FlashPhase::Write:
        m_ui->Label17->setText(texts::StatusWriting);
        flashRunning(true);
        break;
    case FlashPhase::ReadBack:
        // The bar counts the read-back as ReadBackCount does, from the
        // flash's base address on.
        m_ui->Label17->setText(texts::StatusVerifying);
        // The seconds left are the write's: the bar loses them as the
        // read-back takes it, not once its first reply has moved it.
        m_ui->ProgressBar1->setFormat(QStringLiteral("%p%"));
        m_progressShown.secondsLeft = -1;
        m_ui->ProgressBar1->setRange(
            0, static_cast<int>(total + static_cast<qint64>(FlashProcedure::FlashAddress)));
        break;
    case FlashPhase::ReadVersion:
    case FlashPhase::Read:
        break;
    }
}

void TForm1::progressed(FlashPhase phase, qint64 done, qint64 total)
{
    if (phase == FlashPhase::Write)
        progressed(done, total);
    else if (phase == FlashPhase::ReadBack)
        setPosition(static_cast<int>(done + FlashProcedure::FlashAddress + 1));
}

void TForm1::verified()
{
    showHeldPosition();
    showResultBox(texts::WriteComplete);
}

void TForm1::dumpNotWritten(const DumpResult& dump)
{
    showDumpNotWritten(QDir::current().absoluteFilePath(dump.path));
}

void TForm1::finished(const FlashOutcome& outcome)
{
    showHeldPosition();
    m_redrawPaced = false;
    using Kind = FlashOutcome::Kind;
    if (outcome.kind == Kind::Refused) {
        static const std::map<FlashRefusal, QString> refusals{
            {FlashRefusal::PleaseLoadFile, texts::PleaseLoadFile},
            {FlashRefusal::NoCorrectDevice, texts::NoCorrectDevice},
            {FlashRefusal::FileDoesNotMatchController, texts::FileDoesNotMatchController},
            {FlashRefusal::FileDoesNotMatchHardware, texts::FileDoesNotMatchHardware},
            {FlashRefusal::FileTooLarge, texts::FileTooLarge},
            {FlashRefusal::FileEmpty, texts::FileEmpty},
        };
        showResultBox(outcome.changedSinceLoad ? texts::FileChangedSinceLoad
                                               : refusals.at(*outcome.refusal));
        return;
    }
    if (outcome.kind == Kind::DumpRefused)
        return; // its box came with dumpNotWritten, and nothing was sent
    showFlashOutcome(outcome);
    flashRunning(false);
    static const std::map<Kind, QString> failures{
        {Kind::VerifyFailed, texts::VerifyFailedFlashAgain},
        {Kind::Disconnected, texts::DeviceDisconnectedFlashIncomplete},
        {Kind::NotResponding, texts::DeviceNotResponding},
    };
    if (const auto failure = failures.find(outcome.kind); failure != failures.end())
        showResultBox(failure->second);
}

void TForm1::showFlashOutcome(const FlashOutcome& outcome)
{
    switch (outcome.kind) {
    case FlashOutcome::Kind::Flashed:
        m_connection.setDeviceIdentity(*outcome.newIdentity);
        showIdentity(*outcome.newIdentity);
        break;
    case FlashOutcome::Kind::VersionUnread:
        m_ui->Label17->setText(texts::StatusWrittenVersionUnread);
        break;
    case FlashOutcome::Kind::VerifyFailed:
        m_ui->Label17->setText(texts::StatusVerifyFailed);
        break;
    default:
        break;
    }
}

void TForm1::showResultBox(const QString& text)
{
    if (m_closing)
        return;
    ++m_resultBoxesOpen;
    m_services.dialogs.message(this, text);
    --m_resultBoxesOpen;
    m_link.enumerateWhenIdle();
}

void TForm1::showDumpNotWritten(const QString& path)
{
    if (!m_closing)
        m_services.dialogs.error(this, errors::cannotCreateFile(QDir::toNativeSeparators(path)));
}

void TForm1::flashRunning(bool running)
{
    const std::initializer_list<QWidget*> actions{m_ui->Button4,  m_ui->Button5,   m_ui->btRead,
                                                  m_ui->btWriter, m_ui->btSaveVID, m_ui->BeginISP,
                                                  m_ui->Button1,  m_ui->Button3};
    if (running) {
        // Disabling the focused action would hand the focus on along the tab
        // chain, to a link that the next Enter opens. It rests on the window
        // itself, where no key acts, until the flash's end gives it back.
        for (QWidget* action : actions) {
            if (focusWidget() == action) {
                m_focusBeforeFlash = action;
                setFocus(Qt::OtherFocusReason);
            }
        }
    }
    for (QWidget* action : actions)
        action->setEnabled(!running);
    // Only a focus still resting on the window goes back: one the user moved
    // during the flash (a Tab, a click into Edit1) stays where it was put, or
    // the next Enter would press 刷机 instead.
    if (!running) {
        const QPointer<QWidget> before = std::exchange(m_focusBeforeFlash, nullptr);
        if (before && focusWidget() == this) {
            m_ui->Edit1->deselect();
            before->setFocus(Qt::OtherFocusReason);
        }
    }
    m_sleepInhibitor.setHeld(running);
    if (!running)
        withdrawQuitQuestion();
}

void TForm1::showConnected(int usbProductId)
{
    m_ui->Shape1->setBrushColor(Blue);
    m_ui->lConnect->setText(texts::Connected);
    setTextColor(m_ui->lConnect, Blue);
    m_ui->lPID->setText(hex4(static_cast<std::uint32_t>(usbProductId)));
    setTextColor(m_ui->Label19, highlight());
    m_ui->Label21->setText(texts::DeviceNameController);
    setTextColor(m_ui->Label21, textColor(m_ui->Label19));
}

void TForm1::showIdentity(const DeviceIdentity& identity)
{
    m_ui->lVID_FW->setText(hex4(static_cast<std::uint32_t>(identity.VendorID)));
    m_ui->lPID_FW->setText(hex4(static_cast<std::uint32_t>(identity.ProductID)));
    m_ui->lVerFW->setText(hex4(static_cast<std::uint32_t>(displayedVersion(identity))));
}

void TForm1::showVerdict(Verdict verdict)
{
    switch (verdict) {
    case Verdict::NotConnected:
        m_ui->Label24->setText(texts::VerdictDeviceNotPlugged);
        break;
    case Verdict::NoResponse:
        m_ui->Label24->setText(texts::DeviceNotResponding);
        break;
    case Verdict::NoFileLoaded:
        m_ui->Label24->setText(texts::VerdictNoFileLoaded);
        break;
    case Verdict::Fits:
        m_ui->Label24->setText(texts::VerdictFlashable);
        break;
    case Verdict::Mismatch:
        m_ui->Label24->setText(texts::VerdictMismatch);
        break;
    }
    setTextColor(m_ui->Label24, isAlarm(verdict) ? Red : highlight());
}

void TForm1::showDisconnected()
{
    m_ui->Shape1->setBrushColor(Black);
    m_ui->lConnect->setText(texts::Disconnected);
    setTextColor(m_ui->lConnect, Black);
    setTextColor(m_ui->Label19, Red);
    m_ui->Label21->setText(texts::DeviceNameNone);
    setTextColor(m_ui->Label21, textColor(m_ui->Label19));
    showVerdict(Verdict::NotConnected);
}

void TForm1::showNoResponse()
{
    // The identity labels would otherwise go on showing the controller
    // before this one, or this one before a flash.
    for (QLabel* label : {m_ui->lVID_FW, m_ui->lPID_FW, m_ui->lVerFW})
        label->setText(texts::OneBlank);
    showVerdict(Verdict::NoResponse);
}

void TForm1::showCannotOpen()
{
    m_ui->Label24->setText(texts::VerdictCannotOpenDevice);
    setTextColor(m_ui->Label24, Red);
}

bool TForm1::firmwarePathGiven() const
{
    return !m_ui->Edit1->text().isEmpty();
}

} // namespace qxt
