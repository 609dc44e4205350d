#!/usr/bin/env bash
# The shell completions, in the shells themselves: bash's completion function driven as
# bash drives it, fish asked what it would offer, zsh made to parse its file and register
# it; and every long option of the tool's table offered by all three. One CTest test for
# each case_ function, run as:  completions.sh SOURCE_DIR CASE   (77: the shell is missing)
set -u

src=$1
files=$src/completions
failures=0

need() {
    command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed"; exit 77; }
}

expect() {
    local label=$1 want=$2 got=$3
    if [ "$got" = "$want" ]; then
        echo "ok   $label"
    else
        echo "FAIL $label"$'\n'"  wanted: $want"$'\n'"  got:    $got"
        failures=$((failures + 1))
    fi
}

# What bash's completion function offers for the command line `line`, as bash would call
# it with the cursor at the end.
bash_offers() {
    bash -c '
        source /usr/share/bash-completion/bash_completion || exit 77
        source "$1"
        compopt() { :; }  # only a real completion may set options; the words are the test
        COMP_LINE=$2 COMP_POINT=${#2}
        read -ra COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        # bash splits "--color=" into "--color" "=" "", as COMP_WORDBREAKS says.
        if [[ ${COMP_WORDS[-1]} == *=* ]]; then
            last=${COMP_WORDS[-1]}
            COMP_WORDS=("${COMP_WORDS[@]:0:COMP_CWORD}" "${last%%=*}" "=" "${last#*=}")
            COMP_CWORD=$((COMP_CWORD + 2))
        fi
        _vextal vextal "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
    ' bash "$files/vextal.bash" "$1"
}

# The long options of the tool's table, from its one definition, as "--name", or as
# "--name=" for one that takes a value.
long_options() {
    sed -n -e 's/^ *{"\([a-z-]*\)", LongOption::[a-z_]*, true.*/--\1=/p' \
        -e 's/^ *{"\([a-z-]*\)", LongOption::[a-z_]*, false.*/--\1/p' "$src/src/options.hpp"
}

case_bash() {
    need bash
    [ -r /usr/share/bash-completion/bash_completion ] ||
        { echo "SKIP: bash-completion is not installed"; exit 77; }
    expect "bash: --ignore-i" "--ignore-initial= " "$(bash_offers 'vextal --ignore-i')"
    expect "bash: --color=" "always auto never " "$(bash_offers 'vextal --color=')"
    expect "bash: --colour=n" "never " "$(bash_offers 'vextal --colour=n')"
    expect "bash: after -o" "--color= --colour= " "$(bash_offers 'vextal -o --col')"
    expect "bash: -" "$(printf '%s\n' -o -b $(long_options) | sort | tr '\n' ' ')" \
        "$(bash_offers 'vextal -')"
    mkdir -p "$work/dir" && touch "$work/dir/new.bin" "$work/dir/old.bin"
    expect "bash: file names" "dir/new.bin " "$(cd "$work" && bash_offers 'vextal -b dir/n')"
    # The file of --exclude-from is completed as a name, after a space or an equals sign;
    # a pattern of --exclude is not, nor is it taken for the changed file.
    expect "bash: --exclude-from FILE" "dir/new.bin " \
        "$(cd "$work" && bash_offers 'vextal --exclude-from dir/n')"
    expect "bash: --exclude-from=FILE" "dir/new.bin " \
        "$(cd "$work" && bash_offers 'vextal --recursive --exclude-from=dir/n')"
    expect "bash: --exclude PATTERN" "" "$(cd "$work" && bash_offers 'vextal --exclude dir/n')"
    expect "bash: --exclude=PATTERN" "" "$(cd "$work" && bash_offers 'vextal --exclude=dir/n')"
    # Nor are the values of --ignore and --context given after a space.
    expect "bash: --ignore RANGE" "" "$(cd "$work" && bash_offers 'vextal --ignore dir/n')"
    expect "bash: --context N" "" "$(cd "$work" && bash_offers 'vextal --context dir/n')"
    expect "bash: nothing after --git" "" "$(cd "$work" && bash_offers 'vextal --git dir/n')"
    expect "bash: long options after --git" "--align " "$(bash_offers 'vextal --git --al')"
    expect "bash: no short option after --git" "" "$(bash_offers 'vextal --git -')"
}

case_fish() {
    need fish
    local offers
    offers=$(fish -c "source $(printf '%q' "$files/vextal.fish"); complete -C 'vextal --col'" |
        cut -f1 | tr '\n' ' ')
    expect "fish: --col" "--color --colour " "$offers"
    offers=$(fish -c "source $(printf '%q' "$files/vextal.fish"); complete -C 'vextal --color='" |
        cut -f1 | sort | tr '\n' ' ')
    expect "fish: --color=" "--color=always --color=auto --color=never " "$offers"
    offers=$(fish -c "source $(printf '%q' "$files/vextal.fish"); complete -C 'vextal --'" |
        cut -f1 | sort | tr '\n' ' ')
    expect "fish: every long option" "$(long_options | sed 's/=$//' | sort | tr '\n' ' ')" \
        "$offers"
    mkdir -p "$work/dir" && touch "$work/dir/new.bin"
    offers=$(cd "$work" && fish -c "source $(printf '%q' "$files/vextal.fish")
        complete -C 'vextal --exclude-from=dir/n'; complete -C 'vextal --exclude-from dir/n'
        complete -C 'vextal --exclude=dir/n'; complete -C 'vextal --exclude dir/n'" |
        cut -f1 | tr '\n' ' ')
    expect "fish: files for --exclude-from, none for --exclude" \
        "--exclude-from=dir/new.bin dir/new.bin " "$offers"
}

case_zsh() {
    need zsh
    zsh -n "$files/_vextal" && echo "ok   zsh: parses" ||
        { echo "FAIL zsh: does not parse"; failures=$((failures + 1)); }
    local owner
    owner=$(zsh -fc "fpath=($(printf '%q' "$files") \$fpath); autoload -U compinit
        compinit -u -D; print -r -- \${_comps[vextal]}")
    expect "zsh: compinit finds it for vextal" "_vextal" "$owner"
    # Each as "--name[" or, when it takes a value, "--name=[".
    local name missing=""
    for name in $(long_options); do
        grep -q -- "'[^']*$name\[" "$files/_vextal" || missing+=" $name"
    done
    expect "zsh: every long option" "" "$missing"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"case_$2"
[ "$failures" = 0 ]
