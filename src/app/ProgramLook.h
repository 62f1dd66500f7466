#pragma once

class QApplication;

// What every window of the program shares: its icon (dialogs without an owner included, and
// their message boxes) and Qt's own texts (standard buttons, context menus) in Simplified
// Chinese, like the rest of the interface. GUI thread only.
namespace ProgramLook {

// Call once, right after the application object exists. Qt's translations that are not
// installed leave its texts in English; nothing else depends on them.
void Apply(QApplication& application);

} // namespace ProgramLook
