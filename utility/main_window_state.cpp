// The main window's shared state (see main_window_state.h).
#include "utility/main_window_state.h"

namespace vx::utility {

vxwlan::WlanAdapter AppWlanAdapter;
int AdapterFamily = 1;
std::array<CDialog*, kNumberedDialogCount> NumberedDialogWindows{};
int ActiveDialogNumber = 0;

}  // namespace vx::utility
