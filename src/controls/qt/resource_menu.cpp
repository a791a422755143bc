/*
 * Builds a Qt menu from a menu resource, adding one action for each item with the text that the
 * caller's textOf gives. Each action keeps its command number as data and, when triggered, calls
 * onCommand with that number through a queued connection.
 */
#include "controls/qt/resource_menu.h"

#include <QAction>

#include "controls/qt/qt_text.h"

namespace tv {

std::unique_ptr<QMenu> BuildResourceMenu(int menuId, const MenuItemText& textOf, QObject* context,
                                         const MenuCommand& onCommand) {
    const res::MenuTemplate* resource = res::FindMenu(menuId);
    if (resource == nullptr) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(ToQString(resource->popupTitle));
    for (const res::MenuItem& item : resource->items) {
        AddMenuCommand(*menu, item.command, textOf(item), context, onCommand);
    }
    return menu;
}

QAction* AddMenuCommand(QMenu& menu, int command, const std::wstring& text, QObject* context,
                        const MenuCommand& onCommand) {
    QAction* action = menu.addAction(ToQString(text));
    action->setData(command);
    QObject::connect(
        action, &QAction::triggered, context, [onCommand, command] { onCommand(command); },
        Qt::QueuedConnection);
    return action;
}

}  // namespace tv
