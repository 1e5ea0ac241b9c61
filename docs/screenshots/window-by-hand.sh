#!/usr/bin/env bash
# Uses the window as a person does, under Xvfb with a window manager (openbox), driven by
# xdotool, and photographs it with ImageMagick's import:
#   - a.jpg clicked, then c.jpg right-clicked, "Delete Image", Enter: c.jpg goes to the
#     trash ($XDG_DATA_HOME/Trash), a.jpg stays (trash-question.png);
#   - two pictures added and a caption typed: it is the second one's (caption.png);
#   - the window made 1000 x 700: the lists take the room (grown-window.png);
#   - the page settings dialog at the desktop's scale and at 200 % (settings-100.png,
#     settings-200.png).
#   docs/screenshots/window-by-hand.sh [build folder]    (default: build)
# Needs xvfb-run, openbox, xdotool and imagemagick (apt-get install xdotool openbox).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program="$build/src/app/quiltview"
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }

if [ -z "${QV_BY_HAND_INSIDE:-}" ]; then
    export QV_BY_HAND_INSIDE=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/data" "$work/album"
export XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb
cd "$work/photos"
convert -size 640x480 gradient:'#5fa8e8'-'#fdf3d8' -quality 90 a.jpg
convert -size 480x640 gradient:'#1b2a4a'-'#f28c38' -quality 90 b.jpg
convert -size 640x427 gradient:'#9fd3f0'-'#2e5b22' -quality 90 c.jpg
convert -size 640x480 gradient:'#aa3355'-'#ffeecc' -quality 90 backgrounds_mate_nature_long_name.jpg

openbox >/dev/null 2>&1 &
sleep 1

shot() { import -window root "$here/$1"; }
window() { xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1; }
# Clicks at x, y in the client area of window $1 (button $4, default 1).
click() {
    xdotool mousemove --window "$1" --sync "$2" "$3" click "${4:-1}"
    sleep 0.4
}
double() {
    xdotool mousemove --window "$1" --sync "$2" "$3" click --repeat 2 --delay 80 1
    sleep 1
}
# The file list's rows: its top at 112, 18 pixels a row at the window's font.
row() { echo $((112 + 9 + 18 * $1)); }

"$program" >"$work/out.log" 2>&1 &
main=$(window Quiltview)
sleep 1

# Right click on c.jpg (the fourth name: a.jpg, b.jpg, backgrounds..., c.jpg) after a.jpg.
click "$main" 380 "$(row 0)"
click "$main" 380 "$(row 3)" 3
xdotool key --clearmodifiers Down Return
sleep 0.8
shot trash-question.png
xdotool key Return
sleep 0.8
echo "in the trash: $(ls "$XDG_DATA_HOME/Trash/files" 2>/dev/null | tr '\n' ' ')"
echo "in the folder: $(ls "$work/photos" | tr '\n' ' ')"

# Two pictures added, then a caption typed.
double "$main" 380 "$(row 0)"
double "$main" 380 "$(row 1)"
click "$main" 120 250
xdotool type --delay 40 "The second picture"
sleep 0.5
shot caption.png

# The window made larger.
xdotool windowsize --sync "$main" 1000 700
sleep 1
shot grown-window.png

# The settings dialog: Generate, a page name in the save dialog, then the dialog.
settings() {
    click "$main" 248 $((700 - 348 + 324))
    sleep 1
    xdotool type --delay 30 "$work/album/album$1.html"
    xdotool key Return
    sleep 1
    # "Create the file?" is answered with Enter (Yes).
    xdotool key Return
    sleep 1.5
    shot "settings-$1.png"
    xdotool key Escape
    sleep 0.5
}
settings 100
kill %2 2>/dev/null || true
wait %2 2>/dev/null || true

QT_SCALE_FACTOR=2 "$program" >>"$work/out.log" 2>&1 &
sleep 2
main=$(window Quiltview)
sleep 1
# Every length twice as long: the first file, then Generate.
double "$main" $((2 * 380)) $((2 * $(row 0)))
click "$main" $((2 * 248)) $((2 * 324))
sleep 1
xdotool type --delay 30 "$work/album/album200.html"
xdotool key Return
sleep 1
xdotool key Return
sleep 2
shot settings-200.png
cat "$work/out.log"
