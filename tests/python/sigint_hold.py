"""Child-process code that interrupts a statement held at a known check.

`SIGINT_WHEN_HELD` is Python source that a test puts before its child's own
code. It gives the child Python's SIGINT handler (a child of a shell's
background job starts with SIGINT ignored) and defines
`sigint_when_held(poll)`: the next statement that reaches its `poll`-th
interrupt check reports it on a pipe and waits there
(`tolv._hold_at_poll`), and a thread of the child then sends SIGINT to its
own process, so the statement is interrupted while it certainly runs."""

import textwrap

SIGINT_WHEN_HELD = textwrap.dedent(
    """
    import os, signal, threading
    import tolv

    signal.signal(signal.SIGINT, signal.default_int_handler)

    def sigint_when_held(poll):
        read_end, write_end = os.pipe()
        tolv._hold_at_poll(poll, f"/dev/fd/{write_end}")

        def send():
            os.read(read_end, 5)
            os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=send, daemon=True).start()
    """
)
