"""Runs a command in a harsher world than a test's own process can set up
safely from a thread: standard input closed, signals ignored, a limit on
the size of files it writes, a background job of its terminal.

    limited.py [--close-stdin] [--ignore SIGNAL]... [--file-size BYTES]
               [--controlling-terminal | --controlling-terminal-from FD |
                --background-job] COMMAND...
"""

import argparse
import fcntl
import os
import resource
import signal
import sys
import termios


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--close-stdin", action="store_true")
    parser.add_argument("--ignore", action="append", default=[],
                        help="a signal's name, such as SIGHUP")
    parser.add_argument("--file-size", type=int)
    parser.add_argument("--controlling-terminal", action="store_true",
                        help="this process leads a session of its own: make the "
                        "terminal on standard input its controlling terminal, as a "
                        "shell's is, which sends SIGHUP when it hangs up")
    parser.add_argument("--controlling-terminal-from", type=int, metavar="FD",
                        help="this process leads a session of its own: make the "
                        "terminal open on descriptor FD its controlling terminal, "
                        "then close FD, so that the command has it only as /dev/tty")
    parser.add_argument("--background-job", action="store_true",
                        help="this process leads a session of its own: make the "
                        "terminal on standard input its controlling terminal and "
                        "run the command as a background job of it")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    # Python ignores these two for itself; the command gets them as any
    # program starts with them, unless they are to be ignored.
    for name in ("SIGPIPE", "SIGXFSZ"):
        signal.signal(getattr(signal, name), signal.SIG_DFL)
    for name in args.ignore:
        signal.signal(getattr(signal, name), signal.SIG_IGN)
    if args.file_size is not None:
        resource.setrlimit(resource.RLIMIT_FSIZE, (args.file_size, args.file_size))
    if args.close_stdin:
        os.close(0)
    if args.controlling_terminal:
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    if args.controlling_terminal_from is not None:
        fcntl.ioctl(args.controlling_terminal_from, termios.TIOCSCTTY, 0)
        os.close(args.controlling_terminal_from)
    if args.background_job:
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        child = os.fork()
        if child:
            _, status = os.waitpid(child, 0)
            if os.WIFSIGNALED(status):
                sys.exit(128 + os.WTERMSIG(status))
            sys.exit(os.WEXITSTATUS(status))
        os.setpgid(0, 0)  # a group of its own, not the terminal's foreground
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
