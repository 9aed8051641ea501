#!/bin/bash
# First stage of the simulated device's init: PID 1 of the new PID namespace, already in
# its own mount, network, IPC and UTS namespaces.  Builds the device's root file system
# and pivots into it:
#   lower layers  the device's base files (the profile, stubs, binaries), then this
#                 machine's root, both read-only
#   upper layer   /overlay/upper, the device's writable flash: it lives in devsim's tmpfs
#                 and so survives a simulated reboot; "rm -rf /overlay/*" is a factory reset
# mounts fresh /proc, /sys, /dev, /tmp, /run, drops the capabilities that reach beyond the
# namespaces and hands over to boot.sh.
set -euo pipefail

run=$1 profile=$2 home=$3 agent_bin=$4 uci_bin=$5 start_agent=$6 agent_args=$7 agent_mode=$8 drop_caps=$9

fail() { echo "devsim init: $*" >&2; exit 1; }

[ "$$" = 1 ] || fail "not PID 1 of a new PID namespace"

# $run/mnt is devsim's own tmpfs (mounted in devsim's private mount namespace)
mnt=$run/mnt
mountpoint -q "$mnt" || fail "$mnt is not devsim's tmpfs"
mount --make-rprivate /
base=$mnt/base root=$mnt/root flash=$mnt/overlay
upper=$base   # where the helpers below write
mkdir -p "$root" "$flash/upper" "$flash/work"

# Top-level directories that are symbolic links on this machine (merged /usr) must be
# written through their targets, or an upper directory would hide the whole tree.
upper_path() {
    local path=${1#/} top rest
    top=${path%%/*}
    rest=${path#"$top"}
    if [ -L "/$top" ]; then
        top=$(readlink "/$top"); top=${top#/}
    fi
    echo "$upper/$top$rest"
}

install_tree() {
    local src=$1 entry
    [ -d "$src" ] || return 0
    for entry in "$src"/* "$src"/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        local dest; dest=$(upper_path "/$(basename "$entry")")
        if [ -d "$entry" ] && [ ! -L "$entry" ]; then
            mkdir -p "$dest"
            cp -a "$entry/." "$dest/"
        else
            cp -a "$entry" "$dest"
        fi
    done
}

opaque() {
    mkdir -p "$upper/$1"
    /usr/bin/python3 -c 'import os, sys; os.setxattr(sys.argv[1], "trusted.overlay.opaque", b"y")' "$upper/$1" \
        || fail "cannot hide /$1 of the host"
}

# The base layer is built once; later boots (simulated reboots) find it ready.
if [ ! -e "$base/.devsim-base" ]; then
    # The device's own /etc and /root; nothing of the host's shows through them except the
    # few files its programs need to run.
    opaque etc
    opaque root
    for f in nsswitch.conf services protocols ld.so.cache ld.so.conf ld.so.conf.d alternatives; do
        [ -e "/etc/$f" ] && cp -a "/etc/$f" "$upper/etc/"
    done
    ln -s tmp "$upper/var"     # as on the device: /var is the tmpfs

    mkdir -p "$upper/etc/init.d" "$upper/etc/rc.d" "$upper/etc/config" "$upper/etc/crontabs" "$upper/www"
    install_tree "$home/rootfs"
    install_tree "$profile/root"

    # Device tools played by stubs: one launcher copy at each path the agent may call.
    while read -r path; do
        case $path in ''|'#'*) continue ;; esac
        dest=$(upper_path "$path")
        mkdir -p "$(dirname "$dest")"
        cp "$run/bin/launcher" "$dest"
    done < "$home/tools.list"
    for name in $(cat "$home/services.list"); do
        cp "$run/bin/launcher" "$upper/etc/init.d/$name"
    done
    # Busybox plays the device's shell and process list, as on the device.
    for tool in sh ash ps ping ping6 udhcpc nslookup traceroute; do
        ln -sf /usr/bin/busybox "$(upper_path "/bin/$tool")"
    done

    if [ -n "$agent_bin" ]; then cp "$agent_bin" "$(upper_path /usr/sbin/apagent)"; fi
    if [ -n "$uci_bin" ]; then cp "$uci_bin" "$(upper_path /sbin/uci)"; fi
    if [ -x "$run/bin/fake_supplicant" ]; then cp "$run/bin/fake_supplicant" "$(upper_path /usr/sbin/fake_supplicant)"; fi
    mkdir -p "$upper/devsim/log" "$upper/devsim/state" "$upper/devsim/stubs" "$upper/devsim/lib" \
        "$upper/overlay" "$upper/www" "$upper/rom" "$upper/tmp" "$upper/run" "$upper/.oldroot"
    chmod 0700 "$upper/root"
    chmod 0600 "$upper/etc/shadow"

    touch "$base/.devsim-base"
fi

mkdir -p "$flash/upper" "$flash/work"
mount -t overlay devsim-root -o "lowerdir=$base:/,upperdir=$flash/upper,workdir=$flash/work" "$root" \
    || fail "cannot mount the overlay root"
mount --bind "$flash" "$root/overlay"

mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
if [ -e "$root/proc/sysrq-trigger" ]; then mount --bind /dev/null "$root/proc/sysrq-trigger"; fi
mount --bind "$root/proc/sys" "$root/proc/sys"
mount -o remount,bind,ro "$root/proc/sys"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"

mount -t tmpfs -o mode=0755,nosuid,size=1m dev "$root/dev"
for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"

mount -t tmpfs -o mode=1777,nosuid,nodev,size=64m tmp "$root/tmp"
mount -t tmpfs -o mode=0755,nosuid,nodev,size=4m run "$root/run"

mount --bind "$run/log" "$root/devsim/log"
mount --bind "$run/state" "$root/devsim/state"
mount --bind "$home/stubs" "$root/devsim/stubs"
mount -o remount,bind,ro "$root/devsim/stubs"
mount --bind "$home/lib" "$root/devsim/lib"
mount -o remount,bind,ro "$root/devsim/lib"

# The device's host name, from its system configuration.
hostname=$(awk '/^config system/{s=1;next} /^config/{s=0} s && $1=="option" && $2=="hostname"{gsub(/'"'"'|"/,"",$3); print $3; exit}' \
    "$root/etc/config/system" 2>/dev/null || true)
busybox hostname "${hostname:-OpenWrt}"

# The go signal arrives on this pipe once the interfaces exist.
exec 3<>"$run/go"

# No core dumps from the device: a limit of 1 also stops those piped to a host helper.
prlimit --pid $$ --core=1:1

cd "$root"
pivot_root . .oldroot
umount -l /.oldroot
exec chroot / /usr/bin/setpriv --bounding-set "$drop_caps" -- \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM="${TERM:-dumb}" \
    /bin/bash /devsim/lib/boot.sh "$start_agent" "$agent_args" "$agent_mode"
