// CAboutDlg: the About box (template 100). Its address button opens the
// program's documentation, the README installed beside the program.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>
#include <map>
#include <string>

namespace tv {

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    // moduleDir: the program's directory (ending in a separator).
    explicit CAboutDlg(const std::wstring& moduleDir, QWidget* parent = nullptr);

    // The address button 1000 shows and opens.
    QUrl HomepageAddress() const;
    QWidget* GetDlgItem(int id) const;
    // Replaces the opener (the desktop's default handler); for tests.
    void SetOpener(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }

  private:
    std::wstring moduleDir_;
    std::map<int, QWidget*> controls_;
    std::function<bool(const QUrl&)> opener_;
};

}  // namespace tv
