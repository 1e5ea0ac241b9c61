#pragma once
// The window's small pictures, drawn at run time (16 x 16, scaled by Qt on high-dpi
// screens). The disabled look of a button's picture is derived by Qt from the normal one.

#include <QIcon>

namespace qv {

QIcon OpenFolderIcon();
QIcon ClosedFolderIcon();
QIcon FileIcon();
QIcon GenerateIcon();  // a page with a grid of pictures
QIcon ViewHtmlIcon();  // a page with angle brackets
QIcon OkIcon();        // a green tick

}  // namespace qv
