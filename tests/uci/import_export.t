# export and import.

### export prints the package with its pending changes
<<< config/network
| config interface 'lan'
| 	option proto 'static'
|
| config route
| 	option target '10.0.0.0'
| 	list via 'a'
| 	list via 'b'
$ uci set network.lan.proto=dhcp
$ uci export network
| package network
|
| config interface 'lan'
| 	option proto 'dhcp'
|
| config route
| 	option target '10.0.0.0'
| 	list via 'a'
| 	list via 'b'
|
$ uci -n export network.lan
| package network
|
| config interface 'lan'
| 	option proto 'dhcp'
|
| config route 'cfg02c8b4'
| 	option target '10.0.0.0'
| 	list via 'a'
| 	list via 'b'
|
$ uci export nosuch
! uci: Entry not found
[1]

### export without a package exports every package
<<< config/a
| config t 's'
<<< config/b
<<< config/c
| config t
| 	option x 'y'
$ uci export
| package a
|
| config t 's'
|
| package b
|
| package c
|
| config t
| 	option x 'y'
|

### import with a name replaces that package, package lines ignored
<<< changes/net2
| net2.s.pending='kept'
$ uci import net2 <<'EOF'
> package ignored
> config t 's'
> 	option a 'b'
> EOF
>>> config/net2
|
| config t 's'
| 	option a 'b'
|
--- config/ignored
$ stat -c %a config/net2
| 600
>>> changes/net2
| net2.s.pending='kept'
$ uci get net2.s.pending
| kept

### import without a name takes package lines
$ uci import <<'EOF'
> package a
> config t
> package b
> config t 'x'
> 	list l 'v'
> EOF
>>> config/a
|
| config t
|
>>> config/b
|
| config t 'x'
| 	list l 'v'
|
$ uci import <<'EOF'
> config t
> EOF
! uci: Parse error (attempting to import a file without a package name) at line 1, byte 0
[1]
$ uci import <<'EOF'
> package a
> package a
> EOF
! uci: Duplicate entry
[1]
$ printf 'config t z\n' > in.txt
$ uci -f in.txt import c
>>> config/c
|
| config t 'z'
|
$ uci -f missing.txt import c 2>err; echo $?; cat -A err; echo
| 1
| uci: No such file or directory
$ uci import x y 2>err; echo $?; head -n 1 err
| 255
| Usage: uci [<options>] <command> [<arguments>]

### import -m merges into the package as pending changes
<<< config/network
| config interface 'lan'
| 	option proto 'static'
$ uci -m import network <<'EOF'
> config interface 'lan'
> 	option proto 'static'
> 	option ipaddr '10.0.0.1'
> config interface 'wan'
> 	list dns '1.1.1.1'
> config rule
> EOF
>>> changes/network
| network.lan.ipaddr='10.0.0.1'
| network.wan='interface'
| |network.wan.dns='1.1.1.1'
| +network.cfg0392bd='rule'
>>> config/network
| config interface 'lan'
| 	option proto 'static'
$ uci -m import 2>/dev/null
[255]
