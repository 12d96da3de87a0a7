# Bash completion for twinex and twinexr, the WAD2 duplicate textures finder.
#
# Completes the options, and archive names (*.wad in any letter case, with
# --all-formats on the line also *.bsp and *.pak, and directories to
# descend into) for file arguments and for the name written
# directly behind -u. After "--" every word is a file argument. After --html
# and --palette any file name (a page to write, a palette to read); after
# --html-sets a number, so nothing is offered.

# Fills COMPREPLY with the archives and directories whose names start with
# $1, each with $2 (a prefix such as "-u") in front. As in twinex's own
# patterns, names beginning with a dot are offered only when the word's
# last component begins with one. $3 is "options" while a word beginning
# with "-" would still be read as an option: such names are left out.
_twinex_is_archive()
{
    local name=${1,,}
    [[ $name == *.wad ]] && return 0
    [[ " ${COMP_WORDS[*]} " == *" --all-formats "* ]] || return 1
    [[ $name == *.bsp || $name == *.pak ]]
}

_twinex_archives()
{
    local word=$1 prefix=$2 context=$3 path
    local -a matches
    mapfile -t matches < <(compgen -f -- "$word")
    COMPREPLY=()
    for path in "${matches[@]}"; do
        [[ ${word##*/} != .* && ${path##*/} == .* ]] && continue
        [[ $context == options && -z $prefix && $path == -* ]] && continue
        if [[ -z $prefix ]]; then
            # readline quotes these and marks directories itself.
            if [[ -d $path ]] || _twinex_is_archive "$path"; then
                COMPREPLY+=("$path")
            fi
        elif [[ -d $path ]]; then
            COMPREPLY+=("$prefix$(printf %q "$path")/")
        elif _twinex_is_archive "$path"; then
            COMPREPLY+=("$prefix$(printf %q "$path")")
        fi
    done
    if [[ -z $prefix ]]; then
        compopt -o filenames 2>/dev/null
    elif [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
        # "-u" and a path is no file name readline could quote or mark
        # itself: it is quoted here, and a directory takes no space after
        # its slash.
        compopt -o nospace 2>/dev/null
    fi
}

_twinex()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local k
    for ((k = 1; k < COMP_CWORD; k++)); do
        if [[ ${COMP_WORDS[k]} == -- ]]; then
            _twinex_archives "$cur" ""
            return 0
        fi
    done
    # The argument of a long option that takes one.
    case ${COMP_WORDS[COMP_CWORD - 1]} in
        --html | --palette)
            local path
            local -a matches
            mapfile -t matches < <(compgen -f -- "$cur")
            COMPREPLY=()
            # Hidden names only when the word asks for them, as for archives.
            for path in "${matches[@]}"; do
                [[ ${cur##*/} != .* && ${path##*/} == .* ]] || COMPREPLY+=("$path")
            done
            compopt -o filenames 2>/dev/null
            return 0
            ;;
        --html-sets)
            COMPREPLY=()
            return 0
            ;;
    esac

    case $cur in
        -u*)
            _twinex_archives "${cur#-u}" -u options
            ;;
        -*)
            local -a options=(
                '-?' -l -t -w -s -x -i -n -a -c -e -r -u -p
                --help --version --no-limits --json --first-wins --fail-on-dupes
                --html --html-sets --palette --near --all-formats --recursive --
            )
            local option
            COMPREPLY=()
            for option in "${options[@]}"; do
                [[ $option == "$cur"* ]] && COMPREPLY+=("$option")
            done
            # -u takes the archive name directly behind it.
            [[ ${COMPREPLY[*]} == -u ]] && compopt -o nospace 2>/dev/null
            ;;
        *)
            _twinex_archives "$cur" "" options
            ;;
    esac
    return 0
}

complete -F _twinex twinex twinexr
