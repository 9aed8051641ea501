# Command line: usage, options, exit statuses, batch.

### usage text and exit statuses
$ command uci help
! Usage: uci [<options>] <command> [<arguments>]
!
! Commands:
! 	batch
! 	export     [<config>]
! 	import     [<config>]
! 	changes    [<config>]
! 	commit     [<config>]
! 	add        <config> <section-type>
! 	add_list   <config>.<section>.<option>=<string>
! 	del_list   <config>.<section>.<option>=<string>
! 	show       [<config>[.<section>[.<option>]]]
! 	get        <config>.<section>[.<option>]
! 	set        <config>.<section>[.<option>]=<value>
! 	delete     <config>[.<section>[[.<option>][=<id>]]]
! 	rename     <config>.<section>[.<option>]=<name>
! 	revert     <config>[.<section>[.<option>]]
! 	reorder    <config>.<section>=<position>
!
! Options:
! 	-c <path>  set the search path for config files (default: /etc/config)
! 	-C <path>  set the search path for config override files (default: /var/run/uci)
! 	-d <str>   set the delimiter for list values in uci show
! 	-f <file>  use <file> as input instead of stdin
! 	-m         when importing, merge data into an existing package
! 	-n         name unnamed sections on export (default)
! 	-N         don't name unnamed sections
! 	-p <path>  add a search path for config change files
! 	-P <path>  add a search path for config change files and use as default
! 	-t <path>  set save path for config change files
! 	-q         quiet mode (don't print error messages)
! 	-s         force strict mode (stop on parser errors, default)
! 	-S         disable strict mode
! 	-X         do not use extended syntax on 'show'
!
$ command uci 2>&1 | head -n 1
| Usage: uci [<options>] <command> [<arguments>]
$ command uci 2>/dev/null
$ uci bogus 2>err; echo $?; head -n 1 err
| 255
| Usage: uci [<options>] <command> [<arguments>]
$ uci get a b 2>err; echo $?; head -n 1 err
| 255
| Usage: uci [<options>] <command> [<arguments>]
$ uci show a b 2>/dev/null
[255]
$ uci -Z show 2>err; echo $?; head -n 2 err
| 0
| uci: unrecognized option: Z
| Usage: uci [<options>] <command> [<arguments>]
$ command uci -c 2>err; echo $?; head -n 2 err
| 0
| uci: option requires an argument: c
| Usage: uci [<options>] <command> [<arguments>]

### command names ignore case; options end at the command
<<< config/p
| config t 's'
| 	option a 'b'
$ uci GET p.s.a
| b
$ uci Show p.s
| p.s=t
| p.s.a='b'
$ uci get p.s.a -q 2>/dev/null
[255]

### batch runs one command per line and goes on after a failing one
<<< config/p
| config t 's'
$ uci batch <<'EOF'
> set p.s.a='one two'
> delete p.s.nosuch
> add_list p.s.l="x y"
> add p t
>
> get p.s.a
> exit
> set p.s.b=never
> EOF
| cfg02b619
| one two
! uci: Entry not found
>>> changes/p
| p.s.a='one two'
| |p.s.l='x y'
| +p.cfg02b619='t'
