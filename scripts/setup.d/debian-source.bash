# Sourced by the set-up steps that take Debian's source packages
# (cross-musl-armel.sh, base-libdeflate.sh): fetching a package of a named
# version from Debian's archive, with deb-src entries added when apt has none.
# The caller sets step_name (its messages' prefix) first.

apt_opts=(-o DPkg::Lock::Timeout=300 -o APT::Sandbox::User=root -qq)

# deb-src entries for the Debian archives of the deb entries (deb822 files
# and one-line lists alike).
add_deb_src() {
    local list=/etc/apt/sources.list.d/korvel-deb-src.sources
    [[ -f $list ]] && return 0
    if ((EUID != 0)); then
        echo "$step_name: apt has no source packages; run as root, or add deb-src entries" >&2
        exit 1
    fi
    {
        local file
        for file in /etc/apt/sources.list.d/*.sources; do
            [[ -f $file && $file != "$list" ]] || continue
            # Stanzas are separated by blank lines; keep those of Debian's
            # archives whose Types name deb.
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 /(^|\n)Types:[^\n]*deb/ && /URIs:[^\n]*debian/ {
                     sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file"
        done
        for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [[ -f $file ]] || continue
            grep -E '^deb[[:space:]].*debian' "$file" |
                sed -E 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+(.*)/Types: deb-src\nURIs: \2\nSuites: \3\n/' |
                sed -E '/^Suites:/ { s/^Suites: ([^[:space:]]+)[[:space:]]+(.*)/Suites: \1\nComponents: \2/ }' || true
        done
    } >"$list.new"
    grep -q '^Types: deb-src' "$list.new" || { rm -f "$list.new"; echo "$step_name: no Debian archive in apt's sources" >&2; exit 1; }
    mv "$list.new" "$list"
    echo "$step_name: added Debian's source archives to apt ($list)"
    apt-get -o DPkg::Lock::Timeout=300 update -qq
}

upstream() { # 1:1.2.13.dfsg-1+deb12u1 -> 1.2.13.dfsg
    local v=${1#*:}
    echo "${v%-*}"
}

# The versions to try, one a line: the named one if the archive lists it,
# then the others of the same upstream release, newest first. A mirror may
# list a version before it serves its files, so callers try them in turn.
candidates() {
    local kind=$1 name=$2 wanted=$3 versions v
    if [[ $kind == source ]]; then
        versions=$(apt-cache showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p')
    else
        versions=$(apt-cache madison "$name" 2>/dev/null | awk -F'|' '{ gsub(/ /, "", $2); print $2 }')
    fi
    grep -qxF "$wanted" <<<"$versions" && echo "$wanted"
    while read -r v; do
        [[ -n $v && $v != "$wanted" && $(upstream "$v") == "$(upstream "$wanted")" ]] && echo "$v"
    done < <(sort -u <<<"$versions" | sort -r -V)
}

# fetch KIND NAME WANTED DIR: downloads the first candidate the archive
# serves into DIR and prints its version.
fetch() {
    local kind=$1 name=$2 wanted=$3 dir=$4 version
    while read -r version; do
        [[ -n $version ]] || continue
        if [[ $kind == source ]]; then
            (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only "$name=$version") >&2 && { echo "$version"; return 0; }
        else
            (cd "$dir" && apt-get "${apt_opts[@]}" download "$name=$version") >&2 && { echo "$version"; return 0; }
        fi
        echo "$step_name: $name $version is listed but not served; trying the next" >&2
    done < <(candidates "$kind" "$name" "$wanted")
    return 1
}

