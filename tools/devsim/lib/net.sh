#!/bin/bash
# Builds the board's interfaces.  Runs inside the device's network namespace ("device", at
# each boot) or the upstream one ("upstream-base" once, "upstream" after each boot of the
# device), never in the host's.
#
# The profile's board file lists, one per line:
#   port   NAME PEER MAC MASTER   wired port: a veth whose far end PEER is in the upstream
#   radio  NAME -    MAC -        radio parent (wifi0, wifi1): an ifb device
#   vap    NAME PEER MAC MASTER   virtual access point: a veth whose far end PEER (the "air")
#                                 is in the upstream; taking PEER down drops NAME's carrier
#   bridge NAME -    MAC -        a bridge; MASTER of the lines above names it ("-" for none)
#   uplink PEER CIDR              an address on the upstream side (the WAN's gateway)
# Addresses of the device side come from the state files network/<iface>/{device,ipaddr,
# netmask,gateway}, as netifd would have set them.
set -euo pipefail

mode=$1 profile=$2 run=$3 up=${4:-}
board=$profile/board
state=$run/state/network

rows() { grep -Ev '^[[:space:]]*(#|$)' "$board"; }

prefix_of() {   # dotted netmask -> prefix length
    local mask=$1 bits=0 octet
    IFS=. read -r -a parts <<< "$mask"
    for octet in "${parts[@]}"; do
        case $octet in
            255) bits=$((bits + 8)) ;; 254) bits=$((bits + 7)) ;; 252) bits=$((bits + 6)) ;;
            248) bits=$((bits + 5)) ;; 240) bits=$((bits + 4)) ;; 224) bits=$((bits + 3)) ;;
            192) bits=$((bits + 2)) ;; 128) bits=$((bits + 1)) ;; *) ;;
        esac
    done
    echo $bits
}

value() { [ -r "$state/$1/$2" ] && head -n1 "$state/$1/$2" || true; }

if [ "$mode" = device ]; then
    ip link set lo up
    rows | while read -r kind name peer mac master; do
        [ "$kind" = bridge ] || continue
        ip link add "$name" address "$mac" type bridge
        ip link set "$name" type bridge stp_state 0 forward_delay 0
    done
    rows | while read -r kind name peer mac master; do
        case $kind in
            port|vap) ip link add "$name" address "$mac" type veth peer name "$peer" netns "$up" ;;
            radio) ip link add "$name" address "$mac" type ifb ;;
            *) continue ;;
        esac
        if [ "${master:--}" != - ]; then ip link set "$name" master "$master"; fi
        ip link set "$name" up
    done
    rows | while read -r kind name _; do
        if [ "$kind" = bridge ]; then ip link set "$name" up; fi
    done
    for path in "$state"/*; do
        [ -d "$path" ] || continue
        iface=$(basename "$path")
        dev=$(value "$iface" device); addr=$(value "$iface" ipaddr); mask=$(value "$iface" netmask)
        [ -n "$dev" ] && [ -n "$addr" ] && [ -n "$mask" ] || continue
        ip addr add "$addr/$(prefix_of "$mask")" brd + dev "$dev"
        gw=$(value "$iface" gateway)
        if [ -n "$gw" ]; then ip route add default via "$gw" dev "$dev"; fi
    done
elif [ "$mode" = upstream-base ]; then
    ip link set lo up
elif [ "$mode" = upstream-clean ]; then
    # far ends left by the previous boot (the kernel frees them only some time after the
    # device's namespace is gone), so the new boot can reuse their names
    for link in $(ip -o link show | awk -F': ' '{sub(/@.*/, "", $2); print $2}'); do
        [ "$link" = lo ] || ip link del "$link" 2>/dev/null || true
    done
else
    # after each boot of the device: its far ends are new
    rows | while read -r kind name cidr _; do
        if [ "$kind" = uplink ]; then ip addr add "$cidr" brd + dev "$name"; fi
    done
    # (sysfs here is the host's: ask the netlink of this namespace instead)
    for link in $(ip -o link show | awk -F': ' '{sub(/@.*/, "", $2); print $2}'); do
        ip link set "$link" up
    done
fi
exit 0
