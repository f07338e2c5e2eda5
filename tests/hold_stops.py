"""Imported first by every script that runs commands through supervise.py:
holds SIGINT, SIGTERM and SIGHUP back from the script's first lines until
supervise.begin() takes them, so that a stop that comes early ends the
script as a later one does, with no traceback."""

import signal

signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
