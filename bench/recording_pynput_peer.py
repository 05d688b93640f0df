#!/usr/bin/python3
"""The input listener a user would pick instead of the recorder: pynput's mouse and keyboard listeners.

recording_bench runs it beside a recording to compare their CPU in the same run. Each callback
counts its event, as a listener that keeps the user's input does at the least. Needs Debian's
python3-pynput (apt-get install python3-pynput); run it with /usr/bin/python3.

Prints "ready" once both listeners listen; on SIGTERM prints "<moves> <buttons> <keys>" and ends.
"""
import signal
import sys
import threading

from pynput import keyboard, mouse

counts = {"moves": 0, "buttons": 0, "keys": 0}
lock = threading.Lock()


def count(kind):
    def callback(*_):
        with lock:
            counts[kind] += 1

    return callback


stopped = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stopped.set())

pointer = mouse.Listener(on_move=count("moves"), on_click=count("buttons"))
keys = keyboard.Listener(on_press=count("keys"), on_release=count("keys"))
pointer.start()
keys.start()
pointer.wait()
keys.wait()
print("ready", flush=True)
while not stopped.wait(0.5):  # a signal wakes no waiter that blocks for good
    pass
pointer.stop()
keys.stop()
with lock:
    print(counts["moves"], counts["buttons"], counts["keys"], flush=True)
sys.exit(0)
