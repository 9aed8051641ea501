# Shared by the stubs.  State files live in /devsim/state (the run directory's state/ on
# the host), one value or one text per file; see docs/devsim.md.
STATE=/devsim/state

# st_get FILE [DEFAULT]: the file's text, or DEFAULT when there is no such file
st_get() {
    if [ -r "$STATE/$1" ]; then cat "$STATE/$1"; else printf '%s' "${2-}"; fi
}
# st_value FILE [DEFAULT]: the first line only
st_value() {
    if [ -r "$STATE/$1" ]; then head -n1 "$STATE/$1"; else printf '%s' "${2-}"; fi
}
st_set() {
    mkdir -p "$(dirname "$STATE/$1")"
    printf '%s\n' "$2" > "$STATE/$1"
}

# cfg_get PACKAGE SECTION OPTION: a committed value of /etc/config/PACKAGE, as the device's
# own scripts see it.  SECTION is a name or @type[index] (index -1 is the last).  A list
# reads as its items joined by single spaces.  The stubs do not depend on the uci tool.
cfg_get() {
    local file=/etc/config/$1 section=$2 option=$3 type= index= name=
    [ -r "$file" ] || return 0
    case $section in
        @*\[*\])
            type=${section#@}; type=${type%%\[*}
            index=${section#*\[}; index=${index%\]}
            if [ "$index" -lt 0 ]; then
                index=$(( $(grep -Ec "^[[:space:]]*config[[:space:]]+$type([[:space:]]|\$)" "$file") + index ))
            fi ;;
        *) name=$section ;;
    esac
    awk -v want_type="$type" -v want_index="$index" -v want_name="$name" -v opt="$option" '
        function unquote(s) {
            sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s)
            if (s ~ /^'\''.*'\''$/ || s ~ /^".*"$/) s = substr(s, 2, length(s) - 2)
            return s
        }
        $1 == "config" {
            seen[$2]++
            label = $0; sub(/^[ \t]*config[ \t]+[^ \t]+[ \t]*/, "", label); label = unquote(label)
            hit = (want_type != "") ? ($2 == want_type && seen[$2] - 1 == want_index) : (label == want_name)
            next
        }
        hit && ($1 == "option" || $1 == "list") && $2 == opt {
            v = $0; sub(/^[ \t]*(option|list)[ \t]+[^ \t]+[ \t]*/, "", v); v = unquote(v)
            out = found ? out " " v : v; found = 1
        }
        END { if (found) print out }' "$file"
}

# The eight configured VAPs by wifi-iface index, and the two scan interfaces.
VAP_IFNAMES=(ath0 ath01 ath02 ath03 ath1 ath11 ath12 ath13)

# vap_access_point IF: what iwconfig shows as the VAP's access point.  State access_point when
# set (iwconfig IF ap ...); else in Master mode the VAP's own MAC, in Managed mode the peer
# (state peer) while the VAP has carrier (the upstream end airX is up), Not-Associated otherwise.
vap_access_point() {
    local i=$1 ap mode
    ap=$(st_value wireless/$i/access_point)
    if [ -n "$ap" ]; then printf '%s\n' "$ap"; return; fi
    mode=$(st_value wireless/$i/mode Master)
    if [ "$mode" = Master ]; then tr a-f A-F < /sys/class/net/$i/address; return; fi
    ap=$(st_value wireless/$i/peer)
    if [ -n "$ap" ] && [ "$(cat /sys/class/net/$i/carrier 2>/dev/null)" = 1 ]; then
        printf '%s\n' "$ap"
    else
        echo Not-Associated
    fi
}
