# The package file syntax, and how the store reports files it cannot read.

### words join like shell words
<<< config/p
| package p
| c t 's'
| 	o single 'a "b" \n #c'
| 	o double "a 'b' \"c\" \\ \n"
| 	o bare a\ b\'c
| 	o joined 'a'"b"c
| 	o empty ''
| 	o comment value#gone
| 	l items one
| 	l items 'two words'
| 	o long 'first \
| line'
| 	o cont first\
| second
| 	option multi 'line one
| line two'
| 	option repeated 'old'
| 	option repeated 'new'
| 	option becomes 'a'
| 	list becomes 'b'
| 	option semi 'x';option after 'y'
| 	option semi2 x ;option after2 'y'
| 	option inword x;option after3 y; option dropped 'z'
| 	list emptyitem ''
|
| # comment line
|   config t 's' # reopened
| 	option more 'yes'
$ uci show p
| p.s=t
| p.s.single='a "b" \n #c'
| p.s.double='a '\''b'\'' "c" \ n'
| p.s.bare='a b'\''c'
| p.s.joined='abc'
| p.s.comment='value'
| p.s.items='one' 'two words'
| p.s.long='first \
| line'
| p.s.cont='firstsecond'
| p.s.multi='line one
| line two'
| p.s.repeated='new'
| p.s.becomes='a' 'b'
| p.s.semi='x'
| p.s.after='y'
| p.s.semi2='x'
| p.s.after2='y'
| p.s.inword='x'
| p.s.after3='y'
| p.s.emptyitem=''
| p.s.more='yes'
$ uci get p.s.items
| one 'two words'

### parse errors make the whole package unreadable
<<< config/e1
| config t
| 	bogus x
<<< config/e2
| option a b
<<< config/e3
| config 'bad type'
<<< config/e4
| config t 'bad-name'
<<< config/e5
| config t
| 	option a b c
<<< config/e6
| config a 's'
| config b 's'
<<< config/e7
| config t
| 	option a 'open
| 	option b 'c'
<<< config/e8
| config t
| 	option a "open
<<< config/e9
| config t
| 	option 'bad name' x
$ for p in e1 e2 e3 e4 e5 e6 e7 e8 e9; do uci show $p; done
! uci: Parse error (invalid command) at line 2, byte 1
! uci: Parse error (option/list command found before the first section) at line 1, byte 0
! uci: Parse error (invalid character in type field) at line 1, byte 18
! uci: Parse error (invalid character in name field) at line 1, byte 20
! uci: Parse error (too many arguments) at line 2, byte 14
! uci: Parse error (section of different type overwrites prior section with same name) at line 2, byte 13
! uci: Parse error (EOF with unterminated ') at line 3, byte 30
! uci: Parse error (EOF with unterminated ") at line 2, byte 16
! uci: Parse error (invalid character in name field) at line 2, byte 19
[1]
$ uci get e1.@t[0]
! uci: Parse error (invalid command) at line 2, byte 1
[1]
$ uci set e1.@t[0].x=1
! uci: Parse error (invalid command) at line 2, byte 1
[1]
--- changes/e1

### -S skips the lines it cannot read and says which
<<< config/p
| config t 's'
| 	bogus x
| 	option a 'b'
| 	option c d e
| config u 's'
| 	option f 'g'
$ uci -S show p
| p.s=u
| p.s.a='b'
| p.s.c='d'
| p.s.f='g'
! Parse error (invalid command) at line 2, byte 1
$ uci -q -S show p >/dev/null
! Parse error (invalid command) at line 2, byte 1

### change files: quoting round-trips and bad lines are skipped
<<< config/p
| config t 's'
$ uci set p.s.a="it's \"quoted\" \\ and
> two lines"
$ uci get p.s.a
| it's "quoted" \ and
| two lines
>>> changes/p
| p.s.a='it'\''s "quoted" \ and
| two lines'
<<< changes/p
| p.s.a='it'\''s "quoted" \ and
| two lines'
| garbage here
| other.s.b='wrong package'
| p.@t[0].c='no @ forms'
| p.s.d="double"
| @p.s.e='bad-name'
| ~p.s='needs an option'
| p.s.g='two' 'words'
| p.s.h='1' # comment after the word
| p.s.i='x';p.s.j='statements'
| p.s.f='ok'
$ uci changes p
| p.s.a='it'\''s "quoted" \ and
| two lines'
| p.s.d='double'
| p.s.f='ok'
$ uci commit p
>>> config/p
|
| config t 's'
| 	option a 'it'\''s "quoted" \ and
| two lines'
| 	option d 'double'
| 	option f 'ok'
|
$ uci get p.s.a
| it's "quoted" \ and
| two lines
