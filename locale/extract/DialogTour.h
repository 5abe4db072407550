// A tour of every window of the program and of every dialog of Qt's that the
// program opens (message box, input box, both file dialogs with the question
// before replacing a file), with the context menu of each of their controls
// opened: what a user can meet on screen. Used to find the contexts of Qt's texts
// the program needs (pylox-qt-contexts) and by the check that nothing on screen
// is left untranslated.
#pragma once

#include <functional>

class QWidget;
class TApplication;

// Shows, one after the other, every window of application (created and
// translated by the caller), the dialogs above and every popup menu, calling
// visit with each while it is on screen; each is closed afterwards.
void TourAllWindows(TApplication& application, const std::function<void(QWidget*)>& visit);
