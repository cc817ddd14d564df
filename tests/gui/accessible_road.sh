#!/usr/bin/env bash
# The subscriber's road with auto-enrolment, driven through AT-SPI as an assistive technology
# drives the program: the installed-like `orvane` on a real X server (Xvfb) with Qt's
# accessibility bridge on, its own session bus with the accessibility bus, the reference request
# system on a free loopback port and a virtual Rutoken ECP behind a pcscd of the test's own (in
# a private mount namespace, on a vpcd port no other test uses), so that nothing is shared with
# the machine's pcscd. accessible_road.py finds every control by role and name and presses it
# through its action. The AT-SPI tree of every screen goes to <build>/artefacts/accessible-road/.
#
#   tests/gui/accessible_road.sh BUILD_DIR [--dump-only]
# With ORVANE_SCREENSHOTS=1 each screen is also photographed (import -window root); with
# QT_SCALE_FACTOR=2 the road runs scaled.
# Exit 77 (skipped) without root, Xvfb, pyatspi, pcscd or the vpcd driver.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(realpath "${1:?build folder}")
shift
skip() {
  echo "accessible road skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root for a pcscd of its own"
command -v Xvfb >/dev/null || skip "no Xvfb (package xvfb)"
command -v dbus-run-session >/dev/null || skip "no dbus-run-session (package dbus)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "no AT-SPI bus (package at-spi2-core)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "no pyatspi (package python3-pyatspi)"
driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
[ -x /usr/sbin/pcscd ] && [ -f "$driver" ] || skip "no pcscd with the vpcd driver"
command -v pkcs15-init >/dev/null || skip "no OpenSC (package opensc)"

work=$(mktemp -d /tmp/orvane-a11y-XXXXXX)
artefacts=$build/artefacts/accessible-road
rm -rf "$artefacts"
mkdir -p "$artefacts"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A step that fails says which, with the ends of the logs.
trap 'echo "accessible road: failed at line $LINENO: $BASH_COMMAND"; tail -n 15 "$work"/*.log' ERR

# A pcscd of its own: its socket folder bound over /run/pcscd in a private mount namespace; the
# clients find it through PCSCLITE_CSOCK_NAME. One vpcd reader on port 35975.
port=35975
mkdir -p "$work/pcscd" /run/pcscd
cp "$driver" "$work/libifdvpcd-a11y.so"
cat >"$work/reader.conf" <<CONF
FRIENDLYNAME "Accessible PCD"
DEVICENAME   /dev/null:$(printf '0x%X' $port)
LIBPATH      $work/libifdvpcd-a11y.so
CHANNELID    $(printf '0x%X' $port)
CONF
unshare -m --propagation private sh -c "mount --bind '$work/pcscd' /run/pcscd && exec /usr/sbin/pcscd --foreground --config '$work/reader.conf'" \
  >"$work/pcscd.log" 2>&1 &
pids+=($!)
export PCSCLITE_CSOCK_NAME=$work/pcscd/pcscd.comm
for _ in $(seq 1 100); do [ -S "$PCSCLITE_CSOCK_NAME" ] && break; sleep 0.1; done
[ -S "$PCSCLITE_CSOCK_NAME" ] || {
  cat "$work/pcscd.log"
  exit 1
}
reader="Accessible PCD 00 00"

# The reference request system with the road's application.
cat >"$work/seed.ini" <<'SEED'
[application.road]
token = A11Y-ROAD-0001
request_id = 710001
template = Квалифицированная электронная подпись
subject = 2.5.4.3=Иванов Иван Иванович,2.5.4.4=Иванов,2.5.4.42=Иван Иванович,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4
generation = gost2012-256
provider = cryptopro
token_type = SCARD_TYPE_USER
auto_enroll = yes
auto_enroll_polls = 1
SEED
"$build/tools/request-system/orvane-request-system" --listen 127.0.0.1:0 --state "$work/state" \
  --seed "$work/seed.ini" >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^listening' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
server_port=$(sed -n 's|^listening https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/server.out")
[ -n "$server_port" ] || {
  cat "$work/server.log"
  exit 1
}
cat >"$work/orvane.conf" <<CONF
[request_system]
host = 127.0.0.1
port = $server_port
[auth]
host = 127.0.0.1
port = $server_port
[tls]
extra_ca_file = $work/state/tls/server-ca.pem
[paths]
data_dir = $work/data
root_store = $work/ROOT
CONF
export ORVANE_CONFIG=$work/orvane.conf XDG_CONFIG_HOME=$work/config no_proxy=127.0.0.1,localhost
"$build/src/orvane-tool" install-roots >"$work/tool.log" 2>&1

# The carrier: a virtual Rutoken ECP made a PKCS#15 token by OpenSC's pkcs15-init.
"$build/tools/virtual-token/orvane-virtual-token" --family rutoken-ecp --port $port --label Road \
  --serial 7654321 --free 60000 </dev/null >"$work/card.log" 2>&1 &
pids+=($!)
initialised=0
for _ in $(seq 1 30); do
  if "$source_dir/scripts/rutoken-ecp-init" --reader "$reader" --pin 1234 --label Road >>"$work/init.log" 2>&1; then
    initialised=1
    break
  fi
  sleep 0.3
done
((initialised)) || {
  cat "$work/init.log"
  exit 1
}

# The X server and the session bus with the accessibility bus; the program and the driver in it.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export ORVANE_BUILD=$build ORVANE_ARTEFACTS=$artefacts ORVANE_OUTBOX=$work/state/outbox.txt
status=0
dbus-run-session -- sh -c '
  xprop -root -remove AT_SPI_BUS 2>/dev/null
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  bus=$!
  sleep 1
  "$ORVANE_BUILD/src/gui/orvane" >"$ORVANE_ARTEFACTS/orvane.log" 2>&1 &
  program=$!
  /usr/bin/python3 "'"$here"'/accessible_road.py" "$@"
  status=$?
  kill $program 2>/dev/null
  wait $program 2>/dev/null
  kill $bus 2>/dev/null
  exit $status
' sh "$@" || status=$?
cp "$work"/*.log "$artefacts/" 2>/dev/null || true
exit $status
