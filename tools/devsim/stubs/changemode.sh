#!/bin/bash
# changemode.sh MODE: the board's mode script; stores the mode in the boot loader
# environment (state fw_env, read back by "fw_printenv mode"), effective after a reboot.
[ $# -ge 1 ] || { echo "usage: changemode.sh <mode>" >&2; exit 1; }
DEVSIM_TOOL=fw_setenv /devsim/stubs/fw_setenv mode "$1"
echo "mode changed to $1, reboot to take effect"
