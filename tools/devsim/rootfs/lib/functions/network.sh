# The device's network.sh: what netifd knows about each logical interface.  Here it reads
# the simulator's state files /devsim/state/network/<iface>/<key> (ipaddr, netmask,
# gateway, dns, device), which the profile provides and tests may edit.

__network_state() {
	# __network_state VAR IFACE KEY: VAR = first line of the state file; true if non-empty
	local __file="/devsim/state/network/$2/$3" __val=""
	[ -r "$__file" ] && read -r __val < "$__file"
	eval "$1=\"\$__val\""
	[ -n "$__val" ]
}

network_get_ipaddr() { __network_state "$1" "$2" ipaddr; }
network_get_ipaddrs() { __network_state "$1" "$2" ipaddr; }
network_get_gateway() { __network_state "$1" "$2" gateway; }
network_get_dnsserver() { __network_state "$1" "$2" dns; }
network_get_device() { __network_state "$1" "$2" device; }
network_get_physdev() { __network_state "$1" "$2" device; }

network_get_subnet() {
	local __addr __mask __bits=0 __octet
	__network_state __addr "$2" ipaddr || { eval "$1=''"; return 1; }
	__network_state __mask "$2" netmask
	for __octet in $(echo "$__mask" | tr . ' '); do
		case $__octet in
			255) __bits=$((__bits + 8)) ;; 254) __bits=$((__bits + 7)) ;; 252) __bits=$((__bits + 6)) ;;
			248) __bits=$((__bits + 5)) ;; 240) __bits=$((__bits + 4)) ;; 224) __bits=$((__bits + 3)) ;;
			192) __bits=$((__bits + 2)) ;; 128) __bits=$((__bits + 1)) ;;
		esac
	done
	eval "$1=\"\$__addr/\$__bits\""
}

network_is_up() {
	local __addr
	__network_state __addr "$1" ipaddr
}
