#!/usr/bin/python3
"""The input listener a user would pick instead of the recorder: pynput's mouse and keyboard listeners.

recording_bench runs it beside a recording to compare their CPU in the same run. Each callback
counts its event, as a listener that keeps the user's input does at the least. Needs Debian's
python3-pynput (apt-get install python3-pynput); run it with /usr/bin/python3.

Prints "ready" once both listeners listen; on SIGTERM prints "<moves> <buttons> <keys>" and ends.
"""
import os
import signal
import threading

from pynput import keyboard, mouse

counts = {"moves": 0, "buttons": 0, "keys": 0}
lock = threading.Lock()


def count(kind):
    def callback(*_):
        with lock:
            counts[kind] += 1

    return callback


# SIGTERM is taken by sigwait below, never by a handler: a handler that touched the lock or an event
# the main thread holds would hang. Blocked before the listeners start, so their threads block it too.
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})

pointer = mouse.Listener(on_move=count("moves"), on_click=count("buttons"))
keys = keyboard.Listener(on_press=count("keys"), on_release=count("keys"))
pointer.start()
keys.start()
pointer.wait()
keys.wait()
print("ready", flush=True)
signal.sigwait({signal.SIGTERM})
with lock:
    print(counts["moves"], counts["buttons"], counts["keys"], flush=True)
# Not the listeners' stop: with both listening, its round trip waits behind their recording
# connections for good (python-xlib 0.33). Their threads end with the process.
os._exit(0)
