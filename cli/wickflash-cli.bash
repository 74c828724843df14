# bash completion for wickflash-cli: the commands, their options, the kinds after -k, the serial
# devices present after -p, and file names for the image.

_wickflash_cli_ports()
{
    local dev devices=()
    for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/*; do
        [[ -e $dev ]] && devices+=("$dev")
    done
    COMPREPLY=($(compgen -W "${devices[*]}" -- "$cur"))
}

_wickflash_cli()
{
    local cur prev words cword
    _init_completion || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            flash | info | ports)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        -p | --port)
            _wickflash_cli_ports
            return
            ;;
        -k | --kind)
            COMPREPLY=($(compgen -W "firmware bootloader module channel" -- "$cur"))
            return
            ;;
        -t | --timeout | --wait-port)
            return
            ;;
        --log-dir)
            _filedir -d
            return
            ;;
        --report)
            _filedir
            return
            ;;
        --progress)
            COMPREPLY=($(compgen -W "auto bar lines none" -- "$cur"))
            return
            ;;
    esac

    local options
    case $command in
        flash) options="-p --port -k --kind -t --timeout -v --verbose --log-dir --progress --wait-port --report --quick-replies -h --help" ;;
        info) options="-k --kind -h --help" ;;
        ports) options="--watch -h --help" ;;
        *)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "-h --help --version" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "flash info ports" -- "$cur"))
            fi
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command != ports ]]; then
        _filedir
    fi
} &&
    complete -F _wickflash_cli wickflash-cli
