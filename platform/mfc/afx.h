// The MFC stand-in as one header.
#pragma once

#include "platform/mfc/afx_app.h"
#include "platform/mfc/afx_controls.h"
#include "platform/mfc/afx_dialog.h"
#include "platform/mfc/afx_msgmap.h"
#include "platform/mfc/afx_string.h"
#include "platform/mfc/afx_wnd.h"
