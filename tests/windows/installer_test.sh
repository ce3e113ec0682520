#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix and on an X server of its
# own: a silent install puts the program, its soundfont, its licences, the
# Start-menu shortcut and the uninstall entry in place; the installed
# program starts and plays its built-in synthesizer, keeps its settings in
# %APPDATA%\tastiro and ends through its shutdown when asked to; a silent
# install over the running program closes it, which saves, and keeps the
# user's settings; a silent uninstall while it runs closes it too and
# removes everything but those settings. The portable zip, unpacked, keeps
# its settings in the file beside the program instead.
# In the interactive case the user clicks through the installer's pages
# over the running program: it asks for the program to be closed and goes
# on only once it has, and its last page starts the program again.
# Usage: installer_test.sh package scratch-dir current-user|all-users|portable|interactive
#   (package: the installer, or for portable the zip)
set -euo pipefail
installer=$1
scratch=$2
mode=$3
# Wine names the user folder after the account.
user=$(id -un)

fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1; shift
  for ((i = 0; i < tenths; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The program starts with the built-in synthesizer (Wine has no MIDI
# device): its main window shows with no failure message.
start_program() {
  wine "$dir/tastiro.exe" >"$scratch/program.log" 2>&1 &
  program=$!
  # Wine draws the frame: 537x76 around the 529x49 client area.
  wait_for 600 sh -c "xwininfo -root -tree | grep '\"Tastiro\"' | grep -q '537x76'" ||
    fail "the main window did not show: $(xwininfo -root -tree | grep '"Tastiro"')"
  sleep 1
  [ "$(xwininfo -root -tree | grep -c '"Tastiro"')" -eq 1 ] ||
    fail "another window beside the main window: $(xwininfo -root -tree | grep '"Tastiro"')"
}
# The program, asked to end by $1, saved its settings and ended with status 0.
program_ended() {
  local status=0
  wait_for 300 gone "$program" || fail "the program still runs ($1)"
  wait "$program" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with status $status ($1)"
  [ -s "$settings" ] || fail "no settings written to $settings ($1)"
  grep -q '^Drums(0)=0' "$settings" || fail "settings file without the drum keys ($1): $(cat "$settings")"
}
# The program plays through the soundfont the package put beside it into
# the test's own PulseAudio: a key press is heard on the null sink's
# monitor. Asked to end, it saves its settings, with the synthesizer as the
# choice, and ends with status 0.
run_program() {
  start_program
  parec -d null.monitor --raw --format=s16le --rate=48000 --channels=1 >"$scratch/sound.raw" &
  local recorder=$!
  xdotool search --name '^Tastiro$' windowfocus --sync >/dev/null
  xdotool keydown z
  sleep 0.5
  xdotool keyup z
  sleep 1
  kill "$recorder"
  wait "$recorder" || true
  local loudest
  loudest=$(sox -t raw -r 48000 -e signed -b 16 -c 1 "$scratch/sound.raw" -n stat 2>&1 |
    awk '/Maximum amplitude/ {print $3}')
  awk -v peak="${loudest:-0}" 'BEGIN {exit !(peak > 0.01)}' ||
    fail "the key press was not heard (peak ${loudest:-none})"
  wine taskkill /im tastiro.exe >"$scratch/taskkill.log" 2>&1
  program_ended taskkill
  grep -q '^DeviceName=内蔵シンセサイザー' "$settings" ||
    fail "the synthesizer is not the stored choice: $(cat "$settings")"
}
# A setting of the user's own in the file, and a key taken out of it, which
# only a save while the program ends puts back.
change_settings() {
  sed -i -e 's/^Oct=.*/Oct=7\r/' -e '/^Drums(0)=/d' "$settings"
  grep -q '^Oct=7' "$settings" || fail "no octave line in $settings"
}
setting_holds() {
  grep -q '^Oct=7' "$settings" || fail "the setting was lost ($1): $(cat "$settings")"
}
shows() { xwininfo -root -tree | grep -q "\"$1\""; }
# Process $1 has ended (a child not yet waited for is a zombie).
gone() {
  local state
  state=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [[ $state == *") Z"* ]]
}

rm -rf "$scratch"
mkdir -p "$scratch"
export WINEPREFIX="$scratch/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

exec 3>"$scratch/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
# A PulseAudio daemon of the test's own with a null sink, which Wine plays
# into.
mkdir -p "$scratch/pulse"
export PULSE_SERVER="unix:$scratch/pulse/native" PULSE_RUNTIME_PATH="$scratch/pulse"
HOME="$scratch/pulse" XDG_RUNTIME_DIR="$scratch/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-null-sink rate=48000" \
  -L "module-native-protocol-unix socket=$scratch/pulse/native auth-anonymous=1" \
  >"$scratch/pulse.log" 2>&1 &
pulse=$!
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" "$pulse" 2>/dev/null || true
}
trap cleanup EXIT
wait_for 100 test -s "$scratch/display" || fail "Xvfb did not start"
wait_for 300 pactl info >/dev/null 2>&1 || fail "PulseAudio did not start"
export DISPLAY=":$(cat "$scratch/display")"

# Wine's own window frames, so that no window manager is needed.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >"$scratch/reg.log" 2>&1
wineserver -w

case $mode in
  current-user | interactive)
    switch=/CurrentUser
    windows_dir=$(winepath -w "$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Tastiro")
    hive=HKCU
    start_menu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
    ;;
  all-users)
    switch="/AllUsers /D=C:\\Apps\\Tastiro"
    windows_dir='C:\Apps\Tastiro'
    hive=HKLM
    start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
    ;;
  portable) windows_dir='C:\Portable' ;;
  *) fail "unknown mode $mode" ;;
esac
dir=$(winepath -u "$windows_dir")
app_data_settings="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/tastiro/midiConf.ini"
settings=$app_data_settings

if [ "$mode" = portable ]; then
  unzip -q "$installer" -d "$scratch/zip"
  mv "$scratch/zip"/*/ "$dir"
  [ -f "$dir/midiConf.ini" ] || fail "the zip carries no settings file"
  settings="$dir/midiConf.ini"
else
  # shellcheck disable=SC2086  # the switches are words of their own
  wine "$installer" /S $switch >"$scratch/install.log" 2>&1
  wineserver -w
fi

# In place: the program and its licences; once installed, also the
# uninstaller, the shortcut and the uninstall entry with the installed place.
for file in tastiro.exe licence.txt licences/LGPL-3.txt licences/GPL-3.txt TimGM6mb.sf2 \
  TimGM6mb-licence.txt licences/GPL-2.txt licences/LGPL-2.1.txt licences/fluidsynth/LICENSE \
  licences/glib/COPYING licences/pcre2/LICENCE licences/libffi/LICENSE licences/zlib/copyright; do
  [ -f "$dir/$file" ] || fail "not in place: $dir/$file"
done
if [ "$mode" = portable ]; then
  run_program
  [ ! -e "$app_data_settings" ] || fail "the portable copy wrote to $app_data_settings"
  echo "PASS: $mode"
  exit 0
fi
[ -f "$dir/Uninstall.exe" ] || fail "no uninstaller"
[ -f "$start_menu/Tastiro.lnk" ] || fail "no Start-menu shortcut in $start_menu"
[ ! -e "$dir/midiConf.ini" ] || fail "the installed copy carries a settings file of its own"
key='\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tastiro'
wine reg query "$hive$key" /v InstallLocation >"$scratch/reg.txt" 2>&1 || fail "no uninstall entry in $hive"
grep -qiF "$windows_dir" "$scratch/reg.txt" || fail "uninstall entry names another place: $(cat "$scratch/reg.txt")"

run_program

if [ "$mode" = interactive ]; then
  start_program
  marker="$scratch/before-upgrade"
  touch "$marker"
  wine "$installer" /CurrentUser >"$scratch/upgrade.log" 2>&1 &
  upgrade=$!
  # The licence, the install mode and the folder, each taken with Return.
  wait_for 600 shows "Tastiro Setup " || fail "no installer window"
  for page in licence mode folder; do sleep 2; xdotool key Return; done
  wait_for 300 shows "Tastiro Setup" || fail "the installer did not ask to close the program"
  sleep 2
  shows "Tastiro Setup" || fail "the question went away by itself"
  gone "$program" && fail "the installer closed the program without asking"
  [ "$dir/tastiro.exe" -nt "$marker" ] && fail "the program was replaced while it ran"
  # The user closes the program, then chooses Retry.
  wine taskkill /im tastiro.exe >"$scratch/taskkill.log" 2>&1
  program_ended "the user"
  xdotool key Return
  wait_for 300 test "$dir/tastiro.exe" -nt "$marker" || fail "the upgrade did not go on"
  wait_for 300 test "$start_menu/Tastiro.lnk" -nt "$marker" || fail "the upgrade did not end"
  # The last page, with its run box ticked: Explorer starts the program.
  sleep 2
  xdotool key Return
  wait_for 300 gone "$upgrade" || fail "the installer did not end"
  wait_for 600 shows Tastiro || fail "the last page did not start the program"
  wine taskkill /im tastiro.exe >"$scratch/taskkill.log" 2>&1
  wait_for 300 sh -c '! xwininfo -root -tree | grep -q "\"Tastiro\""' || fail "the started program did not end"
  echo "PASS: $mode"
  exit 0
fi

# An upgrade over the running program: the installer closes it as taskkill
# does, so that it saves, and the user's settings hold.
change_settings
start_program
# shellcheck disable=SC2086
wine "$installer" /S $switch >"$scratch/upgrade.log" 2>&1 || fail "the upgrade failed"
program_ended "the upgrade"
setting_holds "the upgrade"
[ -f "$dir/tastiro.exe" ] || fail "no program after the upgrade"

# Uninstalled while it runs: the program is closed and saves first; nothing
# of it is left but the user's settings. The uninstaller runs from a copy of
# itself, so its end is waited for.
change_settings
start_program
wine "$dir/Uninstall.exe" /S $([ "$mode" = all-users ] && echo /AllUsers || echo /CurrentUser) \
  >"$scratch/uninstall.log" 2>&1
program_ended "the uninstall"
wait_for 600 test ! -e "$dir" || fail "left after the uninstall: $(find "$dir")"
wineserver -w
[ ! -e "$start_menu/Tastiro.lnk" ] || fail "the shortcut is left"
if wine reg query "$hive$key" >/dev/null 2>&1; then fail "the uninstall entry is left"; fi
[ -s "$settings" ] || fail "the uninstall removed the user's settings"
setting_holds "the uninstall"
echo "PASS: $mode"
