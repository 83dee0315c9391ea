#!/usr/bin/env bash
# Throughput through an access-point machine on the real clock: vxlab runs an
# access point (open network, on channel 11) and one station, each bound to
# a TAP interface; the access point's interface stays in the lab's network
# namespace, the station's moves into a namespace of its own. iperf3 sends
# UDP from the station's namespace to the access point's, offered above what
# the air carries at 54 Mb/s, then TCP the same way.
#
#   bench/ap_throughput.sh [--brief] [BIN_DIR]
#
# Prints the medium's timing constants and the air-time ceiling for the UDP
# datagrams (vx_air_constants), both goodputs, the UDP goodput's ratio to the
# ceiling and to the ceiling under the contention window and AIFS the
# station's driver programs, and the drop counts: the kernel's (TX drops of each TAP interface,
# the queue the lab stops reading while the driver's send path is full) and
# the drivers' send and receive counters. --brief runs each transfer for 2 s
# only, to show that everything works (CI); the default is 10 s. BIN_DIR
# holds vxlab, vxctl and vx_air_constants (default build-rel/bin; take the
# figures from a Release build). Needs root, ip and iperf3; exits 77 when it
# cannot run for want of them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=10
if [ "${1:-}" = "--brief" ]; then
  seconds=2
  shift
fi
bindir="${1:-build-rel/bin}"

if [ "$(id -u)" -ne 0 ]; then
  echo "ap_throughput: skipped: needs root (network namespaces and TAP interfaces)" >&2
  exit 77
fi
for tool in ip iperf3 python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "ap_throughput: skipped: $tool is not installed" >&2
    exit 77
  fi
done
for p in vxlab vxctl vx_air_constants; do
  if [ ! -x "$bindir/$p" ]; then
    echo "error: $bindir/$p is not built" >&2
    exit 1
  fi
done
vxlab=$(realpath "$bindir/vxlab")
vxctl=$(realpath "$bindir/vxctl")
constants=$(realpath "$bindir/vx_air_constants")

payload=1472      # UDP payload: a 1500-byte IP packet
offered=60M       # above the air's ceiling at 54 Mb/s
ssid=vx-bench
ap_mac=00:11:22:00:0b:01
sta_mac=00:11:22:00:0b:02
ap_ip=198.18.11.1
sta_ip=198.18.11.2
ap_tap="vxbt$$a"
sta_tap="vxbt$$s"
lab_ns="vxbench-$$"
sta_ns="vxbench-$$-sta"

stage=$(mktemp -d)
lab_pid=""
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$lab_pid" ]; then
    kill "$lab_pid" 2>/dev/null || true
    wait "$lab_pid" 2>/dev/null || true
  fi
  ip netns delete "$sta_ns" 2>/dev/null || true
  ip netns delete "$lab_ns" 2>/dev/null || true
  rm -rf "$stage"
}
trap cleanup EXIT
trap "exit 143" TERM INT

fail() {
  echo "error: $*" >&2
  if [ -f "$stage/vxlab.log" ]; then
    echo "vxlab says:" >&2
    tail -n 40 "$stage/vxlab.log" >&2
  fi
  exit 1
}

mkdir -m 700 "$stage/control"
cat >"$stage/scenario.json" <<EOF
{
  "machines": [
    { "name": "ap", "role": "ap", "profile": { "rf_type": 7, "mac": "$ap_mac" },
      "ap": { "ssid": "$ssid", "channel": 11, "security": "open" }, "tap": "$ap_tap" },
    { "name": "sta", "role": "station", "profile": { "rf_type": 7, "mac": "$sta_mac" }, "tap": "$sta_tap" }
  ]
}
EOF

ip netns add "$lab_ns"
ip netns add "$sta_ns"
in_lab() { ip netns exec "$lab_ns" "$@"; }
in_sta() { ip netns exec "$sta_ns" "$@"; }

ip netns exec "$lab_ns" "$vxlab" run "$stage/scenario.json" --control-dir "$stage/control" --for $((seconds * 2 + 120)) \
  >"$stage/vxlab.log" 2>&1 &
lab_pid=$!
ap_sock="$stage/control/ap.sock"
sta_sock="$stage/control/sta.sock"
for _ in $(seq 200); do
  if [ -S "$ap_sock" ] && [ -S "$sta_sock" ]; then break; fi
  kill -0 "$lab_pid" 2>/dev/null || fail "vxlab stopped"
  sleep 0.1
done
[ -S "$ap_sock" ] && [ -S "$sta_sock" ] || fail "no control sockets"

in_lab ip addr add "$ap_ip/24" dev "$ap_tap"
in_lab ip link set "$ap_tap" up
in_lab ip link set "$sta_tap" netns "$sta_ns"
in_sta ip addr add "$sta_ip/24" dev "$sta_tap"
in_sta ip link set "$sta_tap" up
in_sta ip link set lo up
in_lab ip link set lo up

"$vxctl" --socket "$sta_sock" connect "$ssid" --wait 40 >"$stage/connect.txt" 2>&1 ||
  fail "the station did not join: $(cat "$stage/connect.txt")"
in_sta ping -c 3 -W 2 "$ap_ip" >"$stage/ping.txt" 2>&1 || fail "no ping to the access point: $(cat "$stage/ping.txt")"

ip netns exec "$lab_ns" iperf3 --server --bind "$ap_ip" --json --logfile "$stage/server.json" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  if in_lab ss -Hltn "sport = :5201" | grep -q .; then break; fi
  kill -0 "$server_pid" 2>/dev/null || fail "the iperf3 server stopped"
  sleep 0.1
done

echo "== medium timing (802.11g, 54 Mb/s, $payload-byte UDP payload)"
# Without WMM the driver programs every queue with CWmin 63 (register 0xB00
# and its neighbours, 0x007F003F) and an AIFS of 10 us (0xB10, 0x000A000A),
# and the device contends with those: the second ceiling is the one the
# station can reach at best.
"$constants" "$payload" --contention 63 10 | tee "$stage/constants.txt"
ceiling=$(sed -n 's/^ceiling_mbps=//p' "$stage/constants.txt")
contended=$(sed -n 's/^contended_ceiling_mbps=//p' "$stage/constants.txt")

link_stats() {  # TX and RX drops of a TAP interface in a namespace
  ip netns exec "$1" python3 -c 'import json,subprocess,sys
s=json.loads(subprocess.run(["ip","-s","-j","link","show","dev",sys.argv[1]],capture_output=True,text=True,check=True).stdout)[0]["stats64"]
print(s["tx"]["dropped"],s["rx"]["dropped"])' "$2"
}
ap_before=$(link_stats "$lab_ns" "$ap_tap")
sta_before=$(link_stats "$sta_ns" "$sta_tap")

echo "== UDP, offered $offered for $seconds s"
in_sta iperf3 --client "$ap_ip" --udp --bitrate "$offered" --length "$payload" --time "$seconds" --json \
  >"$stage/udp.json" 2>"$stage/udp.err" || fail "iperf3 UDP: $(cat "$stage/udp.json" "$stage/udp.err")"
echo "== TCP for $seconds s"
in_sta iperf3 --client "$ap_ip" --time "$seconds" --json >"$stage/tcp.json" 2>"$stage/tcp.err" ||
  fail "iperf3 TCP: $(cat "$stage/tcp.json" "$stage/tcp.err")"

ap_after=$(link_stats "$lab_ns" "$ap_tap")
sta_after=$(link_stats "$sta_ns" "$sta_tap")

oid() {  # the value of a driver counter, from the "data: HEX" line of the answer
  "$vxctl" --socket "$1" oid query "$2" 8 | python3 -c '
import sys
for line in sys.stdin:
    if line.startswith("data:"):
        b = bytes.fromhex(line[5:].replace(" ", "").replace(":", ""))
        print(int.from_bytes(b, "little") if b else "?")
        break
else:
    print("?")'
}

python3 - "$stage/udp.json" "$stage/tcp.json" "$ceiling" "$contended" <<'EOF' || fail "cannot read iperf3's results"
import json, sys
udp = json.load(open(sys.argv[1]))
tcp = json.load(open(sys.argv[2]))
ceiling = float(sys.argv[3])
contended = float(sys.argv[4])
def received(run):
    end = run["end"]
    return (end.get("sum_received") or end["sum"])["bits_per_second"] / 1e6
u, t = received(udp), received(tcp)
s = udp["end"]["sum"]
print(f"udp_offered_mbps={udp['end'].get('sum_sent', s)['bits_per_second'] / 1e6:.2f}")
print(f"udp_goodput_mbps={u:.2f}")
print(f"udp_lost_datagrams={s.get('lost_packets', '?')} of {s.get('packets', '?')}")
print(f"tcp_goodput_mbps={t:.2f}")
print(f"air_ceiling_mbps={ceiling:.2f}")
print(f"udp_ratio={u / ceiling:.3f}")
print(f"contended_ceiling_mbps={contended:.2f}")
print(f"udp_ratio_contended={u / contended:.3f}")
EOF
read -r ap_tx0 ap_rx0 <<<"$ap_before"
read -r sta_tx0 sta_rx0 <<<"$sta_before"
read -r ap_tx1 ap_rx1 <<<"$ap_after"
read -r sta_tx1 sta_rx1 <<<"$sta_after"
echo "kernel_drops station_tap_tx=$((sta_tx1 - sta_tx0)) station_tap_rx=$((sta_rx1 - sta_rx0))" \
  "ap_tap_tx=$((ap_tx1 - ap_tx0)) ap_tap_rx=$((ap_rx1 - ap_rx0))"
for m in sta ap; do
  sock="$stage/control/$m.sock"
  line="driver_$m"
  for o in OID_GEN_XMIT_OK OID_GEN_XMIT_ERROR OID_GEN_RCV_OK OID_GEN_RCV_ERROR OID_GEN_RCV_NO_BUFFER; do
    line+=" ${o#OID_GEN_}=$(oid "$sock" "$o")"
  done
  echo "${line,,}"
done

kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=""
kill "$lab_pid"
rc=0
wait "$lab_pid" || rc=$?
lab_pid=""
[ $rc -eq 0 ] || fail "vxlab exited with status $rc"
