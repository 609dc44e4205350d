# bash completion for vextal: its options, the values of --color, and file names for the
# two names, for --exclude-from and for --patch.
_vextal() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --color | --colour)
            COMPREPLY=($(compgen -W 'auto always never' -- "$cur"))
            return
            ;;
        --ignore-initial | --bytes | --exclude | --ignore | --context)
            return # a byte count, a range or a pattern, which names no file here
            ;;
        --exclude-from)
            _filedir
            return
            ;;
        --patch)
            _filedir '@(vcdiff|vcd|xd3|bps)'
            return
            ;;
    esac
    $split && return

    local long_options='--ignore-initial= --bytes= --summary --brief --recursive --archives
        --exclude= --exclude-from= --align --patch= --ignore= --ignore-stamps
        --context= --map --json --color= --colour= --progress
        --no-progress --git --help --version'

    # After --git come long options, as a command for git holds them, then git's arguments,
    # which git gives itself.
    local word
    for word in "${words[@]:1:cword-1}"; do
        if [[ $word == --git ]]; then
            if [[ $cur == --* ]]; then
                COMPREPLY=($(compgen -W "$long_options" -- "$cur"))
                [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
            fi
            return
        fi
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-o -b $long_options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _vextal vextal
