# shellcheck shell=bash disable=SC2154
# The cases of scripts/real-drivers, sourced by it once the guest is up. Each case_NAME function
# is one case: it returns 0 when it passed, else prints why and returns 1. They run in this
# file's order; each leaves the guest as it found it (the adapter WK000001 plugged, the second
# one not, no login prompt on ttyS1).
#
# What they see from scripts/real-drivers: $work (this side's work folder; $work/share is the
# guest's /opt/wick/work), $talk (scripts/real-drivers.d/qemu-talk), the pseudo-terminals
# $uart_pty (the guest's /dev/ttyS1), $usb0_pty and $usb1_pty (the adapters WK000001 and
# WK000002), and guest SECONDS COMMAND (run as root in the guest, bounded).

# Cases that wait for changes on other branches: they run, but a failure counts as skipped, not
# failed, until their name is taken out of this list.
# shellcheck disable=SC2034 # read by scripts/real-drivers
after_merge=()

cli=/opt/wick/bin/wickflash-cli
uart=/dev/ttyS1
by_id=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_WK000001-if00-port0
by_id2=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_WK000002-if00-port0

fail() {
  echo "$*"
  return 1
}

# A channel data image (.tvu) of DATA blocks of 8 KiB, each followed by a blank one (all 0xFF,
# not sent), and a short last block, in the shared folder; the box must end up holding exactly it.
# At the protocol's pacing a data block takes about 1.1 s, a blank one 0.06 s.
make_image() {
  local name=$1 data=$2 i
  for ((i = 0; i < data; i++)); do
    head -c 8192 /dev/urandom
    head -c 8192 /dev/zero | tr '\0' '\377'
  done >"$work/share/$name.tvu"
  head -c 1808 /dev/urandom >>"$work/share/$name.tvu"
}

# wickbox playing the box on a pseudo-terminal, saving what it receives; bounded by timeout.
start_box() {
  local name=$1 pty=$2
  # --shared: this script keeps the pseudo-terminal open, so that QEMU keeps the port connected.
  timeout -k 2 150 "$here/build/bin/wickbox" --device "$pty" --shared --save "$work/$name.received" \
    --announce-timeout 90 --timeout 30 -v >"$work/$name.box.out" 2>"$work/$name.box.log" &
  echo $! >"$work/box.$name.pid"
}

# Waits up to SECONDS for the box; returns its exit code (124: still running, then stopped).
wait_box() {
  local name=$1 seconds=$2 pid i
  pid=$(cat "$work/box.$name.pid")
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rm -f "$work/box.$name.pid"
    return 124
  fi
  rm -f "$work/box.$name.pid"
  wait "$pid"
}

# Starts COMMAND in the guest under in-guest (as USER: root, tech or visitor), bounded by
# SECONDS; prints the agent's pid for finish.
# With $GONE set (a device path), in-guest also times the command's end from that device's going.
start_guest() {
  local name=$1 user=$2 seconds=$3
  shift 3
  rm -rf "${work:?}/share/$name"
  "$talk" start "$work/qga.sock" -- /usr/bin/env GONE="${GONE:-}" /usr/bin/timeout -k 2 "$seconds" \
    /opt/wick/work/in-guest "$name" "$user" -- "$@"
}

# Waits up to SECONDS for a command started by start_guest; returns its exit code.
finish() {
  local name=$1 pid=$2 seconds=$3
  "$talk" collect "$work/qga.sock" "$pid" "$seconds" >/dev/null 2>&1 || true
  [ -f "$work/share/$name/rc" ] || { echo "the guest's $name did not finish in $seconds s"; return 124; }
  return "$(cat "$work/share/$name/rc")"
}

# Waits up to SECONDS until the guest's file NAME/FILE holds a line matching PATTERN (or COUNT).
await_line() {
  local file=$work/share/$1/$2 pattern=$3 seconds=$4 count=${5:-1} i n
  for ((i = 0; i < seconds * 10; i++)); do
    n=$(grep -cE -- "$pattern" "$file" 2>/dev/null)
    [ "${n:-0}" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "not $count lines matching '$pattern' in $2 of $1 within $seconds s"
  return 1
}

plug() {
  local id=$1 chardev=$2 serial=$3
  "$talk" monitor "$work/qmp.sock" device_add \
    "{\"driver\":\"usb-serial\",\"bus\":\"xhci.0\",\"chardev\":\"$chardev\",\"id\":\"$id\",
      \"serial\":\"$serial\"}" >/dev/null
}
unplug() { "$talk" unplug "$work/qmp.sock" "$1" 20; }
# Waits until udev has made (present) or removed (absent) the guest's link.
await_link() {
  local test="test -e $2"
  [ "$1" = absent ] && test="! $test"
  guest 30 "for i in \$(seq 250); do $test && exit 0; sleep 0.1; done; exit 1"
}

# One whole upgrade on PORT (in the guest) against a box on PTY (here), as USER, with flash's
# further OPTIONS: the exit code and the box's copy checked. Leaves the guest's record in
# $work/share/NAME.
upgrade() {
  local name=$1 user=$2 port=$3 pty=$4 pid rc box_rc
  shift 4
  make_image "$name" 2
  start_box "$name" "$pty"
  pid=$(start_guest "$name" "$user" 120 "$cli" flash -p "$port" -k channel -t 30 --progress lines \
    "$@" -- "/opt/wick/work/$name.tvu")
  rc=0
  finish "$name" "$pid" 125 || rc=$?
  box_rc=0
  wait_box "$name" 20 || box_rc=$?
  [ "$rc" -eq 0 ] || fail "flash on $port exited $rc: $(tail -n 2 "$work/share/$name/err")" || return
  [ "$box_rc" -eq 0 ] || fail "wickbox exited $box_rc: $(tail -n 1 "$work/$name.box.log")" || return
  cmp -s "$work/share/$name.tvu" "$work/$name.received" ||
    fail "the box's copy differs from the image" || return
  echo "box: $(tail -n 1 "$work/$name.box.out")"
}

# The headless package installs on a fresh Debian of this release (the guest: no Qt, no network)
# with what is there, and runs.
case_cli_package() {
  rm -rf "$work/share/deb"
  (cd "$here/build" && cpack -G DEB -D CPACK_COMPONENTS_ALL=cli -B "$work/share/deb" >/dev/null 2>&1) ||
    fail "cpack could not make the wickflash-cli package" || return
  local said
  said=$(guest 60 'dpkg -i /opt/wick/work/deb/wickflash-cli_*.deb >/dev/null 2>&1 ||
      { echo "dpkg -i wickflash-cli failed: \
          $(dpkg -i /opt/wick/work/deb/wickflash-cli_*.deb 2>&1 | tail -n 2)"; exit 1; }
    /usr/bin/wickflash-cli --version >/dev/null && /usr/bin/wickbox --version >/dev/null || exit 1
    qt=$(dpkg-query -W -f "\${Package}\n" | grep -i qt)
    [ -z "$qt" ] || { echo "Qt installed: $qt"; exit 1; }
    dpkg -r wickflash-cli >/dev/null') || fail "$said"
}

case_uart_upgrade() { upgrade uart-upgrade root "$uart" "$uart_pty"; }

case_ftdi_upgrade() { upgrade ftdi-upgrade root "$by_id" "$usb0_pty"; }

# With quick replies (the box's requests read as they come): the same bytes, and the run's record
# says so in both its lines.
upgrade_quick() {
  local name=$1 port=$2 pty=$3 said
  upgrade "$name" root "$port" "$pty" --quick-replies --report "/tmp/$name.jsonl" || return
  said=$(guest 10 "grep -c '\"replies\":\"quick\"' /tmp/$name.jsonl") || true
  [ "$said" = 2 ] || fail "the record has not two lines with \"replies\":\"quick\": $said" || return
  echo "box: $(tail -n 1 "$work/$name.box.out")"
}

case_uart_upgrade_quick() { upgrade_quick uart-upgrade-quick "$uart" "$uart_pty"; }

case_ftdi_upgrade_quick() { upgrade_quick ftdi-upgrade-quick "$by_id" "$usb0_pty"; }

# RTS up while the tool runs, DTR down once it closed the port: the 8250 driver's own view.
case_uart_modem_lines() {
  upgrade uart-modem-lines root "$uart" "$uart_pty" || return
  local during after
  during=$(awk '{ print $NF }' "$work/share/uart-modem-lines/serial")
  after=$(awk '{ print $NF }' "$work/share/uart-modem-lines/serial-after")
  echo "$during" | grep -qE '(^|\|)RTS(\||$)' || fail "RTS never seen up during the run: $during" || return
  if echo "$after" | grep -qE '(^|\|)DTR(\||$)'; then fail "DTR still up after the close: $after"; fi
}

# The adapter pulled mid-run, with flash's further OPTIONS: exit 4 within 2 s of the driver's
# letting the device go (the guest's /dev/ttyUSB0 gone), no CPU spent spinning meanwhile, and the
# port let go (plugged back, the adapter gets its old ttyUSB0 again).
pulled() {
  local name=$1 pid rc=0 started took gone cpu
  shift
  make_image "$name" 12
  start_box "$name" "$usb0_pty"
  pid=$(GONE=/dev/ttyUSB0 start_guest "$name" root 120 "$cli" flash -p "$by_id" -k channel -t 30 \
    --progress lines "$@" -- "/opt/wick/work/$name.tvu")
  await_line "$name" out '.' 60 || { unplug ftdi0; plug ftdi0 usb0 WK000001; return 1; }
  sleep 1
  touch "$work/share/$name/pulled"
  started=$(now)
  unplug ftdi0 || return
  for _ in $(seq 200); do [ -f "$work/share/$name/rc" ] && break; sleep 0.05; done
  took=$(since "$started")
  finish "$name" "$pid" 30 || rc=$?
  wait_box "$name" 1 || true
  plug ftdi0 usb0 WK000001 || return
  await_link present "$by_id" || fail "the adapter did not come back after the replug" || return
  [ "$rc" -eq 4 ] || fail "flash exited $rc, not 4: $(tail -n 2 "$work/share/$name/err")" || return
  gone=$(cat "$work/share/$name/after-gone" 2>/dev/null) ||
    fail "the guest never saw /dev/ttyUSB0 go while flash ran" || return
  awk -v t="$gone" 'BEGIN { exit !(t <= 2.0) }' ||
    fail "flash ended $gone s after the guest's /dev/ttyUSB0 went" || return
  # A bound on the whole, from the monitor's device_del to the exit seen here through the share.
  awk -v t="$took" 'BEGIN { exit !(t <= 5.0) }' || fail "flash ended $took s after device_del" || return
  cpu=$(cat "$work/share/$name/cpu-after-pull" 2>/dev/null || echo 0)
  # Clock ticks of 10 ms: more than half of the time after the pull on the CPU is a spin.
  awk -v c="$cpu" -v t="$took" 'BEGIN { exit !(c * 0.01 <= 0.5 * t + 0.1) }' ||
    fail "flash used $((cpu * 10)) ms of CPU in the $took s after the pull" || return
  guest 10 "readlink $by_id" | grep -qx '../../ttyUSB0' ||
    fail "the replugged adapter is not ttyUSB0 again: the old port was not let go" || return
  if [ -f "$work/$name.received" ] && cmp -s "$work/share/$name.tvu" "$work/$name.received"; then
    fail "the whole image went through before the pull: make it larger" || return
  fi
  echo "exit 4 $gone s after the device went ($took s after device_del), $((cpu * 10)) ms of CPU"
}

case_ftdi_pulled() { pulled ftdi-pulled; }

case_ftdi_pulled_quick() { pulled ftdi-pulled-quick --quick-replies; }

# --wait-port: the run starts with the adapter out and carries on once it is plugged.
case_ftdi_wait_port() {
  local name=ftdi-wait-port pid rc=0 box_rc=0
  make_image "$name" 2
  unplug ftdi0 || return
  if ! await_link absent "$by_id"; then
    plug ftdi0 usb0 WK000001
    fail "the by-id link stayed after the pull"
    return
  fi
  pid=$(start_guest "$name" root 120 "$cli" flash -p "$by_id" -k channel -t 30 --wait-port 60 \
    --progress lines "/opt/wick/work/$name.tvu")
  sleep 3
  start_box "$name" "$usb0_pty"
  plug ftdi0 usb0 WK000001 || return
  finish "$name" "$pid" 125 || rc=$?
  wait_box "$name" 20 || box_rc=$?
  [ "$rc" -eq 0 ] || fail "flash --wait-port exited $rc: $(tail -n 2 "$work/share/$name/err")" || return
  [ "$box_rc" -eq 0 ] || fail "wickbox exited $box_rc: $(tail -n 1 "$work/$name.box.log")" || return
  cmp -s "$work/share/$name.tvu" "$work/$name.received" || fail "the box's copy differs from the image" ||
    return
  echo "box: $(tail -n 1 "$work/$name.box.out")"
}

# ports --watch while a second adapter comes and goes (ROUNDS times) and the first is pulled and
# plugged.
watch_adapters() {
  local name=$1 rounds=$2 pid round
  pid=$(start_guest "$name" root 120 "$cli" ports --watch)
  await_line "$name" out 'ttyUSB0' 20 || return
  for ((round = 1; round <= rounds; round++)); do
    plug ftdi1 usb1 WK000002 || return
    await_line "$name" out '^\+ /dev/ttyUSB1' 20 "$round" || { unplug ftdi1; return 1; }
    unplug ftdi1 || return
    await_line "$name" out '^- /dev/ttyUSB1' 20 "$round" || return
  done
  unplug ftdi0 || return
  await_line "$name" out '^- /dev/ttyUSB0' 20 || { plug ftdi0 usb0 WK000001; return 1; }
  plug ftdi0 usb0 WK000001 || return
  await_line "$name" out '^\+ /dev/ttyUSB0' 20 || return
  touch "$work/share/$name/stop"
  finish "$name" "$pid" 20 || true
}

case_ports_watch() {
  watch_adapters ports-watch 1 || return
  local out=$work/share/ports-watch/out
  grep -qE '^\+ /dev/ttyUSB1 .*WK000002' "$out" ||
    fail "the second adapter's line does not name it: $(grep ttyUSB1 "$out" | head -n 1)"
}

# udev makes each link under a temporary name (.#...) and then renames it: the name shown is the
# link that stays, never the temporary one. Which one a watcher sees first is a race: three rounds.
case_ports_watch_names() {
  watch_adapters ports-watch-names 3 || return
  local out=$work/share/ports-watch-names/out
  if grep -q '/\.#' "$out"; then fail "a temporary name: $(grep '/\.#' "$out" | head -n 1)"; return; fi
  grep -qE "^\+ /dev/ttyUSB1 .*by-id ${by_id2##*/}" "$out" ||
    fail "the second adapter's by-id name is not in: $(grep '^+ /dev/ttyUSB1' "$out")"
}

# The adapter as people know it: maker, product, serial number, and its by-path name.
case_ports_adapter_names() {
  local line
  line=$(guest 20 "$cli ports" | grep '^/dev/ttyUSB0') || fail "ports does not list /dev/ttyUSB0" || return
  # QEMU's adapter: maker QEMU, product QEMU USB SERIAL; its xHCI socket depends on the plugs and
  # pulls before this case. The udev of Debian 13 adds a by-path link that names the USB revision
  # (-usbv2-) beside the older one (-usb-): either is the adapter's by-path name.
  for want in QEMU 'QEMU USB SERIAL' 'serial WK000001' 'by-id usb-QEMU_QEMU_USB_SERIAL_WK000001' \
    'by-path pci-[0-9a-f:.]*-usb(v[0-9])?-0:[0-9]*:1\.0-port0'; do
    echo "$line" | grep -qE -- "$want" || fail "'$want' is not in: $line" || return
  done
}

case_dialout_user() { upgrade dialout-user tech "$uart" "$uart_pty"; }

# A user outside dialout: refused with exit 2, told it is about permission on that device and
# how to join the device's group, dialout.
case_not_dialout() {
  local name=not-dialout pid rc=0 said
  make_image "$name" 2
  pid=$(start_guest "$name" visitor 30 "$cli" flash -p "$uart" -k channel -t 10 \
    "/opt/wick/work/$name.tvu")
  finish "$name" "$pid" 35 || rc=$?
  said=$(cat "$work/share/$name/err")
  [ "$rc" -eq 2 ] || fail "exited $rc, not 2: $said" || return
  echo "$said" | grep -q "$uart" || fail "does not name $uart: $said" || return
  echo "$said" | grep -qi 'permission' || fail "does not say it is about permission: $said" || return
  echo "$said" | grep -q 'dialout' || fail "does not name the group dialout: $said" || return
  echo "$said" | grep -qE 'usermod|adduser|add .*to' || fail "does not say how to join it: $said"
}

# A login prompt (agetty) on ttyS1 while USER runs the tool on it; with MODE "session" the device
# is also given to group tty, mode 620, as a login on it leaves it. Afterwards the port is given
# back to dialout. Returns the tool's exit code; 99 when no login prompt took the port.
with_login_prompt() {
  local name=$1 user=$2 mode=$3 pid rc=0 session=:
  make_image "$name" 2
  [ "$mode" = session ] && session="chown root:tty $uart && chmod 620 $uart"
  guest 30 "systemctl start serial-getty@ttyS1.service || exit 1
    for i in \$(seq 200); do
      for fd in /proc/[0-9]*/fd/*; do
        [ \"\$(readlink \$fd)\" = $uart ] && { $session; exit 0; }
      done
      sleep 0.1
    done; exit 1" >/dev/null || return 99
  pid=$(start_guest "$name" "$user" 30 "$cli" flash -p "$uart" -k channel -t 5 \
    "/opt/wick/work/$name.tvu")
  finish "$name" "$pid" 35 || rc=$?
  guest 30 "systemctl stop serial-getty@ttyS1.service; chown root:dialout $uart; chmod 660 $uart" ||
    true
  return "$rc"
}

# The tool must not fight a login prompt for the line: refused, naming the holder.
case_login_prompt() {
  local rc=0 said
  with_login_prompt login-prompt root prompt || rc=$?
  [ "$rc" -ne 99 ] || fail "no login prompt took $uart" || return
  said=$(cat "$work/share/login-prompt/err" 2>/dev/null)
  [ "$rc" -eq 2 ] || fail "exited $rc, not 2: $said" || return
  echo "$said" | grep -qE 'agetty|login' || fail "does not name the login prompt: $said"
}

# A user in dialout, on a port a login session holds (group tty): told that, not to join dialout.
case_login_prompt_user() {
  local rc=0 said
  with_login_prompt login-prompt-user tech session || rc=$?
  [ "$rc" -ne 99 ] || fail "no login prompt took $uart" || return
  said=$(cat "$work/share/login-prompt-user/err" 2>/dev/null)
  [ "$rc" -eq 2 ] || fail "exited $rc, not 2: $said" || return
  echo "$said" | grep -qE 'agetty|login' || fail "does not name the login prompt: $said" || return
  # Joining dialout would not help a member of it: the advice is to stop the prompt and give the
  # port back to the group.
  if echo "$said" | grep -qE 'usermod|adduser|Add yourself'; then
    fail "advises joining dialout to a member of it: $said"
  fi
}
