# Changing: set, add, add_list, del_list, delete, rename, reorder. Each records its change with
# the real section name, never an @type[N] form.

### set stores options, sections and types; an empty value deletes
<<< config/network
| config interface 'lan'
| 	option proto 'static'
|
| config interface 'wan'
| 	option proto 'dhcp'
| 	list dns '1.1.1.1'
| 	option mtu '1500'
|
$ uci set network.wan.dns="1.1.1.1 8.8.8.8"
$ uci show network.wan
| network.wan=interface
| network.wan.proto='dhcp'
| network.wan.dns='1.1.1.1 8.8.8.8'
| network.wan.mtu='1500'
$ uci set network.lan.proto=static
$ uci set network.lan.ipaddr="it's"
$ uci set network.guest=interface
$ uci set network.guest.proto=static
$ uci set network.lan=device
$ uci set network.wan.proto=
$ uci set network.wan.nothing=
>>> changes/network
| network.wan.dns='1.1.1.1 8.8.8.8'
| network.lan.ipaddr='it'\''s'
| network.guest='interface'
| network.guest.proto='static'
| network.lan='device'
| -network.wan.proto
$ uci changes network
| network.wan.dns='1.1.1.1 8.8.8.8'
| network.lan.ipaddr='it'\''s'
| network.guest='interface'
| network.guest.proto='static'
| network.lan='device'
| -network.wan.proto
$ uci show network
| network.lan=device
| network.lan.proto='static'
| network.lan.ipaddr='it'\''s'
| network.wan=interface
| network.wan.dns='1.1.1.1 8.8.8.8'
| network.wan.mtu='1500'
| network.guest=interface
| network.guest.proto='static'

### set errors leave no change behind
<<< config/network
| config interface 'lan'
|
$ uci set network.nosuch.proto=static
! uci: Invalid argument
[1]
$ uci set network.lan
! uci: Invalid argument
[1]
$ uci set network.x='bad type'
! uci: Invalid argument
[1]
$ uci set network.@interface[5].proto=x
! uci: Invalid argument
[1]
$ uci set 'network.lan.ip addr=1'
! uci: Parse error
[1]
$ uci set nosuch.a.b=c
! uci: Entry not found
[1]
$ uci -q set network.nosuch.proto=static
[1]
--- changes/network
--- changes/nosuch

### @type[N] forms resolve to the real name in the change file
<<< config/wireless
| config wifi-device 'radio0'
|
| config wifi-device 'radio1'
|
| config wifi-iface
| 	option ssid 'a'
|
| config wifi-iface
| 	option ssid 'b'
|
| config wifi-iface
| 	option ssid 'c'
|
$ uci set wireless.@wifi-iface[2].ssid="x"
$ uci set wireless.@wifi-iface[-3].hidden=1
$ uci add_list wireless.@wifi-iface[1].maclist=00:11:22:33:44:55
$ uci delete wireless.@wifi-iface[1].ssid
$ uci rename wireless.@wifi-iface[0]=main
$ uci delete wireless.@wifi-device[1]
>>> changes/wireless
| wireless.cfg053579.ssid='x'
| wireless.cfg033579.hidden='1'
| |wireless.cfg043579.maclist='00:11:22:33:44:55'
| -wireless.cfg043579.ssid
| @wireless.cfg033579='main'
| -wireless.radio1
$ uci show wireless
| wireless.radio0=wifi-device
| wireless.main=wifi-iface
| wireless.main.ssid='a'
| wireless.main.hidden='1'
| wireless.@wifi-iface[1]=wifi-iface
| wireless.@wifi-iface[1].maclist='00:11:22:33:44:55'
| wireless.@wifi-iface[2]=wifi-iface
| wireless.@wifi-iface[2].ssid='x'

### add names anonymous sections cfg + counter + type hash
<<< config/firewall
| config defaults
|
| config rule
| 	option name 'a'
|
$ uci add firewall rule
| cfg0392bd
$ uci add firewall redirect
| cfg043837
$ uci add firewall wifi-iface
| cfg053579
$ uci set firewall.@rule[-1].name=b
$ uci delete firewall.@rule[0]
$ uci add firewall rule
| cfg0692bd
>>> changes/firewall
| +firewall.cfg0392bd='rule'
| +firewall.cfg043837='redirect'
| +firewall.cfg053579='wifi-iface'
| firewall.cfg0392bd.name='b'
| -firewall.cfg0292bd
| +firewall.cfg0692bd='rule'
$ uci show firewall
| firewall.@defaults[0]=defaults
| firewall.@rule[0]=rule
| firewall.@rule[0].name='b'
| firewall.@redirect[0]=redirect
| firewall.@wifi-iface[0]=wifi-iface
| firewall.@rule[1]=rule
$ uci add nosuch rule
! uci: Entry not found
[3]
$ uci add firewall 'bad type'
| cfg0769ce
$ uci add firewall 2>/dev/null
[255]

### add_list converts an option in place, del_list removes every match
<<< config/network
| config interface 'wan'
| 	option dns '1.1.1.1'
| 	option proto 'dhcp'
|
$ uci add_list network.wan.dns=8.8.8.8
$ uci show network.wan
| network.wan=interface
| network.wan.dns='1.1.1.1' '8.8.8.8'
| network.wan.proto='dhcp'
$ uci add_list network.wan.dns=8.8.8.8
$ uci add_list network.wan.ntp=pool
$ uci del_list network.wan.dns=8.8.8.8
$ uci get network.wan.dns
| 1.1.1.1
$ uci del_list network.wan.dns=9.9.9.9
$ uci del_list network.wan.proto=dhcp
$ uci del_list network.wan.nosuch=1
$ uci del_list network.nosuch.dns=1
! uci: Invalid argument
[1]
$ uci add_list network.nosuch.dns=1
! uci: Invalid argument
[1]
$ uci add_list network.wan=x
>>> changes/network
| |network.wan.dns='8.8.8.8'
| |network.wan.dns='8.8.8.8'
| |network.wan.ntp='pool'
| ~network.wan.dns='8.8.8.8'
| ~network.wan.dns='9.9.9.9'
| |network.wan='x'
$ uci changes
| network.wan.dns+='8.8.8.8'
| network.wan.dns+='8.8.8.8'
| network.wan.ntp+='pool'
| network.wan.dns-='8.8.8.8'
| network.wan.dns-='9.9.9.9'
$ uci commit network
>>> config/network
|
| config interface 'wan'
| 	list dns '1.1.1.1'
| 	option proto 'dhcp'
| 	list ntp 'pool'
|

### delete removes options, sections and list items by index
<<< config/dhcp
| config dnsmasq
| 	option domain 'lan'
|
| config dhcp 'lan'
| 	option interface 'lan'
| 	list dhcp_option '3,192.168.1.1'
| 	list dhcp_option '6,8.8.8.8'
| 	list dhcp_option '42,1.2.3.4'
|
$ uci delete dhcp.lan.dhcp_option=1
$ uci get dhcp.lan.dhcp_option
| 3,192.168.1.1 42,1.2.3.4
$ uci delete dhcp.lan.dhcp_option=5
$ uci delete dhcp.lan.dhcp_option=x
[1]
$ uci delete dhcp.lan.interface=0
$ uci delete dhcp.lan.dhcp_option
$ uci del dhcp.@dnsmasq[0]
$ uci delete dhcp.lan.nosuch
! uci: Entry not found
[1]
$ uci delete dhcp.@dnsmasq[0]
! uci: Entry not found
[1]
$ uci delete dhcp
! uci: Invalid argument
[1]
>>> changes/dhcp
| -dhcp.lan.dhcp_option='1'
| -dhcp.lan.interface
| -dhcp.lan.dhcp_option
| -dhcp.cfg01411c
$ uci changes dhcp
| -dhcp.lan.dhcp_option
| -dhcp.lan.interface
| -dhcp.lan.dhcp_option
| -dhcp.cfg01411c
$ uci show dhcp
| dhcp.lan=dhcp

### rename sections and options; anonymous sections become named
<<< config/network
| config interface 'lan'
| 	option proto 'static'
|
| config interface
| 	option proto 'dhcp'
|
| config interface 'wan'
|
$ uci rename network.lan=home
$ uci rename network.home.proto=method
$ uci get network.home.method
| static
$ uci rename network.@interface[1]=other
$ uci rename network.nosuch=x
! uci: Entry not found
[1]
$ uci rename network.home.nosuch=x
! uci: Entry not found
[1]
$ uci rename network.home
! uci: Invalid argument
[1]
>>> changes/network
| @network.lan='home'
| @network.home.proto='method'
| @network.cfg026d96='other'
$ uci show network
| network.home=interface
| network.home.method='static'
| network.other=interface
| network.other.proto='dhcp'
| network.wan=interface
$ uci commit network
>>> config/network
|
| config interface 'home'
| 	option method 'static'
|
| config interface 'other'
| 	option proto 'dhcp'
|
| config interface 'wan'
|

### set, rename and add_list take what the device's tool takes; read back, bad lines are skipped
<<< config/network
| config interface 'lan'
| 	option proto 'static'
| 	option mtu '1500'
|
| config interface 'wan'
|
$ uci set network.@interface[5]=interface
$ uci rename network.lan.proto=mtu
$ uci rename network.lan=wan
$ uci rename network.wan=bad-name
$ uci add_list network.wan=x
>>> changes/network
| network.@interface[5]='interface'
| @network.lan.proto='mtu'
| @network.lan='wan'
| @network.wan='bad-name'
| |network.wan='x'
$ uci changes network
| network.lan.proto='mtu'
| network.lan='wan'
$ uci show network
| network.wan=interface
| network.wan.mtu='static'
| network.wan.mtu='1500'
| network.wan=interface
$ uci get network.wan.mtu
| static

### reorder moves a section to a position
<<< config/p
| config t 'one'
|
| config t 'two'
|
| config t 'three'
|
$ uci reorder p.three=0
$ uci show p
| p.three=t
| p.one=t
| p.two=t
$ uci reorder p.three=10
$ uci reorder p.@t[0]=1
$ uci show p
| p.two=t
| p.one=t
| p.three=t
$ uci reorder p.nosuch=1
! uci: Entry not found
[1]
$ uci reorder p.one
! uci: Entry not found
[1]
>>> changes/p
| ^p.three='0'
| ^p.three='10'
| ^p.one='1'
$ uci changes p
| p.three='0'
| p.three='10'
| p.one='1'
