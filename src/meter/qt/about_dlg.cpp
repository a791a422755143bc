#include "meter/qt/about_dlg.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "controls/qt/dialog_template.h"
#include "controls/qt/qt_text.h"

namespace tv {

CAboutDlg::CAboutDlg(const std::wstring& moduleDir, const std::wstring& monitoring, QWidget* parent)
    : QDialog(parent),
      moduleDir_(moduleDir),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    if (const res::DialogTemplate* dialog = res::FindDialog(res::IDD_ABOUTBOX)) {
        controls_ = BuildDialogControls(this, *dialog);
    }
    if (auto* ok = qobject_cast<QPushButton*>(GetDlgItem(1))) {
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
    auto* address = qobject_cast<QPushButton*>(GetDlgItem(1000));
    if (address != nullptr) {
        address->setToolTip(ReadableAddress());
        // Opens the address; the box stays open.
        connect(address, &QPushButton::clicked, this, &CAboutDlg::OpenAddress);
    }
    // One line more under the address button: what is being measured.
    if (!monitoring.empty() && address != nullptr) {
        monitoringLabel_ = new QLabel(ToQString(monitoring), this);
        monitoringLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        constexpr int kGap = 4;
        const QRect button = address->geometry();
        const int rightMargin = width() - (button.right() + 1);
        const int bottomMargin = height() - (button.bottom() + 1);
        const int top = button.bottom() + 1 + kGap;
        const int lineHeight = monitoringLabel_->sizeHint().height();
        const int lineWidth = std::max(button.width(), monitoringLabel_->sizeHint().width());
        monitoringLabel_->setGeometry(button.x(), top, lineWidth, lineHeight);
        resize(std::max(width(), button.x() + lineWidth + rightMargin),
               top + lineHeight + bottomMargin);
    }
    setFixedSize(size());  // a modal frame: not resizable
}

void CAboutDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The button shows as much of the address as fits, cut in the middle
    // where it must be; the whole address is in its tooltip.
    if (auto* address = qobject_cast<QPushButton*>(GetDlgItem(1000))) {
        QStyleOptionButton option;
        option.initFrom(address);
        const int padding =
            2 * (address->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, address) +
                 address->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, address));
        const int room = std::max(0, address->width() - padding);
        address->setText(
            address->fontMetrics().elidedText(ReadableAddress(), Qt::ElideMiddle, room));
    }
}

void CAboutDlg::OpenAddress() {
    const QUrl url = HomepageAddress();
    if (opener_(url)) {
        return;
    }
    // Nothing could open it: say so, with the address to copy.
    auto* box =
        new QMessageBox(QMessageBox::Information, windowTitle(),
                        tr("The address could not be opened. It is:\n\n%1").arg(ReadableAddress()),
                        QMessageBox::Ok, this);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAttribute(Qt::WA_DeleteOnClose);
    openFailureBox_ = box;
    box->open();
}

QUrl CAboutDlg::HomepageAddress() const {
    // Beside the program in a build tree or a portable copy; an installed
    // program (<prefix>/bin) finds it in <prefix>/share/doc/tallyvane/.
    const QString beside = ToQString(moduleDir_ + L"README.md");
    const QString installed =
        QDir::cleanPath(ToQString(moduleDir_ + L"../share/doc/tallyvane/README.md"));
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed)) {
        return QUrl::fromLocalFile(installed);
    }
    return QUrl::fromLocalFile(beside);
}

QString CAboutDlg::ReadableAddress() const {
    return HomepageAddress().toDisplayString(QUrl::PreferLocalFile);
}

QWidget* CAboutDlg::GetDlgItem(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

}  // namespace tv
