// CAboutDlg: the About box (template 100). Its address button opens the
// program's documentation, the README beside the program (or, for an
// installed program, in <prefix>/share/doc/tallyvane/); under
// it, what the meter is watching.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <map>
#include <string>

class QLabel;
class QMessageBox;

namespace tv {

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    // moduleDir: the program's directory (ending in a separator); monitoring:
    // the watched interface and address, empty while none is.
    explicit CAboutDlg(const std::wstring& moduleDir, const std::wstring& monitoring = {},
                       QWidget* parent = nullptr);

    // The address button 1000 shows and opens.
    QUrl HomepageAddress() const;
    // The address as a reader wants it: a path for a local file.
    QString ReadableAddress() const;
    QWidget* GetDlgItem(int id) const;
    QLabel* MonitoringLabel() const { return monitoringLabel_; }
    // The box that says the address could not be opened; null before.
    QMessageBox* OpenFailureBox() const { return openFailureBox_; }
    // Replaces the opener (the desktop's default handler); for tests.
    void SetOpener(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OpenAddress();

    std::wstring moduleDir_;
    std::map<int, QWidget*> controls_;
    std::function<bool(const QUrl&)> opener_;
    QLabel* monitoringLabel_ = nullptr;
    QPointer<QMessageBox> openFailureBox_;
};

}  // namespace tv
