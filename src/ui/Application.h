#pragma once
// What the program tells the desktop about itself at start-up.

class QApplication;

namespace qv {

// The application's name ("Quiltview", which titles the error box) and its desktop
// entry. No display name: on X11 Qt would then add " — Quiltview" to every window's
// title ("Create the HTML Page — Quiltview"), and the windows' titles are fixed.
void SetUpApplication(QApplication& application);

}  // namespace qv
