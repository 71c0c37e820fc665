#!/bin/sh
# Creates or removes the Wine prefix the Windows tests share (the setup and cleanup of their
# wine_prefix fixture):
#
#   wine-prefix.sh create DIR    a fresh 64-bit prefix in DIR (what was there is removed first)
#   wine-prefix.sh remove DIR    stops its Wine processes and removes DIR
#
# DIR is removed only when it is empty or holds a Wine prefix (its system.reg).
set -u
[ $# = 2 ] || { echo "usage: $0 create|remove DIR" >&2; exit 2; }
action=$1
dir=$2
case "$dir" in
/*) ;;
*) echo "wine-prefix: DIR must be an absolute path: $dir" >&2; exit 2 ;;
esac

remove() {
    if [ -e "$dir" ] && [ ! -f "$dir/system.reg" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
        echo "wine-prefix: $dir is not a Wine prefix; left as it is" >&2
        return 1
    fi
    if [ -f "$dir/system.reg" ]; then
        WINEPREFIX=$dir timeout 30 wineserver -k >/dev/null 2>&1
    fi
    rm -rf "$dir"
}

case "$action" in
create)
    remove || exit 1
    mkdir -p "$dir" || exit 1
    export WINEPREFIX="$dir" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine's first-start chatter goes to a log beside the prefix, shown only when it fails.
    log=$dir.log
    if timeout 180 /usr/lib/wine/wine64 wineboot -i >"$log" 2>&1 && timeout 120 wineserver -w >>"$log" 2>&1 &&
        [ -f "$dir/system.reg" ]; then
        rm -f "$log"
        echo "created Wine prefix $dir"
    else
        cat "$log" >&2
        echo "wine-prefix: creating $dir failed" >&2
        exit 1
    fi
    ;;
remove)
    remove && echo "removed Wine prefix $dir"
    ;;
*)
    echo "usage: $0 create|remove DIR" >&2
    exit 2
    ;;
esac
