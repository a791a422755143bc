// The tray icon and the two menus of the meter window.
//
// Linux has two kinds of tray host. An XEmbed tray (xfce, trayer, ...) passes
// the clicks to the program, which shows its menu itself; a StatusNotifier
// host (KDE, GNOME with its extension) shows a menu the program has exported
// beforehand. So the tray menu is built once and given to the icon, which
// serves both, and a left click arrives as "activated" on both.
#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "base/wide_text.h"
#include "controls/qt/qt_text.h"
#include "controls/qt/resource_menu.h"
#include "log/log.h"
#include "meter/qt/tallyvane_dlg.h"
#include "meter/window_rules.h"

namespace tv {

void CTallyvaneDlg::PrepareTrayBitmaps() {
    // Every pixel opaque, as the all-black mask makes the icon.
    m_imgTrayPicture = QImage(PushGraphModel::kMiniatureSize, PushGraphModel::kMiniatureSize,
                              QImage::Format_RGB32);
    m_imgTrayPicture.fill(Qt::black);
}

std::unique_ptr<QMenu> CTallyvaneDlg::BuildMenu(int menuId) {
    return BuildResourceMenu(
        menuId,
        [this](const res::MenuItem& item) {
            const std::wstring key = MenuItemKey(item.command);
            return key.empty() ? item.text : m_localizer.Localize(key);
        },
        this, [this](int command) { OnCommand(command); });
}

void CTallyvaneDlg::AddTrayIcon() {
    m_pTray = new QSystemTrayIcon(m_hIcon, this);
    m_pTray->setToolTip(ToQString(m_localizer.Localize(L"Tallyvane")));
    if (std::unique_ptr<QMenu> menu = BuildMenu(res::IDR_TRAY_MENU)) {
        m_pTrayMenu = menu.release();
        m_pTrayMenu->setParent(this, m_pTrayMenu->windowFlags());
        m_pTray->setContextMenu(m_pTrayMenu);
        ShowStartWithDesktopState();
        // An XEmbed host leaves the menu to us, and Qt opens it with its left
        // edge at the cursor: once it is open, it is right-aligned. (A
        // StatusNotifier host draws the menu itself; ours stays hidden.)
        connect(m_pTrayMenu, &QMenu::aboutToShow, this, [this] {
            // The entry may have been changed from outside since.
            ShowStartWithDesktopState();
            QTimer::singleShot(0, this, [this] {
                if (m_pTrayMenu != nullptr && m_pTrayMenu->isVisible()) {
                    PlaceTrayMenuAtCursor();
                }
            });
        });
    }
    connect(m_pTray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    show();  // shows a hidden window; does not raise or restore
                } else if (reason == QSystemTrayIcon::Context && m_pTrayMenu == nullptr) {
                    OnTrayMenu();
                }
            });
    m_pTray->show();
}

void CTallyvaneDlg::ShowStartWithDesktopState() {
    if (m_pTrayMenu == nullptr) {
        return;
    }
    for (QAction* action : m_pTrayMenu->actions()) {
        if (action->data().toInt() == ID_TRAY_START_WITH_DESKTOP) {
            AutostartService& autostart = m_platform.Autostart();
            action->setCheckable(true);
            action->setEnabled(autostart.Available());  // no home, nowhere to write
            action->setChecked(autostart.Enabled());
        }
    }
}

void CTallyvaneDlg::OnStartWithDesktop() {
    AutostartService& autostart = m_platform.Autostart();
    std::wstring problem;
    const bool on = !autostart.Enabled();
    if (on ? autostart.Enable(problem) : autostart.Disable(problem)) {
        LogInfo(on ? L"Autostart entry written: %ls" : L"Autostart entry removed: %ls",
                autostart.Where().c_str());
    } else {
        LogWarning(L"The autostart entry could not be changed: %ls", problem.c_str());
        auto* box =
            new QMessageBox(QMessageBox::Warning, ToQString(m_localizer.Localize(L"Tallyvane")),
                            ToQString(problem), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    ShowStartWithDesktopState();
}

void CTallyvaneDlg::PlaceTrayMenuAtCursor() {
    const QPoint cursor = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(cursor);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen != nullptr ? screen->geometry() : QRect(cursor, QSize(1, 1));
    const QSize size = m_pTrayMenu->size();
    const MenuPlacement at =
        RightAlignedMenu(cursor.x(), cursor.y(), size.width(), size.height(), area.left(),
                         area.top(), area.left() + area.width(), area.top() + area.height());
    m_pTrayMenu->move(at.left, at.top);
}

void CTallyvaneDlg::OnTrayMenu() {
    // Reached only when the tray menu could not be built: say so as the
    // resource loader would.
    const QString caption = ToQString(m_localizer.Localize(L"Tallyvane"));
    if (res::FindMenu(res::IDR_TRAY_MENU) == nullptr) {
        QMessageBox::information(this, caption,
                                 ToQString(m_localizer.Localize(L"找不到资源菜单！")));
        return;
    }
    QMessageBox::information(this, caption, ToQString(m_localizer.Localize(L"找不到子菜单！")));
}

void CTallyvaneDlg::UpdateTrayIcon(const std::wstring& tooltip) {
    {
        QPainter painter(&m_imgTrayPicture);
        m_graph.DrawMiniature(painter);
    }
    if (m_pTray == nullptr) {
        return;
    }
    // The same miniature, drawn at whatever size the tray host asks for.
    m_pTray->setIcon(m_graph.MiniatureIcon());
    m_pTray->setToolTip(ToQString(tooltip));
}

void CTallyvaneDlg::RemoveTrayIcon() {
    if (m_pTray == nullptr) {
        return;
    }
    m_pTray->hide();
    m_pTray->setContextMenu(nullptr);
    delete m_pTray;
    m_pTray = nullptr;
    delete m_pTrayMenu;
    m_pTrayMenu = nullptr;
}

std::unique_ptr<QMenu> CTallyvaneDlg::BuildContextMenu() {
    std::unique_ptr<QMenu> menu = BuildMenu(res::IDR_POPUP_MENU);
    if (!menu) {
        return nullptr;
    }
    // The About item that a Windows system menu would carry.
    const std::wstring about = res::LoadString(res::IDS_ABOUTBOX);
    if (!about.empty()) {
        menu->addSeparator();
        AddMenuCommand(*menu, IDM_ABOUTBOX, about, this,
                       [this](int command) { OnCommand(command); });
    }
    return menu;
}

}  // namespace tv
