#pragma once
// What the program tells the desktop about itself at start-up.

#include <optional>
#include <string>
#include <vector>

class QApplication;

namespace qv {

// The page the program was started with (`quiltview album/index.html`, a file manager's
// "Open With"), from the arguments Qt left (its own options taken out): the first that is
// not an option, or any after "--"; as the file system's bytes. Nullopt for none.
std::optional<std::string> PageArgument(const std::vector<std::string>& arguments);

// The application's name ("Quiltview", which titles the error box) and its desktop
// entry. No display name: on X11 Qt would then add " — Quiltview" to every window's
// title ("Create the HTML Page — Quiltview"), and the windows' titles are fixed.
void SetUpApplication(QApplication& application);

}  // namespace qv
