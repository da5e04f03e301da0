#include "ui/TForm2.h"

#include "ui_TForm2.h"

#include "common/HexText.h"
#include "common/SystemError.h"
#include "provisioning/SixByteAddress.h"
#include "settings/SettingsOperations.h"
#include "ui/HandlerGuard.h"
#include "ui/UiTexts.h"

#include <QFont>

#include <algorithm>

namespace qxt {

namespace {
// True for empty text too, since all_of holds over an empty range; the caller therefore tests for
// emptiness separately.
bool isHexText(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return isHexDigit(c); });
}
} // namespace

TForm2::TForm2(SettingsStore& settings, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TForm2>()), m_settings(settings),
      m_dialogs(dialogs)
{
    m_ui->setupUi(this);
    setWindowTitle(texts::HostDialogCaption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(379, 240);
    connect(m_ui->Button1, &QPushButton::clicked, this,
            [this] { guarded([&] { Button1Click(); }); });
    // Must follow setupUi, because filling the fields looks them up among the form's children.
    guarded([&] { FormCreate(); });
}

// Defined here, where Ui::TForm2 is a complete type, because unique_ptr needs that to delete the
// form.
TForm2::~TForm2() = default;

void TForm2::guarded(const std::function<void()>& handler)
{
    runGuarded(m_dialogs, this, handler);
}

// Builds each name from prefix and byte number: host 1, byte 3 gives "Host2Address3". The host
// index is not range-checked, and a renamed control would yield a null pointer that the callers
// dereference.
std::array<QLineEdit*, 6> TForm2::fields(int host) const
{
    static const std::array<const char*, 4> prefixes{"HostAddress", "Host2Address", "Host3Address",
                                                     "Host4Address"};
    std::array<QLineEdit*, 6> result{};
    for (int byte = 0; byte < 6; ++byte)
        result[static_cast<std::size_t>(byte)] = findChild<QLineEdit*>(
            QString::fromLatin1(prefixes[static_cast<std::size_t>(host)]) + QString::number(byte));
    return result;
}

void TForm2::FormCreate()
{
    loadHostAddresses(m_settings, m_hosts);
    IntToHostEdit();
}

void TForm2::IntToHostEdit()
{
    for (int host = 0; host < 4; ++host) {
        const HostAddress& stored = m_hosts[static_cast<std::size_t>(host)];
        const AddressFields values = addressToFields({stored.high, stored.low});
        const auto edits = fields(host);
        for (std::size_t byte = 0; byte < 6; ++byte)
            edits[byte]->setText(values[byte]);
    }
}

void TForm2::HostEditToInt()
{
    for (int host = 0; host < 4; ++host) {
        const auto edits = fields(host);
        AddressFields values;
        bool usable = true;
        // Tested from byte 5 down. A field that is not hexadecimal counts as
        // empty: converted, it would carry -1 into the neighbouring bytes.
        for (int byte = 5; byte >= 0; --byte) {
            values[static_cast<std::size_t>(byte)] = edits[static_cast<std::size_t>(byte)]->text();
            const QString& text = values[static_cast<std::size_t>(byte)];
            if (text.isEmpty() || !isHexText(text))
                usable = false;
        }
        // The conversion runs only when all six fields passed the test.
        const std::optional<SixByteAddress> address =
            usable ? addressFromFields(values) : std::nullopt;
        if (!address) {
            m_dialogs.message(this, texts::HostAddressErrors[static_cast<std::size_t>(host)]);
            return;
        }
        m_hosts[static_cast<std::size_t>(host)] = {address->High, address->Low};
        m_hostBytes[static_cast<std::size_t>(host)] = address->bytes();
    }
}

void TForm2::Button1Click()
{
    HostEditToInt();
    // A store that fails is told over the dialog, which then closes as after
    // any save: the addresses typed hold for this session, as the fields and
    // memory keep them, and only the next start loses them.
    try {
        storeHostAddresses(m_settings, m_hosts);
    } catch (const SystemError& error) {
        m_dialogs.error(this, error.text());
    }
    accept();
}

} // namespace qxt
