#!/bin/sh
# The Debian package as a user gets it: built with cpack, checked with
# lintian, desktop-file-validate and appstreamcli, unpacked into a tree of its
# own, then used: the batch mode on a real clip without a display, and the
# window started from the desktop entry's command under Xvfb.
# usage: test_package.sh <build folder> <source folder>
set -eu
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
fail() { printf 'test_package: FAIL: %s\n' "$*" >&2; exit 1; }

app_id=com.zelmora.Frameloom
desktop-file-validate "$src/packaging/$app_id.desktop" || fail "desktop entry"
appstreamcli validate --no-net --explain "$build/packaging/$app_id.metainfo.xml" \
    || fail "AppStream metadata"

(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/deb/*.deb)
printf 'package: %s\n' "$(basename "$deb")"
dpkg-deb --field "$deb" Depends
# Errors fail the test; warnings are listed for the release notes.
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" || fail "lintian found errors"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/frameloom usr/lib/frameloom/frameloom usr/lib/frameloom/realesrgan/frameloom-upscale \
         usr/lib/frameloom/realesrgan/realesr-animevideov3.int8 \
         usr/lib/frameloom/realesrgan/realesrgan-ncnn-vulkan usr/lib/frameloom/Languages/German.lang.txt \
         usr/lib/frameloom/license.txt usr/share/applications/$app_id.desktop \
         usr/share/metainfo/$app_id.metainfo.xml usr/share/icons/hicolor/scalable/apps/$app_id.svg \
         usr/share/icons/hicolor/48x48/apps/$app_id.png \
         usr/lib/frameloom/realesrgan/models/realesr-animevideov3-x2.bin; do
    [ -e "$root/$f" ] || fail "the package holds no $f"
done
# Installed for real, the tools folder's links reach the system's ffmpeg;
# in this tree, /usr/bin is the tree's own.
for tool in ffmpeg ffprobe; do ln -s "$(command -v $tool)" "$root/usr/bin/$tool"; done

# The batch mode, from a terminal without a display.
ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 -c:v libx264 \
    -pix_fmt yuv420p "$work/clip.mp4"
mkdir "$work/home"
# As a user, for whom the program folder is not writable (root writes anywhere).
as_user=""
if [ "$(id -u)" -eq 0 ]; then
    chmod 777 "$work" "$work/home"
    as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
fi
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work/home" TMPDIR="$work/home" \
    $as_user "$root/usr/bin/frameloom" --batch --upscale-on cpu "$work/clip.mp4" \
    > "$work/batch.log" 2>&1 || { cat "$work/batch.log"; fail "the installed batch mode"; }
[ -s "$work/clip (2).mp4" ] || fail "the installed batch mode wrote no result"
# The program folder is not writable for a user: settings go to the home.
[ -d "$work/home/.local/share/ZELMORA/Frameloom" ] || fail "no data folder in the home"

# The window, from the desktop entry's command.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$app_id.desktop")
command=$(printf '%s' "$exec_line" | sed "s|%F|'$work/clip.mp4'|")
cat > "$work/window.sh" <<SCRIPT
PATH="$root/usr/bin:\$PATH" HOME="$work/home" QT_QPA_PLATFORM=xcb $command &
pid=\$!
for i in \$(seq 1 100); do
    xwininfo -root -tree 2>/dev/null | grep -q '"ZELMORA - Frameloom"' && break
    sleep 0.1
done
found=\$(xwininfo -root -tree | grep -c '"ZELMORA - Frameloom"' || true)
kill \$pid
[ "\$found" -ge 1 ]
SCRIPT
xvfb-run -a -s "-screen 0 1280x800x24" sh "$work/window.sh" || fail "the window did not open"
printf 'test_package: the package installs and runs\n'
