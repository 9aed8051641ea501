#!/bin/bash
# Second stage of the simulated device's init: PID 1 inside the device's root, with the
# capabilities that reach beyond the namespaces already dropped.  Boots the device's few
# daemons, starts the agent, then stays as the reaper of the PID namespace.  kill -1
# inside does not reach it; the reboot system call inside ends it (and the device).
start_agent=$1 agent_args=$2 agent_mode=$3
cd /
exec </dev/null
mkdir -p /tmp/run /tmp/state /tmp/lock /tmp/log /tmp/.uci /tmp/etc
: > /tmp/dhcp.leases
[ -r /devsim/state/dhcp.leases ] && cp /devsim/state/dhcp.leases /tmp/dhcp.leases

# interfaces first: the host side says go once they exist
read -r _ <&3
exec 3<&-

# the system log ring in shared memory (16 KiB), read by logread
(exec -a syslogd busybox -C16)
for _ in $(seq 200); do [ -S /dev/log ] && break; sleep 0.01; done
logger -t kernel "devsim: booted profile $(cat /devsim/state/profile 2>/dev/null)"
/devsim/stubs/snmpd &
# the radios come up with the stored wireless configuration
/devsim/stubs/wifi up >/dev/null 2>&1
# the station supplicant's stand-in on the control sockets of ath0 and ath1
if [ -x /usr/sbin/fake_supplicant ]; then /usr/sbin/fake_supplicant >>/devsim/log/supplicant.log 2>&1 & fi

echo booted > /devsim/log/booted

if [ "$start_agent" = 1 ]; then
    # word splitting of the argument text is intended
    if [ "$agent_mode" = - ]; then
        /usr/sbin/apagent $agent_args &
    else
        /usr/sbin/apagent $agent_args >>/devsim/log/agent.log 2>&1 &
    fi
fi

while :; do
    sleep 3600 &
    wait $!
done
