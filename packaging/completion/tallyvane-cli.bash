# bash completion for tallyvane-cli: its options, and process ids for
# --end-process.
_tallyvane_cli() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    case "$prev" in
        --end-process)
            COMPREPLY=($(compgen -W "$(ps -e -o pid= 2>/dev/null)" -- "$cur"))
            return
            ;;
        --log-level)
            COMPREPLY=($(compgen -W "0 1 2 3 4 5" -- "$cur"))
            return
            ;;
        --metrics-listen)
            COMPREPLY=($(compgen -W "127.0.0.1:9890" -- "$cur"))
            return
            ;;
        --history)
            COMPREPLY=($(compgen -W "hours days months executables --since --json" -- "$cur"))
            return
            ;;
        --interval | --ticks | --metrics-executables | --metrics-allow | --since)
            COMPREPLY=()
            return
            ;;
    esac
    COMPREPLY=($(compgen -W "--json --ticks --interval --processes --quiet --metrics-listen
        --metrics-allow --metrics-executables --sockets --history --since --end-process --yes
        --log-level --version --help" -- "$cur"))
}
complete -F _tallyvane_cli tallyvane-cli
