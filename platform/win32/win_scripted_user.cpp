// The scripted user of tests.
#include "platform/win32/win_scripted_user.h"

namespace vx::win32 {

ScriptedUser::ScriptedUser() { SetUserAgent(this); }
ScriptedUser::~ScriptedUser() {
    // Another agent may have been installed since; it stays in place, and this object clears the
    // slot when it still holds it.
    if (CurrentUserAgent() == this) SetUserAgent(nullptr);
}

void ScriptedUser::answerBoxes(std::vector<int> buttons) { buttons_.insert(buttons_.end(), buttons.begin(), buttons.end()); }

void ScriptedUser::chooseCommands(std::vector<UINT> commands) {
    commands_.insert(commands_.end(), commands.begin(), commands.end());
}

void ScriptedUser::onDialog(std::u16string caption, std::function<void(HWND)> script) {
    scripts_.emplace_back(std::move(caption), std::move(script));
}

void ScriptedUser::messageBox(MessageBoxRequest& request) {
    int button = FirstButtonOf(request.type);
    if (!buttons_.empty()) {
        button = buttons_.front();
        buttons_.pop_front();
    }
    // Recorded before the answer goes out, so the record is in place by the time the asking loop
    // wakes.
    boxes_.push_back(ShownBox{request.owner, request.text, request.caption, request.type, button});
    request.answer(button);
}

void ScriptedUser::popupMenu(PopupMenuRequest& request) {
    UINT command = 0;
    if (!commands_.empty()) {
        command = commands_.front();
        commands_.pop_front();
    }
    // MenuItems is read now because the caller may change or destroy the menu once it has its
    // answer; the record keeps the items as shown.
    menus_.push_back(ShownMenu{MenuItems(request.menu), command});
    request.answer(command);
}

void ScriptedUser::modalLoopStarted(HWND dialog) {
    // Read once, so a script that changes the caption does not affect which later scripts match.
    const std::u16string caption = WindowText(dialog);
    // Copies: a script may add scripts or open further dialogs.
    auto scripts = scripts_;
    for (auto& [wanted, script] : scripts)
        if (wanted.empty() || wanted == caption) script(dialog);
}

}  // namespace vx::win32
