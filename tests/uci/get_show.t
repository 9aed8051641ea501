# Reading: get and show over a package file plus its pending changes.

### get reads options, lists, section types and @type[N] forms
<<< config/wireless
| config wifi-device 'radio0'
| 	option channel '6'
|
| config wifi-iface
| 	option device 'radio0'
| 	option ssid 'Home net'
|
| config wifi-iface
| 	option device 'radio0'
| 	option ssid 'Guest'
| 	list maclist '00:11:22:33:44:55'
| 	list maclist 'has space'
|
$ uci get wireless.radio0.channel
| 6
$ uci get wireless.radio0
| wifi-device
$ uci get wireless.@wifi-iface[0].ssid
| Home net
$ uci get wireless.@wifi-iface[-1].ssid
| Guest
$ uci get wireless.@wifi-iface[1]
| wifi-iface
$ uci get wireless.@[0].channel
| 6
$ uci get wireless.@[2].ssid
| Guest
$ uci get wireless.@wifi-iface[1].maclist
| 00:11:22:33:44:55 'has space'
$ uci -d , get wireless.@wifi-iface[1].maclist
| 00:11:22:33:44:55,'has space'
$ uci get wireless.cfg033579.ssid
| Guest
$ uci get wireless
$ uci get WIRELESS.radio0
! uci: Entry not found
[1]

### get errors: missing entries, bad paths, -q
<<< config/system
| config system
| 	option hostname 'ap'
|
$ uci get system.@system[0].nothing
! uci: Entry not found
[1]
$ uci get system.@system[1].hostname
! uci: Entry not found
[1]
$ uci get system.nosuch
! uci: Entry not found
[1]
$ uci get nosuch.a.b
! uci: Entry not found
[1]
$ uci -q get system.@system[0].nothing
[1]
$ uci -q get nosuch.a.b
[1]
$ uci get system.@system[x].hostname
! uci: Invalid argument
[1]
$ uci get system.bad-name.hostname
! uci: Invalid argument
[1]
$ uci get system.@system[0].bad-option
! uci: Parse error
[1]
$ uci get system.a.b.c
! uci: Parse error
[1]
$ uci get system.@system[0].hostname=x
[1]
$ uci get 2>err; echo $?; head -n 1 err
| 255
| Usage: uci [<options>] <command> [<arguments>]
$ uci -c /nonexistent get system.@system[0].hostname
! uci: Entry not found
[1]

### get and show see pending changes, and -p overlays before them
<<< config/network
| config interface 'lan'
| 	option proto 'static'
| 	option ipaddr '192.168.1.1'
|
<<< overlay/network
| network.lan.ipaddr='10.0.0.1'
| network.lan.gateway='10.0.0.254'
<<< changes/network
| network.lan.ipaddr='10.0.0.2'
$ uci get network.lan.ipaddr
| 10.0.0.2
$ uci -p overlay get network.lan.ipaddr
| 10.0.0.2
$ uci -p overlay get network.lan.gateway
| 10.0.0.254
$ uci -t other get network.lan.ipaddr
| 192.168.1.1
$ command uci -c config -t other get network.lan.ipaddr
| 192.168.1.1
$ command uci -c config -t other -p overlay get network.lan.ipaddr
| 10.0.0.1

### show quotes values, names anonymous sections @type[N] and -X shows real names
<<< config/firewall
| config defaults
| 	option input 'ACCEPT'
|
| config zone 'lan'
| 	option name 'lan'
| 	list network 'lan'
| 	list network 'guest'
|
| config zone
| 	option name 'wan'
|
| config rule
| 	option name 'It'\''s a "rule"'
|
$ uci show firewall
| firewall.@defaults[0]=defaults
| firewall.@defaults[0].input='ACCEPT'
| firewall.lan=zone
| firewall.lan.name='lan'
| firewall.lan.network='lan' 'guest'
| firewall.@zone[1]=zone
| firewall.@zone[1].name='wan'
| firewall.@rule[0]=rule
| firewall.@rule[0].name='It'\''s a "rule"'
$ uci -X show firewall
| firewall.cfg01e63d=defaults
| firewall.cfg01e63d.input='ACCEPT'
| firewall.lan=zone
| firewall.lan.name='lan'
| firewall.lan.network='lan' 'guest'
| firewall.cfg03dc81=zone
| firewall.cfg03dc81.name='wan'
| firewall.cfg0492bd=rule
| firewall.cfg0492bd.name='It'\''s a "rule"'
$ uci show firewall.@zone[1]
| firewall.cfg03dc81=zone
| firewall.cfg03dc81.name='wan'
$ uci show firewall.lan.network
| firewall.lan.network='lan' 'guest'
$ uci -d ', ' show firewall.lan.network
| firewall.lan.network='lan', 'guest'
$ uci get firewall.@rule[0].name
| It's a "rule"
$ uci show firewall.nosuch
! uci: Entry not found
[1]
$ uci show firewall.lan.nosuch
! uci: Entry not found
[1]
$ uci show nosuch
! uci: Entry not found
[1]

### show without arguments walks every package in name order, past unreadable ones
<<< config/b
| config t 'one'
<<< config/a
| config t 'two'
| 	option x 'y'
<<< config/c
| bogus line
<<< config/with.dot
| config t 'x'
<<< config/sp ace
| config t 'x'
<<< config/.hidden
| config t 'x'
<<< config/a-b
| config t 'dash'
$ uci show
| a.two=t
| a.two.x='y'
| a-b.dash=t
| b.one=t
! uci: Parse error (invalid command) at line 1, byte 0
$ command uci -c empty show
! uci: Entry not found
[1]
