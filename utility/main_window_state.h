// The main window's state that its child dialogs share: the utility's one
// adapter record, the family of the selected adapter, and the chain of
// numbered dialogs. The main window fills it: adapter selection opens the
// record and sets the family, and the window starts the chain at 0 and sets
// it back after every child dialog it runs. Each numbered child dialog
// registers its window under its number when it opens and makes itself the
// active dialog; the main window walks the chain from the active dialog
// through the openers' numbers to close every open dialog.
#pragma once

#include <array>

#include "platform/vxwlan/vxwlan.h"

class CDialog;

namespace vx::utility {

// The utility's one adapter record: every driver-access call of the windows
// goes through it. Closed (handle -1) until adapter selection opens it.
extern vxwlan::WlanAdapter AppWlanAdapter;

// Which of the built-in hardware-id families the selected adapter belongs
// to; 1 when no adapter was selected or its id matched none.
extern int AdapterFamily;

// Dialog numbers: 0 the main window, 1 station settings, 2 advanced
// settings, 3 WEP keys, 4 information, 5 access-point settings, 6 MAC
// filter, 8 WEP key rules.
inline constexpr int kInformationDialogNumber = 4;
inline constexpr int kNumberedDialogCount = 9;
// The window each numbered dialog registered when it opened (entry 0 and 7
// stay empty).
extern std::array<CDialog*, kNumberedDialogCount> NumberedDialogWindows;
// The number of the dialog on top.
extern int ActiveDialogNumber;

}  // namespace vx::utility
