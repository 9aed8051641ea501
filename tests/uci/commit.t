# Commit, revert, changes, -p / -P, and writers running at the same time.

### commit writes the package form and empties the change file
<<< config/network
| # kept until something changes
| config interface lan
|     option proto static
| config interface
|     list dns 1.1.1.1
$ chmod 640 config/network
$ uci commit network
>>> config/network
| # kept until something changes
| config interface lan
|     option proto static
| config interface
|     list dns 1.1.1.1
$ uci set network.lan.ipaddr="it's"
$ uci add network interface
| cfg036d96
$ uci commit network
>>> config/network
|
| config interface 'lan'
| 	option proto 'static'
| 	option ipaddr 'it'\''s'
|
| config interface
| 	list dns '1.1.1.1'
|
| config interface
|
>>> changes/network
$ stat -c %a config/network
| 640
$ ls -a config
| .
| ..
| network
$ uci changes network

### commit rewrites the file only when a change applied
<<< config/network
| config interface 'lan' # comment
<<< changes/network
| -network.lan.nosuch
| network.nosuch.proto='x'
| this line does not parse
$ uci changes network
| -network.lan.nosuch
| network.nosuch.proto='x'
$ uci commit network
>>> config/network
| config interface 'lan' # comment
>>> changes/network
| -network.lan.nosuch
| network.nosuch.proto='x'
| this line does not parse

### commit without a package commits every package; -n keeps anonymous names
<<< config/a
| config t
<<< config/b
| config t
$ uci set a.@t[0].x=1
$ uci set b.@t[0].y=2
$ uci -n commit
>>> config/a
|
| config t 'cfg01b619'
| 	option x '1'
|
>>> config/b
|
| config t 'cfg01b619'
| 	option y '2'
|

### commit goes through a symlinked package file to its target
<<< real/network
| config interface 'lan'
$ ln -s ../real/network config/network
$ uci set network.lan.proto=dhcp
$ uci commit network
$ test -L config/network && echo link
| link
>>> real/network
|
| config interface 'lan'
| 	option proto 'dhcp'
|

### commit of a package that does not parse keeps its changes
<<< config/network
| config interface 'lan'
<<< changes/network
| network.lan.proto='dhcp'
<<< config/network
| bogus
$ uci commit network
! uci: Parse error (invalid command) at line 1, byte 0
[1]
>>> changes/network
| network.lan.proto='dhcp'
$ uci commit nosuch
! uci: Entry not found
[1]

### revert drops the changes of a package, a section or an option
<<< config/network
| config interface 'lan'
|
| config interface 'wan'
|
$ uci set network.lan.a=1
$ uci set network.lan.b=2
$ uci set network.wan.c=3
$ uci add network interface
| cfg036d96
$ uci set network.@interface[-1].d=4
$ uci revert network.lan.a
>>> changes/network
| network.lan.b='2'
| network.wan.c='3'
| +network.cfg036d96='interface'
| network.cfg036d96.d='4'
$ uci revert network.@interface[-1]
>>> changes/network
| network.lan.b='2'
| network.wan.c='3'
$ uci revert network.wan
$ uci get network.lan.b
| 2
$ uci revert network
>>> changes/network
$ uci get network.lan.b
! uci: Entry not found
[1]
$ uci revert network.lan=x
[1]
$ uci revert nosuch
! uci: Entry not found
[1]
$ uci revert network.nosuch

### a change file holding a line that is no change line is kept whole by revert
<<< config/network
| config interface 'lan'
<<< changes/network
| network.lan.a='1'
| garbage here
| network.lan.b='2'
$ uci revert network.lan.a
>>> changes/network
| network.lan.a='1'
| garbage here
| network.lan.b='2'
$ uci get network.lan.b
| 2

### change files are made 0644 under the umask; commit gives them the package file's mode
<<< config/network
| config interface 'lan'
$ chmod 640 config/network; rm -rf changes
$ umask 027; uci set network.lan.a=1; stat -c %a changes/network
| 640
$ rm changes/network; umask 022; uci set network.lan.a=1; stat -c %a changes/network
| 644
$ uci commit network; stat -c '%a %s' changes/network config/network
| 640 0
| 640 39

### changes lists every package, overlays first
<<< config/a
| config t 's'
<<< config/b
| config t 's'
<<< overlay/a
| a.s.from='overlay'
$ uci set b.s.x=1
$ uci set a.s.y=2
$ uci -p overlay changes
| a.s.from='overlay'
| a.s.y='2'
| b.s.x='1'
$ uci changes
| a.s.y='2'
| b.s.x='1'

### -P keeps changes in its own directory and makes commit a no-op
<<< config/network
| config interface 'lan'
$ uci set network.lan.a=1
$ uci -P pending set network.lan.b=2
>>> pending/network
| network.lan.b='2'
>>> changes/network
| network.lan.a='1'
$ uci -P pending show network
| network.lan=interface
| network.lan.a='1'
| network.lan.b='2'
$ uci -P pending commit network
>>> config/network
| config interface 'lan'
>>> pending/network
| network.lan.b='2'
$ uci commit network
>>> config/network
|
| config interface 'lan'
| 	option a '1'
|

### concurrent writers lose no change
<<< config/network
| config interface 'lan'
$ for i in $(seq 1 25); do uci add_list network.lan.dns=10.0.0.$i & done; wait
$ uci get network.lan.dns | wc -w
| 25
$ for i in $(seq 1 15); do uci add network interface >/dev/null & done; wait
$ uci show network | grep -c '=interface$'
| 16
$ uci -X show network | grep '=interface$' | sort -u | wc -l
| 16
$ for i in $(seq 1 15); do (uci set network.lan.o$i=v && uci commit network) & done; wait
$ uci commit network
$ grep -c "option o" config/network
| 15
$ grep -c "list dns" config/network
| 25

### a section type that would not read back bare is quoted when written
<<< config/p
| config 'a#b' 's'
| config "it's"
$ uci set p.s.x=1
$ uci commit p
>>> config/p
|
| config 'a#b' 's'
| 	option x '1'
|
| config 'it'\''s'
|
$ uci get p.s
| a#b
$ uci get p.@[1]
| it's
