// A menu of res/ as a Qt menu: one action per item, carrying its command
// number as data, with the text the window gives for it.
#pragma once

#include <QMenu>
#include <functional>
#include <memory>
#include <string>

#include "res/resources.h"

namespace tv {

using MenuItemText = std::function<std::wstring(const res::MenuItem& item)>;
using MenuCommand = std::function<void(int command)>;

// Null when there is no such menu. A chosen item runs onCommand on context's
// thread after the menu has closed (queued), so that a command may end the
// window that showed the menu.
std::unique_ptr<QMenu> BuildResourceMenu(int menuId, const MenuItemText& textOf, QObject* context,
                                         const MenuCommand& onCommand);

// Adds an item that is not in the resource, the same way.
QAction* AddMenuCommand(QMenu& menu, int command, const std::wstring& text, QObject* context,
                        const MenuCommand& onCommand);

}  // namespace tv
