#!/usr/bin/env bash
# Takes the README's pictures: three sample photos are drawn, the real program is
# driven under Xvfb (photos added, captions typed, Generate pressed, settings chosen),
# and the generated page is photographed in headless Chromium.
#   docs/screenshots/make-screenshots.sh [build folder]    (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
driver="$build/tests/ui-generate/ui_generate_screenshots"
[ -x "$driver" ] || { echo "build $driver first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/album"

# Sample photos: a sky gradient over softly textured ground, encoded with cjpeg.
ground() { convert -size "$1" -seed "$2" plasma:fractal -colorspace gray -blur 0x3 -auto-level \
             -colorspace sRGB -type TrueColor +level-colors "$3","$4" "$5"; }
cd "$work/photos"
ground 640x210 3 '#2e5b22' '#8fc45a' g1.ppm
ground 480x260 5 '#1d1826' '#5a4050' g2.ppm
ground 640x200 9 '#145a73' '#5fc1d0' g3.ppm
ground 640x70 2 '#c9b27a' '#f0e2b8' g4.ppm
convert -size 640x480 gradient:'#5fa8e8'-'#fdf3d8' g1.ppm -gravity south -composite \
        -fill '#ffe27a' -draw 'circle 480,110 480,150' meadow.ppm
convert -size 480x640 gradient:'#1b2a4a'-'#f28c38' -fill '#ffd27a' -draw 'circle 240,370 240,412' \
        g2.ppm -gravity south -composite sunset.ppm
convert -size 640x427 gradient:'#9fd3f0'-'#e8f6fb' g3.ppm -gravity south -composite \
        g4.ppm -gravity south -composite beach.ppm
for f in meadow sunset beach; do cjpeg -quality 90 "$f.ppm" > "$f.jpg"; done
rm -f ./*.ppm
cd "$root"

# The settings dialog, photographed while the driver has it open.
xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb \
  "$driver" "$work/photos" "$work/album/album.html" "$work"
cp "$work/settings-dialog.png" "$here/settings-dialog.png"

# The main window with a page opened again and an entry moved, its list's menu open.
xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb \
  "$build/tests/ui-main/quiltview_screenshot" --editing "$here/editing-page.png"

# The page as a browser shows it.
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=760,190 \
  --screenshot="$here/generated-page.png" "file://$work/album/album.html" 2>/dev/null
# A phone's portrait, stored on its side with EXIF orientation 6, beside a landscape:
# the page made by quiltview-cli shows both thumbnails upright.
mkdir -p "$work/phone/page"
cd "$work/phone"
convert -size 480x640 gradient:'#87ceeb'-'#2e8b57' -fill '#fff8dc' -draw 'circle 240,160 240,110' \
        -fill '#654321' -draw 'rectangle 200,420 280,640' -fill '#228b22' -draw 'circle 240,380 240,300' \
        -quality 92 upright.jpg
jpegtran -rotate 270 -outfile phone.jpg upright.jpg
exiftool -q -overwrite_original -Orientation#=6 -Make=Phone phone.jpg
convert -size 640x480 gradient:'#ffa07a'-'#4682b4' -fill '#ffffe0' -draw 'circle 480,120 480,80' \
        -fill '#2f4f4f' -draw 'polygon 0,480 200,250 400,480' -quality 92 harbour.jpg
printf 'phone.jpg\tA portrait from a phone, stored on its side\nharbour.jpg\tA landscape\n' > captions.txt
"$build/src/cli/quiltview-cli" --quiet --captions captions.txt --columns 2 -o page/index.html phone.jpg harbour.jpg
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=560,185 \
  --screenshot="$here/upright-page.png" "file://$work/phone/page/index.html" 2>/dev/null

# The responsive page of all these photos, as a phone (390 x 844, 3 device pixels to the
# pixel) and a desktop (1280 x 800, 2) show it, through puppeteer-core (npm ci in
# tests/browser/responsive) and Debian's chromium.
mkdir -p "$work/responsive/page"
cd "$work/responsive"
cp "$work/photos/meadow.jpg" "$work/photos/sunset.jpg" "$work/photos/beach.jpg" \
   "$work/phone/phone.jpg" "$work/phone/harbour.jpg" .
printf 'meadow.jpg\tThe meadow behind the house, on the first warm morning of the year\nsunset.jpg\tSunset\nbeach.jpg\tThe beach &amp; the dunes\nphone.jpg\tFrom a phone\n' > captions.txt
"$build/src/cli/quiltview-cli" --quiet --responsive --captions captions.txt --columns 4 --title "Our summer" \
  -o page/index.html meadow.jpg sunset.jpg beach.jpg phone.jpg harbour.jpg
checks="$root/tests/browser/responsive"
node "$checks/check-page.mjs" phone page/index.html "$work/phone-full.png" 4 >/dev/null
node "$checks/check-page.mjs" desktop page/index.html "$work/desktop-full.png" 4 >/dev/null
# Half the size: the README shows them at the screens' CSS size.
convert "$work/phone-full.png" -crop 1170x1500+0+0 -resize 50% "$here/responsive-phone.png"
convert "$work/desktop-full.png" -crop 2560x900+0+0 -resize 50% "$here/responsive-desktop.png"
cd "$root"
ls -l "$here"/*.png
