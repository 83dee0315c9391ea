// A user for tests: answers message boxes and pop-up menus from queues of
// prepared answers, records each box and menu it was shown, and runs a
// script when a modal loop starts for a dialog.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/win_user.h"

namespace vx::win32 {

class ScriptedUser : public UserAgent {
public:
    struct ShownBox {
        HWND owner;
        std::u16string text;
        std::u16string caption;
        UINT type;
        int answer;
    };
    struct ShownMenu {
        std::vector<MenuItemView> items;
        UINT command;
    };

    // Installs itself as the process's user agent; the destructor restores
    // the default.
    ScriptedUser();
    ~ScriptedUser() override;

    // The next boxes are answered with these buttons, in order; with none
    // left a box gets its first button (OK, Yes, ...).
    void answerBoxes(std::vector<int> buttons);
    // The next menus choose these commands (0 dismisses).
    void chooseCommands(std::vector<UINT> commands);
    // Runs `script` each time a modal loop starts for a dialog whose caption
    // is `caption` (an empty caption matches every dialog).
    void onDialog(std::u16string caption, std::function<void(HWND)> script);

    const std::vector<ShownBox>& boxes() const { return boxes_; }
    const std::vector<ShownMenu>& menus() const { return menus_; }

    void messageBox(MessageBoxRequest& request) override;
    void popupMenu(PopupMenuRequest& request) override;
    void modalLoopStarted(HWND dialog) override;

private:
    std::deque<int> buttons_;
    std::deque<UINT> commands_;
    std::vector<std::pair<std::u16string, std::function<void(HWND)>>> scripts_;
    std::vector<ShownBox> boxes_;
    std::vector<ShownMenu> menus_;
};

int FirstButtonOf(UINT type);

}  // namespace vx::win32
