#include "meter/qt/about_dlg.h"

#include <QDesktopServices>
#include <QPushButton>

#include "controls/qt/dialog_template.h"
#include "controls/qt/qt_text.h"

namespace tv {

CAboutDlg::CAboutDlg(const std::wstring& moduleDir, QWidget* parent)
    : QDialog(parent),
      moduleDir_(moduleDir),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    if (const res::DialogTemplate* dialog = res::FindDialog(res::IDD_ABOUTBOX)) {
        controls_ = BuildDialogControls(this, *dialog);
    }
    setFixedSize(size());  // a modal frame: not resizable
    if (auto* ok = qobject_cast<QPushButton*>(GetDlgItem(1))) {
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
    if (auto* address = qobject_cast<QPushButton*>(GetDlgItem(1000))) {
        address->setText(HomepageAddress().toString());
        // Opens the address; the box stays open.
        connect(address, &QPushButton::clicked, this, [this] { opener_(HomepageAddress()); });
    }
}

QUrl CAboutDlg::HomepageAddress() const {
    return QUrl::fromLocalFile(ToQString(moduleDir_ + L"README.md"));
}

QWidget* CAboutDlg::GetDlgItem(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

}  // namespace tv
